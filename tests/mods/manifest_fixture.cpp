/*
 * Builds manifest text from defaults and a test's overrides, writes it under a folder and runs the
 * real reader on it. read_text ties the steps together: it adds the package's other files before
 * reading, then returns the package or the refusal without its path.
 */
#include "manifest_fixture.h"

#include <fstream>
#include <stdexcept>

#include "mods/package/mod_package_manager.h"

namespace fs = std::filesystem;

namespace modtest {

std::string manifest_text(const ManifestKeys &keys, const std::string &tables) {
    ManifestKeys all = {{"format_version", "9"}, {"id", "\"demo\""}, {"version", "\"1.0.0\""}, {"name", "\"Demo\""}};
    bool own_target = false;
    for (const auto &[key, value] : keys) {
        // Noted even when the value is empty, so an empty target leaves out both the key and the
        // default table.
        own_target = own_target || key == "target";
        bool replaced = false;
        for (auto &entry : all) {
            if (entry.first == key) {
                entry.second = value;
                replaced = true;
            }
        }
        if (!replaced) all.emplace_back(key, value);
    }
    std::string text;
    for (const auto &[key, value] : all) {
        if (!value.empty()) text += key + " = " + value + "\n";
    }
    // Comes after the plain keys, since TOML would otherwise take them as part of this table.
    if (!own_target) text += "\n[[target]]\ngame_id = \"SLXQ-07731\"\n";
    return text + "\n" + tables;
}

fs::path write_manifest(const fs::path &dir, const std::string &text, const std::string &package_folder) {
    const fs::path folder = dir / package_folder;
    fs::create_directories(folder);
    const fs::path path = folder / "manifest.toml";
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

ReadResult read_text(const std::string &text, const PackageFiles &files) {
    // Deleted on return, so paths into it must not be used afterwards.
    qmtest::TempDir dir;
    const fs::path path = write_manifest(dir.path(), text);
    for (const auto &[name, contents] : files) {
        const fs::path file = path.parent_path() / name;
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }
    ReadResult r;
    std::string error;
    r.ok = QuillmereV4::ModPackageManager::read_manifest(path, r.package, &error);
    if (!r.ok) {
        const std::string prefix = path.string() + ": ";
        // A refusal that does not start with the manifest's path throws, which fails the calling
        // test.
        if (error.rfind(prefix, 0) != 0) throw std::runtime_error("refusal without the path prefix: " + error);
        r.error = error.substr(prefix.size());
    }
    return r;
}

}  // namespace modtest
