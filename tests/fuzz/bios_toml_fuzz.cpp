// BIOS profiles: a profile TOML read as start-up reads the profile of the chosen BIOS.
#include <exception>

#include "config/bios_config.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(bios_toml) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("bios");
    const std::filesystem::path path = dir / "bios.toml";
    qmfuzz::write_file(path, data, size);
    try {
        (void)QuillmereV4::load_bios_config(path);
    } catch (const std::exception &) {
    }
}
