// Mod manifests: a package's manifest.toml read and validated as a catalog scan reads it; a
// manifest that reads is then put in a catalog and resolved for the stand-in title.
#include "fuzz_support.h"
#include "mods/package/mod_package_manager.h"

QM_FUZZ_TARGET(mod_manifest) {
    const std::filesystem::path root = qmfuzz::fresh_dir("mods");
    const std::filesystem::path folder = root / "installed" / "pkg" / "1.0.0";
    std::filesystem::create_directories(folder);
    qmfuzz::write_file(folder / "manifest.toml", data, size);
    QuillmereV4::ModPackage package;
    std::string error;
    if (!QuillmereV4::ModPackageManager::read_manifest(folder / "manifest.toml", package, &error)) return;
    QuillmereV4::ModPackageManager manager(root);
    if (!manager.scan(&error)) return;
    (void)manager.effective_selections();
    (void)manager.resolve("SLXQ-07731", std::string(64, 'a'), std::string(64, 'b'), false);
}
