/*
 * Builds manifest text for test packages, then either reads it into a record for a manager's
 * catalog or writes it to disk for a scan. Ids, versions and names are put between quotes
 * unescaped, so they must not contain quotes or backslashes.
 */
#include "catalog_fixture.h"

#include <gtest/gtest.h>

#include <fstream>

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace modtest {

std::string package_text(const std::string &id, const std::string &version, const std::string &tables) {
    return manifest_text({{"id", "\"" + id + "\""}, {"version", "\"" + version + "\""}}, tables);
}

ModPackage package(const std::string &id, const std::string &version, const std::string &tables) {
    ReadResult r = read_text(package_text(id, version, tables));
    EXPECT_TRUE(r.ok) << id << " " << version << ": " << r.error;
    return std::move(r.package);
}

void add(ModPackageManager &manager, ModPackage p) {
    // Copied first because p is moved into the map. A version already stored is replaced.
    const std::string id = p.id;
    const std::string version = p.version;
    manager.catalog[id].insert_or_assign(version, std::move(p));
}

fs::path write_version(const fs::path &root, const std::string &id, const std::string &version, const std::string &text) {
    const fs::path folder = root / id / version;
    fs::create_directories(folder);
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the path is returned.
    std::ofstream(folder / "manifest.toml", std::ios::binary) << text;
    return folder / "manifest.toml";
}

std::string feature(const std::string &id, const std::string &name, bool default_enabled) {
    return "[[feature]]\nid = \"" + id + "\"\nname = \"" + (name.empty() ? id : name) + "\"\n" +
           (default_enabled ? "default_enabled = true\n" : "");
}

}  // namespace modtest
