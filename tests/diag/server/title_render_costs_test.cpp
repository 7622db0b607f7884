// The stand-in title in an OpenGL window with the render thread, smooth motion and dynamic
// resolution at an internal resolution llvmpipe cannot hold, watched through the debug server
// as a player's run: the render-thread controller measures the render thread's frames, steps
// the scale down, and while the real frames are over budget it holds frame generation off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "debug_client.h"
#include "json_reader.h"
#include "launcher_runner.h"

using qmtest::Json;

namespace {

Json ask(int port, const std::string &line) {
    const qmtest::DebugReply r = qmtest::debug_request(port, line);
    Json j;
    std::string error;
    EXPECT_TRUE(qmtest::json_parse(r.text, &j, &error)) << r.text.substr(0, 300) << ": " << error;
    return j;
}

// A number member; -1 when absent or not a number.
double number(const Json &j, const char *key) {
    const Json *v = j.find(key);
    return v && v->kind == Json::Number ? v->num() : -1.0;
}

TEST(TitleRenderCosts, TheRenderThreadControllerMeasuresStepsDownAndHoldsGeneration) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, QM_TITLE_DIR);
    qmtest::ServedProgram prog = qmtest::start_served(
        {inst.exe().string(), "--renderer", "opengl"}, inst.dir().string(),
        {{"SDL_VIDEODRIVER", "x11"},
         {"SDL_AUDIODRIVER", "dummy"},
         {"PSX_RENDER_THREAD", "1"},
         {"PSX_FRAME_GEN", "1"},
         {"PSX_HOST_REFRESH_HZ", "120"},
         {"PSX_DYNRES", "1"},
         {"PSX_INTERNAL_RESOLUTION", "1080p"}});
    ASSERT_GT(prog.port, 0) << prog.out;

    // Until the controller has measured frames and stepped down and frame generation has been
    // held for an over-budget frame, or the guest has played kPlayFrames past its opening movie
    // (during the movie the controller holds; after it, it decides within a few dozen frames).
    // The guest's own count bounds the wait: a busy machine plays the same frames, only slower.
    // A sanitizer build's title runs slower than llvmpipe draws its frames, even at this scale,
    // so the guest, not the render thread, is what keeps frames late: there the controller
    // measures and holds still.
#ifdef QM_SANITIZED
    constexpr bool kRenderBound = false;
#else
    constexpr bool kRenderBound = true;
#endif
    constexpr double kPlayFrames = 600;
    Json dyn, fg;
    bool over_budget_hold = false;
    for (;;) {
        const double frame = number(ask(prog.port, "{\"id\":3,\"cmd\":\"frame\"}\n"), "frame");
        dyn = ask(prog.port, "{\"id\":1,\"cmd\":\"dynres\"}\n");
        fg = ask(prog.port, "{\"id\":2,\"cmd\":\"frame_gen\"}\n");
        const Json *hold = fg.find("last_hold");
        over_budget_hold = over_budget_hold || (hold && hold->text == "dynres over budget");
        const Json *mode = dyn.find("mode");
        if (mode && mode->text == "render_thread" && number(dyn, "frames_measured") > 0 &&
            (!kRenderBound || (over_budget_hold && number(dyn, "load") > 0 && number(dyn, "downs") >= 1)))
            break;
        if (frame < 0 || frame >= qmtest::kTitleBootFrames + kPlayFrames) break;  // no answer: the program ended
        prog.read_more(250);  // its output read meanwhile, so that a long run never blocks on it
    }
    prog.read_more(100);
    ASSERT_NE(dyn.find("mode"), nullptr) << prog.out;
    EXPECT_EQ(dyn["mode"].text, "render_thread");
    EXPECT_GT(number(dyn, "frames_measured"), 0);
    EXPECT_EQ(number(fg, "enabled"), 1);
    if (kRenderBound) {
        EXPECT_GT(number(dyn, "load"), 0);
        EXPECT_GE(number(dyn, "downs"), 1);
        EXPECT_LT(number(dyn, "level"), number(dyn, "ceiling"));
        EXPECT_TRUE(over_budget_hold) << "last_hold \"" << fg["last_hold"].text << "\"";
    }
    prog.kill_now();
}

}  // namespace
