// The host front end's start-up in a real run: the headless path, the hidden OpenGL context
// (refused when the driver offers no OpenGL 3.3 core context, taken otherwise), the machine
// lines of a windowed run that falls back to software, the picture set-up's texture filter in
// the renderer in use, temporal blending's line, and exclusive full screen's refresh request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "debug_client.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

// Mesa then offers OpenGL 3.0 at most, so no OpenGL 3.3 core context can be created.
const std::pair<const std::string, std::string> k_no_core_context{"MESA_GL_VERSION_OVERRIDE", "3.0"};

void write_game(const LauncherInstall &inst) { qmtest::write_title_game_toml(inst, k_title); }

bool gl_required() {
    const char *require = std::getenv("TEST_REQUIRE_GL");
    return require && require[0] == '1';
}

// Whether SDL's offscreen driver gives an OpenGL 3.3 core context here (the hidden context runs).
bool offscreen_gl_available() {
    static int s_known = -1;
    if (s_known < 0) {
        LauncherInstall inst;
        write_game(inst);
        s_known = run_launcher(inst.exe(), {"--headless-opengl"}, {{"SDL_VIDEODRIVER", "offscreen"}}, 2).status == 0;
    }
    return s_known == 1;
}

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


// The internal resolution's line says the scale it asked for and the one the renderer that
// draws granted: OpenGL's when its context starts (1080 lines over 240 ask 5x, which the hidden
// context grants as its pipeline line says), and the software renderer's when OpenGL falls back
// to it (its 4x, the most it draws), said once and after the fall-back. The supersampling line
// follows it with the same scale: never the software renderer's where OpenGL draws.
TEST(LauncherFrontend, TheInternalResolutionLineSaysWhatWasAskedAndWhatWasGranted) {
    const std::map<std::string, std::string> ir{{"PSX_INTERNAL_RESOLUTION", "1080p"}};
    const std::string line = "quillmere: internal resolution 1080p (reference 240 lines): ";
    if (offscreen_gl_available()) {
        LauncherInstall inst;
        write_game(inst);
        std::map<std::string, std::string> env = ir;
        env["SDL_VIDEODRIVER"] = "offscreen";
        const auto r = run_launcher(inst.exe(), {"--headless-opengl"}, env, 2);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string ready = "quillmere: GL GPU pipeline ready (internal scale ";
        const size_t at = r.out.find(ready);
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string granted = r.out.substr(at + ready.size(), r.out.find('x', at + ready.size()) - at - ready.size());
        EXPECT_NE(r.out.find(line + "5x requested, " + granted + "x granted\nquillmere: supersampling " + granted + "x ("),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;
        EXPECT_EQ(r.out.find("quillmere: supersampling "), r.out.rfind("quillmere: supersampling ")) << r.out;
    } else if (gl_required()) {
        ADD_FAILURE() << "no OpenGL 3.3 core context on SDL's offscreen driver";
    }
    LauncherInstall inst;
    write_game(inst);
    std::map<std::string, std::string> env = ir;
    env["SDL_VIDEODRIVER"] = "offscreen";
    env["SDL_AUDIODRIVER"] = "dummy";
    env.insert(k_no_core_context);
    const auto r = run_launcher(inst.exe(), {}, env, 2);
    EXPECT_EQ(r.status, 0) << r.err;
    // Drawing on its own again, the software renderer draws at the scale asked, up to its 4x (the
    // context's start had set it to 1x, OpenGL's mirror of VRAM).
    EXPECT_NE(r.out.find("falling back to software\n" + line + "5x requested, 4x granted\n"
                         "quillmere: supersampling 4x ("),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find(line), r.out.rfind(line)) << r.out;
    EXPECT_EQ(r.out.find("quillmere: supersampling "), r.out.rfind("quillmere: supersampling ")) << r.out;
}

// The filter a player turns on (the environment, or settings.toml) is the one the renderer in
// use answers through the debug server: the software renderer of a headless run, which reduces
// any filter to bilinear, and the OpenGL one behind the hidden context or in a window, which
// keeps xBR. The hidden context also sets temporal blending off for the NTSC rate, and says so.
TEST(LauncherFrontend, TheConfiguredTextureFilterIsTheRenderersFilter) {
    const bool gl = offscreen_gl_available();
    if (!gl && gl_required()) ADD_FAILURE() << "no OpenGL 3.3 core context on SDL's offscreen driver";
    const std::string xbr = "[video]\ntexture_filtering = \"xbr\"\n";
    struct Case {
        std::vector<std::string> args;
        std::string settings;  // settings.toml, or empty
        const char *env;       // PSX_TEXTURE_FILTER, or null
        int mode;
    };
    const Case cases[] = {
        {{"--headless"}, "", "1", 1},
        {{"--headless"}, xbr, nullptr, 1},
        {{"--headless-opengl"}, "", "1", 1},
        {{"--headless-opengl"}, xbr, nullptr, 3},
        {{"--renderer", "opengl"}, xbr, nullptr, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.settings + (c.env ? c.env : ""));
        const bool hidden = c.args[0] == "--headless-opengl";
        if (c.args[0] != "--headless" && !gl) continue;
        LauncherInstall inst;
        write_game(inst);
        if (!c.settings.empty()) inst.write("settings.toml", c.settings);
        std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}};
        if (c.env) env["PSX_TEXTURE_FILTER"] = c.env;
        std::vector<std::string> argv = {inst.exe().string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        qmtest::ServedProgram prog = qmtest::start_served(argv, inst.dir().string(), env);
        ASSERT_GT(prog.port, 0) << prog.out;
        const std::string filter =
            qmtest::debug_request(prog.port, "{\"id\":1,\"cmd\":\"texture_filter\"}\n").text;
        EXPECT_NE(filter.find("\"mode\":" + std::to_string(c.mode) + "}"), std::string::npos) << filter;
        const std::string interp = qmtest::debug_request(prog.port, "{\"id\":2,\"cmd\":\"gl_interp\"}\n").text;
        prog.read_more(300);  // the start-up's lines, all printed before the first request is served
        EXPECT_NE(qmtest::debug_request(prog.port, "{\"id\":3,\"cmd\":\"quit\"}\n").text.find("\"ok\":true"),
                  std::string::npos);
        EXPECT_EQ(prog.wait(30000), 0);
        EXPECT_NE(prog.out.find(", texture filter bilinear)\n"), std::string::npos) << prog.out;
        if (hidden) {
            EXPECT_NE(interp.find("\"enabled\":0,"), std::string::npos) << interp;
            EXPECT_NE(interp.find("\"host_hz\":59.940,"), std::string::npos) << interp;
            EXPECT_NE(prog.out.find("quillmere: GL temporal frame blending disabled (host 59.9 Hz)\n"),
                      std::string::npos)
                << prog.out;
        }
    }
}

