// Initialisation of the mod runtime: the texture-pack folders of the HD texture plugin, the
// stored entry address, the executable and disc fingerprints, the lines for ignored manifests,
// and the empty answers before any initialisation.
#include <gtest/gtest.h>

#include <fstream>

#include "disc/chdman.h"
#include "mods/package/value_rules.h"
#include "platform/env.h"
#include "runtime_fixture.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;
using modtest::kGameId;

namespace {

std::string hd_textures_package(const std::string &format = "folder") {
    return modtest::on_feature("f") + "[[plugin]]\nfeature = \"f\"\nid = \"psx.hd-textures\"\n" +
           "[[resource]]\nfeature = \"f\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"" + format + "\"\n";
}

std::string target(const std::string &game_id) { return "[[target]]\ngame_id = \"" + game_id + "\"\n"; }

TEST(ModRuntimeInit, AccessorsAnswerEmptyBeforeInitialisation) {
    // ctest runs each test in a process of its own; a whole-binary run has initialised already.
    if (runtime::state().initialized || !runtime::state().manager.root.empty())
        GTEST_SKIP() << "the runtime was initialised by an earlier test of this process";
    EXPECT_TRUE(mod_runtime_fingerprint().empty());
    EXPECT_TRUE(mod_runtime_effective_disc_path().empty());
    EXPECT_TRUE(mod_runtime_root().empty());
    EXPECT_TRUE(mod_runtime_plan_fingerprint_portable().empty());
    std::string error = "untouched";
    EXPECT_TRUE(mod_runtime_commit("/nowhere/disc.cue", &error, true));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(runtime::state().disc_path.empty());  // nothing hashed
}

TEST(ModRuntimeInit, TexturePackFoldersFollowTheGameAndTheChoice) {
    modtest::ModsRoot root;
    root.add("hd", "1.0.0", hd_textures_package(), {}, target("ab.c: d"));
    root.add("elsewhere", "1.0.0", hd_textures_package(), {}, target("OTHER-1"));
    root.add("anygame", "1.0.0", hd_textures_package("file"), {}, target("*"));
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root.path(), "ab.c: d", 0x80010000, {}, &error)) << error;
    const fs::path folder = fs::absolute(root.path() / "texture-packs" / "ab_c__d");
    EXPECT_TRUE(fs::is_directory(folder / "replacements"));
    EXPECT_TRUE(fs::is_directory(folder / "dumps"));
    const ModPackageManager &m = runtime::state().manager;
    EXPECT_EQ(m.feature_resource_path("hd", "f", "pack"), folder);
    EXPECT_TRUE(m.feature_resource_path("elsewhere", "f", "pack").empty());
    EXPECT_TRUE(m.feature_resource_path("anygame", "f", "pack").empty());  // a file resource
    EXPECT_EQ(runtime::state().entry_pc, 0x00010000u);

    // An empty game id gives the folder "game"; a folder the player chose is left alone.
    modtest::ModsRoot other;
    other.add("hd", "1.0.0", hd_textures_package(), {}, target("*"));
    other.add("chosen", "1.0.0", hd_textures_package(), {}, target("*"));
    {
        ModPackageManager m2 = other.manager();
        ASSERT_TRUE(m2.set_feature_resource_path("chosen", "f", "pack", other.path(), &error)) << error;
        ASSERT_TRUE(m2.save_state(&error)) << error;
    }
    ASSERT_TRUE(mod_runtime_initialize(other.path(), "", 0, {}, &error)) << error;
    EXPECT_TRUE(fs::is_directory(other.path() / "texture-packs" / "game" / "dumps"));
    EXPECT_EQ(runtime::state().manager.feature_resource_path("chosen", "f", "pack"), other.path());
}

