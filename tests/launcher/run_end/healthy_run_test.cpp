// A player's healthy runs of the stand-in title leave no freeze dump: thirty seconds of play
// (1,800 vblanks) headless on a cold shard cache (the overlay interpreted until its shard
// arrives), as much headless with the shard cache warm (the overlay native from its first call)
// and as much in an OpenGL window. Native code notes no store PC and runs no interpreted
// instruction, which the watchdog once took for a guest spinning in place. Each run ends on the
// guest's own frame count, so a busy machine plays the same stretch of the title, only slower.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

bool shard_cached(const fs::path &dir) {
    if (!fs::exists(dir / "cache")) return false;
    for (const auto &e : fs::recursive_directory_iterator(dir / "cache"))
        if (e.path().extension() == ".so" && e.path().parent_path().filename().string().rfind(".build-", 0) != 0)
            return true;
    return false;
}

constexpr unsigned long long kRunFrames = 1800;

class HealthyRun : public testing::Test {
protected:
    // As the build's own game.toml has it.
    void SetUp() override {
        qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN, "idle_skip = true\n");
    }
    // kRunFrames of the title, ended by Ctrl+C once its heartbeat counts them; the run report.
    // The time allowance only ends a run that hangs.
    qmtest::Json run_healthy(const std::vector<std::string> &args, const std::map<std::string, std::string> &env) {
        fs::remove(inst.dir() / "psx_freeze_heartbeat.json");  // the previous run's
        const fs::path dir = inst.dir();
        const qmtest::LauncherSignals sig{"", {SIGINT}, 0,
                                          [dir] { return qmtest::heartbeat_frames(dir) >= kRunFrames; }};
        const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), args, env, 0, {}, 600000, &sig);
        EXPECT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        qmtest::Json report;
        std::string error;
        EXPECT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report, &error)) << error;
        EXPECT_EQ(report["exit_origin"].text, "signal_sigint");
        // Each run answers for its own dumps.
        for (const fs::path &d : qmtest::freeze_dumps(inst.dir())) {
            qmtest::Json dump;
            qmtest::json_read_file(d.string(), &dump);
            if (!(qmtest::kSlowFramesExpected && dump["wedge_kind_name"].text == "slow_frames"))
                ADD_FAILURE() << d.filename().string() << ": " << dump["wedge_kind_name"].text << " at frame "
                              << dump["frame_count"].text;
            fs::remove(d);
        }
        return report;
    }
    qmtest::LauncherInstall inst;
};

TEST_F(HealthyRun, ThirtySecondsHeadlessAndWindowedWriteNoFreezeDump) {
    {
        SCOPED_TRACE("headless, cold shard cache");
        run_healthy({"--headless"}, {});
    }
    if (!shard_cached(inst.dir())) {
        // The compile did not finish within the first run (a busy machine): one run waits for it.
        const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"QM_TEST_AUTOCOMPILE_SYNC", "1"}},
                                                           900, {}, 300000);
        ASSERT_EQ(r.status, 0) << r.err;
        for (const fs::path &d : qmtest::freeze_dumps(inst.dir())) fs::remove(d);
    }
    ASSERT_TRUE(shard_cached(inst.dir()));
    {
        SCOPED_TRACE("headless, warm shard cache");
        const qmtest::Json report = run_healthy({"--headless"}, {});
        EXPECT_GT(report["overlay_loader"]["disp_native"].u64(), 0u) << "the overlay ran as a native shard";
    }
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "the windowed run needs an X display (xvfb-run -s \"-screen 0 1920x1200x24\")";
    {
        SCOPED_TRACE("OpenGL window, warm shard cache");
        const qmtest::Json report = run_healthy({}, {{"SDL_VIDEODRIVER", "x11"}, {"SDL_AUDIODRIVER", "dummy"}});
        EXPECT_GT(report["overlay_loader"]["disp_native"].u64(), 0u);
    }
}

}  // namespace
