// The host front end's start-up in a real run: the headless path, the hidden OpenGL context
// (refused when the driver offers no OpenGL 3.3 core context, taken otherwise) and the machine
// lines of a windowed run that falls back to software.
#include <gtest/gtest.h>


#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

// Mesa then offers OpenGL 3.0 at most, so no OpenGL 3.3 core context can be created.
const std::pair<const std::string, std::string> k_no_core_context{"MESA_GL_VERSION_OVERRIDE", "3.0"};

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
    const auto r =
        run_launcher(inst.exe(), {"--headless-opengl"}, {{"SDL_VIDEODRIVER", "offscreen"}, k_no_core_context}, 10);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: hidden OpenGL validation unavailable; refusing fallback\n"), std::string::npos)
        << r.err;
}

TEST(LauncherFrontend, HiddenOpenGlRunsHeadlessThroughTheHiddenContext) {
    LauncherInstall inst;
    write_game(inst);
    const auto r = run_launcher(inst.exe(), {"--headless-opengl"}, {{"SDL_VIDEODRIVER", "offscreen"}}, 30);
    const char *require = std::getenv("TEST_REQUIRE_GL");
    if (r.status == 1 && !(require && require[0] == '1'))
        GTEST_SKIP() << "no OpenGL 3.3 core context on SDL's offscreen driver here";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: renderer backend requested: opengl (hidden context)\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("quillmere: GL GPU pipeline ready ("), std::string::npos);
    EXPECT_NE(r.out.find("quillmere: hidden OpenGL headless enabled (backend=opengl hidden=1 audio=0 controllers=0)\n"),
              std::string::npos);
    EXPECT_EQ(r.out.find("KESTRIX_DISPLAY"), std::string::npos);
}

TEST(LauncherFrontend, WindowedRunPrintsTheDisplayAndRendererLines) {
    LauncherInstall inst;
    write_game(inst);
    // OpenGL is asked for (the default) but its context fails: the software renderer takes over.
    const auto r = run_launcher(inst.exe(), {},
                                {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}, k_no_core_context}, 10);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("quillmere: GL context creation failed ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KESTRIX_DISPLAY renderer=0 requested_scale=1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("KESTRIX_RENDERER geometry=0 perspective=0 "), std::string::npos);
    EXPECT_NE(r.out.find("quillmere: present cadence: "), std::string::npos);
}

