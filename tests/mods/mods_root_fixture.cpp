/*
 * Writes small mod packages and a state.toml into a temporary folder and reads them back through a
 * real ModPackageManager. Tests write packages, payload files and state first, then ask for a
 * manager, which scans before it loads the state and sees only what is on disk at that moment.
 * Test data paths come from the environment, with the compiled-in source path as the fallback.
 */
#include "mods_root_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace modtest {

fs::path ModsRoot::add(const std::string &id, const std::string &version, const std::string &tables,
                       const ManifestKeys &keys, const std::string &targets) {
    ManifestKeys all = {{"id", "\"" + id + "\""}, {"version", "\"" + version + "\""}};
    all.insert(all.end(), keys.begin(), keys.end());
    std::string target_tables = targets;
    if (target_tables.empty()) target_tables = "[[target]]\ngame_id = \"" + std::string(kGameId) + "\"\n";
    all.emplace_back("target", "");  // the base's own target is replaced by target_tables
    const fs::path folder = dir_.path() / "bundled" / id / version;
    fs::create_directories(folder);
    // The unnamed stream closes at the end of the statement, so the manifest is complete on disk
    // before the folder is returned.
    std::ofstream(folder / "manifest.toml", std::ios::binary) << manifest_text(all, target_tables + "\n" + tables);
    return folder;
}

void ModsRoot::add_file(const std::string &id, const std::string &version, const std::string &name,
                        const std::string &contents) {
    const fs::path file = dir_.path() / "bundled" / id / version / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

void ModsRoot::state(const std::string &text) { std::ofstream(dir_.path() / "state.toml", std::ios::binary) << text; }

ModPackageManager ModsRoot::manager() const {
    ModPackageManager m(dir_.path());
    std::string error;
    EXPECT_TRUE(m.scan(&error)) << error;
    // A scan can succeed while skipping a bad manifest, so each skipped one is turned into a test
    // failure here.
    for (const std::string &ignored : m.ignored_manifests) ADD_FAILURE() << ignored;
    EXPECT_TRUE(m.load_state(&error)) << error;
    return m;
}

// The compiler names this file relative to the build folder, which ctest passes in
// QM_BUILD_DIR; ctest also passes the source tree itself.
fs::path data_dir() {
    if (const char *tree = std::getenv("QM_SOURCE_DIR")) return fs::path(tree) / "tests" / "mods" / "data";
    fs::path here = __FILE__;
    // With build "/b" and a file "../tests/mods/x.cpp" the result is "/b/../tests/mods/data".
    if (const char *build = std::getenv("QM_BUILD_DIR"); build != nullptr && here.is_relative()) here = build / here;
    return here.parent_path() / "data";
}

std::string file_text(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace modtest
