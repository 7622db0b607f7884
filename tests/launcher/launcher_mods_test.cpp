// Start-up with a mods folder beside the program: a selection that cannot be resolved ends the
// run with its reason; a good one is committed, its selection saved, and the game runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;
constexpr unsigned long kTitleBootFrames = 360;

std::string manifest(const std::string &id, const std::string &tables) {
    return "format_version = 9\nid = \"" + id + "\"\nversion = \"1.0.0\"\nname = \"" + id +
           "\"\n\n[[target]]\ngame_id = \"SLXQ-07731\"\n\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
           "default_enabled = true\n" +
           tables;
}

TEST(LauncherMods, AFailingSelectionEndsTheRunAndAGoodOneIsCommitted) {
    {
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        qmtest::write_mod_package(inst, "needs", "1.0.0",
                                  manifest("needs", "") + "\n[[dependency]]\nid = \"absent\"\nversion = \"*\"\n");
        const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 10);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("quillmere: cannot launch with selected mods: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("EMBERWATCH: start"), std::string::npos);
    }
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    qmtest::write_mod_package(inst, "tweak", "1.0.0",
                              manifest("tweak", "\n[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\n"
                                                "address = 0x80200000\nexpected = \"00\"\nreplace = \"01\"\n"));
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 60 + kTitleBootFrames);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("quillmere: cannot launch"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("quillmere: mods unavailable"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(inst.dir() / "mods" / "state.toml"));
    EXPECT_NE(r.out.find("EMBERWATCH: running"), std::string::npos) << r.out;
}

}  // namespace
