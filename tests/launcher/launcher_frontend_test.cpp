// The host front end's start-up in a real run: the headless path, the refused hidden OpenGL
// validation and the machine lines of a windowed run.
#include <gtest/gtest.h>


#include <filesystem>
#include <string>

#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

void write_game(const LauncherInstall &inst) { qmtest::write_title_game_toml(inst, k_title); }

}  // namespace

TEST(LauncherFrontend, HeadlessOpensNoWindowAndRunsTheHostFrame) {
    LauncherInstall inst;
    write_game(inst);
    // Any window would need this display, which does not exist.
    const auto r = run_launcher(inst.exe(), {"--headless"}, {{"DISPLAY", ":9999"}, {"SDL_VIDEODRIVER", "x11"}}, 10);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: headless frontend enabled\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("KESTRIX_DISPLAY"), std::string::npos);
}

TEST(LauncherFrontend, HiddenOpenGlValidationRefusesWithoutOpenGl) {
    LauncherInstall inst;
    write_game(inst);
    const auto r = run_launcher(inst.exe(), {"--headless-opengl"}, {{"SDL_VIDEODRIVER", "offscreen"}}, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: hidden OpenGL validation unavailable; refusing fallback\n"), std::string::npos)
        << r.err;
}

TEST(LauncherFrontend, WindowedRunPrintsTheDisplayAndRendererLines) {
    LauncherInstall inst;
    write_game(inst);
    const auto r = run_launcher(inst.exe(), {}, {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 10);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("KESTRIX_DISPLAY renderer=0 requested_scale=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KESTRIX_RENDERER geometry=0 perspective=0 "), std::string::npos);
    EXPECT_NE(r.out.find("quillmere: present cadence: "), std::string::npos);
}