// An OpenGL window says whether temporal blending runs, and for which panel, when frame
// interpolation is off as well as on.
TEST(LauncherFrontend, AnOpenGlWindowSaysThatTemporalBlendingIsOff) {
    if (!offscreen_gl_available()) {
        if (gl_required()) FAIL() << "no OpenGL 3.3 core context on SDL's offscreen driver";
        GTEST_SKIP() << "no OpenGL 3.3 core context on SDL's offscreen driver here";
    }
    LauncherInstall inst;
    write_game(inst);
    const auto r = run_launcher(inst.exe(), {"--renderer", "opengl"},
                                {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 10);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("KESTRIX_DISPLAY renderer=opengl "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("quillmere: GL temporal frame blending disabled (host "), std::string::npos) << r.out;
}

// Exclusive full screen with a refresh request: a display that reports no refresh rate for its
// modes lists none near the request, so the desktop's mode stays and the line says so. A rate
// past an int is asked for as the largest one, never as the 75 its low bits make.
TEST(LauncherFrontend, ExclusiveFullScreenTakesOnlyARefreshTheDisplayLists) {
    LauncherInstall inst;
    write_game(inst);
    inst.write("settings.toml", "[video]\nfullscreen = 2\n");
    for (const auto &[text, rate] : {std::pair<const char *, const char *>{"75", "75"}, {"4294967371", "2147483647"}}) {
        SCOPED_TRACE(text);
        const auto r = run_launcher(inst.exe(), {"--renderer", "software"},
                                    {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"},
                                     {"PS1_KESTRIX_REFRESH_HZ", text}},
                                    5);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("Brackenfold: requested refresh "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("Brackenfold: refresh ") + rate + " Hz unsupported at "), std::string::npos)
            << r.out;
    }
}
