// Ctrl+C at random moments of a windowed run (an OpenGL window on the X server, with the render
// and present threads): every run ends through the ordered shutdown with status 0 and no crash
// report, however far start-up or the game had got. Before the run's end joined those threads
// and stopped the watchdog, about one run in six aborted or crashed in the process's exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "launcher_runner.h"

namespace {

const std::string k_title = QM_TITLE_DIR;

#ifdef QM_SANITIZED
constexpr int kRuns = 20;  // each run is several times slower under the sanitizers
#else
constexpr int kRuns = 50;
#endif

}  // namespace

TEST(LauncherSigint, RandomInterruptsEndEveryRunCleanly) {
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs an X display (run under xvfb-run -s \"-screen 0 1920x1200x24\")";
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const std::map<std::string, std::string> env = {{"SDL_VIDEODRIVER", "x11"},
                                                    {"SDL_AUDIODRIVER", "dummy"},
                                                    {"PSX_RENDER_THREAD", "1"},
                                                    {"PSX_PRESENT_THREAD", "1"}};
    std::mt19937 rng(95);
    std::uniform_int_distribution<unsigned> delay(0, 2500);
    for (int i = 0; i < kRuns; ++i) {
        std::error_code ec;
        std::filesystem::remove(inst.dir() / "psx_freeze_heartbeat.json", ec);
        // A harmless signal 0 once the watchdog's heartbeat exists, then SIGINT after the delay.
        qmtest::LauncherSignals sig{"psx_freeze_heartbeat.json", {0, SIGINT}, delay(rng)};
        const auto r = qmtest::run_launcher(inst.exe(), {}, env, 0, {}, 60000, &sig);
        ASSERT_FALSE(r.timed_out) << "run " << i << "\n" << r;
        ASSERT_EQ(r.status, 0) << "run " << i << " (delay " << sig.gap_ms << " ms)\n" << r;
        std::ifstream report(inst.dir() / "psx_last_run_report.json");
        const std::string text((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
        // A normal end leaves the report of the exit handler; a crash leaves its own reason.
        EXPECT_NE(text.find("\"reason\": \"atexit\""), std::string::npos) << "run " << i << ": " << text.substr(0, 2000);
    }
}
