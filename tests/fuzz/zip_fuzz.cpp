// Package archives: a ZIP installed into an empty mods root as the mod manager installs one
// (the directory checked whole, every entry unpacked and checked, the manifest read).
#include "fuzz_support.h"
#include "mods/package/mod_package_manager.h"

QM_FUZZ_TARGET(zip) {
    const std::filesystem::path dir = qmfuzz::fresh_dir("zip");
    const std::filesystem::path archive = dir / "package.zip", root = dir / "mods";
    qmfuzz::write_file(archive, data, size);
    QuillmereV4::ModPackageManager manager(root);
    std::string id, version, error;
    (void)manager.install_archive(archive, &id, &version, &error);
}
