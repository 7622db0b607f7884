// settings.toml: read as start-up reads it, then written back from what was read (the writer
// checks that its text reads back).
#include "config/user_settings.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(settings_toml) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("settings");
    const std::filesystem::path path = dir / "settings.toml";
    qmfuzz::write_file(path, data, size);
    const QuillmereV4::UserSettings settings = QuillmereV4::load_user_settings(path);
    (void)QuillmereV4::save_user_settings(dir / "saved.toml", settings);
}