TEST(ModRuntimeInit, ExecutableAndDiscFingerprints) {
    modtest::ModsRoot root;
    modtest::init_runtime(root, root.path() / "missing.exe");
    EXPECT_TRUE(runtime::state().exe_sha256.empty());
    EXPECT_TRUE(runtime::state().initialized);

    qmtest::TempDir dir;
    const modtest::StockDiscs discs(dir.path());
    std::string from_cue, from_bin, from_iso;
    ASSERT_TRUE(sha256_file(discs.cue, from_cue));
    ASSERT_TRUE(sha256_file(discs.bin, from_bin));
    ASSERT_TRUE(sha256_file(discs.iso, from_iso));
    EXPECT_EQ(from_cue, modtest::sha256_hex(discs.bin_bytes));
    EXPECT_EQ(from_bin, from_cue);
    EXPECT_EQ(from_iso, modtest::sha256_hex(discs.iso_bytes));

    std::string out = "x", error;
    EXPECT_TRUE(sha256_file({}, out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(sha256_file(dir.path() / "none.iso", out, &error));
    EXPECT_EQ(error, "cannot fingerprint image: " + (dir.path() / "none.iso").string());

    modtest::init_runtime(root, discs.iso);
    EXPECT_EQ(runtime::state().exe_sha256, from_iso);
}

// A CHD counts its raw sectors, or the user data of a track stored without them: either way
// it has the identity of the image it was made from.
TEST(ModRuntimeInit, ChdFingerprintIsThatOfTheImageItWasMadeFrom) {
    QM_REQUIRE_CHDMAN();
    qmtest::TempDir dir;
    const modtest::StockDiscs discs(dir.path());
    qmdisc::make_chd(discs.cue, dir.path() / "disc.chd");
    std::string fp, error;
    ASSERT_TRUE(sha256_file(dir.path() / "disc.chd", fp, &error)) << error;
    EXPECT_EQ(fp, modtest::sha256_hex(discs.bin_bytes));
    qmdisc::write_text(dir.path() / "iso.cue",
                       "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    qmdisc::make_chd(dir.path() / "iso.cue", dir.path() / "cooked.chd");
    ASSERT_TRUE(sha256_file(dir.path() / "cooked.chd", fp, &error)) << error;
    EXPECT_EQ(fp, modtest::sha256_hex(discs.iso_bytes));
    qmdisc::write_text(dir.path() / "broken.chd", "not a chd");
    EXPECT_FALSE(sha256_file(dir.path() / "broken.chd", fp, &error));
    EXPECT_EQ(error, "cannot decode image fingerprint: " + (dir.path() / "broken.chd").string());
}

TEST(ModRuntimeInit, BrokenManifestIsReportedAndFailuresKeepTheRuntimeInert) {
    modtest::ModsRoot root;
    fs::create_directories(root.path() / "bundled" / "bad" / "1.0.0");
    std::ofstream(root.path() / "bundled" / "bad" / "1.0.0" / "manifest.toml") << "this is = = not toml";
    testing::internal::CaptureStderr();
    modtest::init_runtime(root);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("quillmere: mod manifest ignored: ", 0), 0u) << err;

    // A state.toml that cannot load (here a folder) fails initialisation; the runtime is inert.
    modtest::ModsRoot broken;
    fs::create_directories(broken.path() / "state.toml");
    std::string error;
    EXPECT_FALSE(mod_runtime_initialize(broken.path(), kGameId, 0, {}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(runtime::state().initialized);
    EXPECT_TRUE(mod_runtime_commit("/nowhere.cue", &error, true));
}

}  // namespace

namespace {

// The media folder is never relative to the working folder: a variable naming a relative path is
// passed over, and a TMPDIR that names no folder gives the system's /tmp.
TEST(ModRuntimePaths, LocalAppDataFallsBackInOrder) {
    qmtest::TempDir tmp;
    const char *before = std::getenv("TMPDIR");
    const std::string tmpdir_before = before ? before : "";
    struct Case {
        const char *local, *xdg, *home, *tmpdir;
        fs::path expected;
    };
    const std::vector<Case> cases = {
        {"/la", "/xdg", "/home/p", "", "/la"},
        {"", "/xdg", "/home/p", "", "/xdg"},
        {"", "", "/home/p", "", "/home/p/.cache"},
        {"", "", "", tmp.path().c_str(), tmp.path()},
        {"", "", "", "", "/tmp"},
        {"", "", "", "/no/such/folder", "/tmp"},
        {"la", "xdg", "home", "tmp", "/tmp"},
    };
    for (const Case &c : cases) {
        platform_env_set("LOCALAPPDATA", c.local, 0);
        platform_env_set("XDG_CACHE_HOME", c.xdg, 0);
        platform_env_set("HOME", c.home, 0);
        setenv("TMPDIR", c.tmpdir, 1);  // the process environment, as a player's shell sets it
        EXPECT_EQ(mod_local_app_data(), c.expected) << c.local << "|" << c.xdg << "|" << c.home << "|" << c.tmpdir;
    }
    setenv("TMPDIR", "/no/such/folder", 1);
    EXPECT_EQ(mod_runtime_imports_root(), fs::path("/tmp/quillmere/imports"));
    if (before) setenv("TMPDIR", tmpdir_before.c_str(), 1);
    else unsetenv("TMPDIR");
    platform_env_set("LOCALAPPDATA", "/la", 0);
    EXPECT_EQ(mod_runtime_imports_root(), fs::path("/la/quillmere/imports"));
}

}  // namespace
