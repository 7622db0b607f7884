// Widescreen in the real program as a player turns it on: a copy of the build's folder (the
// program, its game.toml naming its files relative to itself, the title's files and the
// widescreen package that comes with the build), the package switched on in mods/state.toml,
// and the title played in a window on the X server. The window as presented at a fixed frame
// shows the 3D scene as the game's mode says: native-wide draws it on a wider surface at its
// 4:3 size, projection narrows it by 3/4 about the screen's centre; with the package off the
// window is 4:3. (The software rasteriser's wide surface is shown by psx-headless-run's test.) Before the build's game.toml
// marked the title's GTE scene as gameplay, and before start-up kept the package's aspect, the
// picture stayed 4:3 whatever was asked for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "launcher_runner.h"
#include "title_scene.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::Picture;
using qmtest::SceneBox;

namespace {

// The frame the window is shown at: the opening movie is over and the scene is drawn.
constexpr int kShotFrame = 480;

struct Shown {
    qmtest::LauncherRun run;
    Picture window;
};

Shown play(const LauncherInstall &inst, const std::string &name) {
    const fs::path shot = inst.dir() / (name + ".png");
    std::error_code ec;
    fs::remove(shot, ec);
    const std::map<std::string, std::string> env = {
        {"SDL_VIDEODRIVER", "x11"},
        {"SDL_AUDIODRIVER", "dummy"},
        {"PS1_KESTRIX_FILL_SCREEN", "1"},  // the picture fills the window (the player's default)
        {"QM_TEST_SHOT_AT_FRAME", std::to_string(kShotFrame) + ":" + shot.string()}};
    Shown s;
    s.run = qmtest::run_launcher(inst.exe(), {}, env, kShotFrame + 4, {}, 120000);
    s.window = qmtest::read_png(shot);
    return s;
}

bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

}  // namespace

TEST(LauncherWidescreen, ThePackageWidensTheSceneAsTheGameSays) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    qmtest::copy_build_folder(inst);

    // The package comes with the build switched off: 4:3.
    const Shown off = play(inst, "off");
    ASSERT_EQ(off.run.status, 0) << off.run.err;
    EXPECT_FALSE(has(off.run.out, "quillmere: mod selected fixed display aspect")) << off.run.out;
    ASSERT_GT(off.window.w, 0) << off.run.err;
    EXPECT_NEAR(off.window.w * 3, off.window.h * 4, 4);
    const SceneBox four_three = qmtest::title_yellow_pyramid(off.window, 320);
    ASSERT_TRUE(four_three.found);

    // The player turns it on; it chooses 16:9 and the game's native-wide mode draws the scene
    // on a surface 53 columns wider on each side.
    inst.write("mods/state.toml",
               "format_version = 2\n\n[[feature]]\npackage_id = \"emberwatch.widescreen\"\nid = \"widescreen\"\n"
               "enabled = true\n");
    {
        const Shown wide = play(inst, "native");
        ASSERT_EQ(wide.run.status, 0) << wide.run.err;
        EXPECT_TRUE(has(wide.run.out, "quillmere: mod selected fixed display aspect 16:9\n")) << wide.run.out;
        EXPECT_TRUE(has(wide.run.out, "quillmere: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n"))
            << wide.run.out;
        ASSERT_GT(wide.window.w, 0) << wide.run.err;
        EXPECT_NEAR(wide.window.w * 9, wide.window.h * 16, 16);
        const SceneBox box = qmtest::title_yellow_pyramid(wide.window, 426);
        EXPECT_LE(qmtest::box_distance(box, qmtest::shifted(four_three, 53)), 1.5)
            << qmtest::describe(box) << " against 4:3 " << qmtest::describe(four_three);
    }

    // A game that asks for projection instead: the GTE narrows the scene by 3/4 and the 4:3
    // display is stretched to the window.
    std::string game = qmtest::read_text(inst.dir() / "game.toml");
    const size_t table = game.find("[widescreen]\n");
    ASSERT_NE(table, std::string::npos);
    game.insert(table + 13, "native_wide = false\n");
    inst.write("game.toml", game);
    const Shown projected = play(inst, "projection");
    ASSERT_EQ(projected.run.status, 0) << projected.run.err;
    EXPECT_TRUE(has(projected.run.out,
                    "quillmere: widescreen 16:9 (GTE X-squash + stretched present; engages at game entry)\n"))
        << projected.run.out;
    ASSERT_GT(projected.window.w, 0) << projected.run.err;
    EXPECT_NEAR(projected.window.w * 9, projected.window.h * 16, 16);
    const SceneBox box = qmtest::title_yellow_pyramid(projected.window, 320);
    EXPECT_LE(qmtest::box_distance(box, qmtest::narrowed(four_three, 0.75)), 1.5)
        << qmtest::describe(box) << " against 4:3 " << qmtest::describe(four_three);
}
