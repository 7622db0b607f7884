// Widescreen in the real program as a player turns it on: a copy of the build's folder (the
// program, its game.toml naming its files relative to itself, the title's files and the
// widescreen package that comes with the build), the package switched on in mods/state.toml,
// and the title played in a window on the X server. The window as presented at a fixed frame
// shows the 3D scene as the game's mode says: native-wide draws it on a wider surface at its
// 4:3 size, projection narrows it by 3/4 about the screen's centre; with the package off the
// window is 4:3. (The software rasteriser's wide surface is shown by psx-headless-run's test.) Before the build's game.toml
// marked the title's GTE scene as gameplay, and before start-up kept the package's aspect, the
// picture stayed 4:3 whatever was asked for. With bloom on in the high-resolution window mode,
// the glow runs on the scene the wide surface presents.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "debug_client.h"
#include "json_reader.h"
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
    // Past the opening movie in a window: minutes for a sanitizer build on a busy machine.
    s.run = qmtest::run_launcher(inst.exe(), {}, env, kShotFrame + 4, {}, 240000);
    s.window = qmtest::read_png(shot);
    return s;
}

bool has(const std::string &text, const std::string &line) { return text.find(line) != std::string::npos; }

// The widescreen package switched on in the install's mods/state.toml (it chooses 16:9).
void widescreen_on(const LauncherInstall &inst) {
    inst.write("mods/state.toml",
               "format_version = 2\n\n[[feature]]\npackage_id = \"emberwatch.widescreen\"\nid = \"widescreen\"\n"
               "enabled = true\n");
}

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
    widescreen_on(inst);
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

// Bloom in the high-resolution window mode, as a player gets it at 720p with the full-VRAM
// surface forced down to 1x: the picture comes from a window tile, then, once the game runs,
// from the native-wide surface. The glow chain runs on those presents; before the post effects
// knew the stencils of tiles and wide surfaces it never ran in this mode.
TEST(LauncherWidescreen, BloomGlowsInTheHighResolutionWindowOnTheWideSurface) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    LauncherInstall inst;
    qmtest::copy_build_folder(inst);
    widescreen_on(inst);
    qmtest::ServedProgram prog = qmtest::start_served({inst.exe().string(), "--renderer", "opengl"}, inst.dir().string(),
                                                      {{"SDL_VIDEODRIVER", "x11"},
                                                       {"SDL_AUDIODRIVER", "dummy"},
                                                       {"PSX_GL_HIRES_WINDOW", "1"},
                                                       {"PSX_INTERNAL_RESOLUTION", "720p"},
                                                       {"PSX_BLOOM", "1"}});
    ASSERT_GT(prog.port, 0) << prog.out << qmtest::read_text(inst.dir() / "stderr.txt");
    const std::string wide_present = "KESTRIX_PRESENT path=1 source=426x240";
    // The wide surface comes after the opening movie: minutes for a sanitizer build on a busy
    // machine. The wait ends as soon as it is presented.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(7);
    while (!has(prog.out, wide_present) && std::chrono::steady_clock::now() < until && prog.out_fd >= 0)
        prog.read_more(200);
    ASSERT_TRUE(has(prog.out, wide_present)) << prog.out;
    EXPECT_TRUE(has(prog.out, "at 3x (high-resolution window)\n")) << prog.out;
    const auto passes = [&] {
        qmtest::Json j;
        const std::string text = qmtest::debug_request(prog.port, "{\"id\":1,\"cmd\":\"bloom\"}\n").text;
        return qmtest::json_parse(text, &j) && j["ok"].b ? j["passes"].u64() : 0ULL;
    };
    // Up to a minute of play on the wide surface (stdout kept drained meanwhile).
    const unsigned long long at_wide = passes();
    const auto minute = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (passes() < at_wide + 30 && std::chrono::steady_clock::now() < minute && prog.out_fd >= 0)
        prog.read_more(200);
    EXPECT_GE(passes(), at_wide + 30);
    prog.kill_now();
}
