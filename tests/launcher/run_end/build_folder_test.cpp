// Ctrl+C while the first run of the stand-in title compiles its overlay: the run ends in order
// and leaves no build folder (nor its lock file) in the shard cache, whenever the signal comes.
// A second Ctrl+C while that end runs (a double press, or a supervisor that signals the program
// and then its process group) cuts none of it short: the run report, a card sector written as
// the end began and the builder's clean-up are all there.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::string> build_entries(const fs::path &cache) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(cache, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().filename().string().rfind(".build-", 0) == 0) out.push_back(it->path().string());
    return out;
}

TEST(ShardCacheRunEnd, CtrlCDuringTheFirstCompileLeavesNoBuildFolder) {
    struct Case {
        const char *what;
        unsigned after_ms;    // after the program started up
        bool when_building;   // or once a build folder exists
    };
    const Case cases[] = {
        {"3 s after a cold start", 3000, false},
        {"5 s after a cold start", 5000, false},
        {"8 s after a cold start", 8000, false},
        {"while the builder works in its folder", 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::LauncherInstall inst;
        qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN);
        const fs::path cache = inst.dir() / "cache";
        bool seen = false;
        qmtest::LauncherSignals sig;
        if (c.when_building) {
            sig.signals = {SIGINT};
            sig.when = [&] { return seen = seen || !build_entries(cache).empty(); };
        } else {
            // A harmless signal 0 once the program is up (its watchdog's first heartbeat, well
            // within its first second), Ctrl+C after the delay.
            sig.when_exists = "psx_freeze_heartbeat.json";
            sig.signals = {0, SIGINT};
            sig.gap_ms = c.after_ms;
        }
        const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 0, {}, 180000, &sig);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        if (c.when_building) {
            EXPECT_TRUE(seen) << "the builder never made its folder\n" << r.out;
        }
        EXPECT_EQ(build_entries(cache), std::vector<std::string>{});
    }
}

TEST(ShardCacheRunEnd, ASecondCtrlCWhileTheRunEndsCutsNothingShort) {
    // Ten runs, the second signal a little later each time: it falls at some point of the end
    // (the builder stopped and its folder removed, the cards flushed, the report written).
    for (const unsigned gap_ms : {0u, 5u, 10u, 20u, 30u, 45u, 60u, 80u, 110u, 150u}) {
        SCOPED_TRACE("second Ctrl+C " + std::to_string(gap_ms) + " ms after the first");
        qmtest::LauncherInstall inst;
        qmtest::write_title_with_shard_cache(inst, QM_TITLE_DIR, QM_OVERLAY_TOOLCHAIN);
        const fs::path cache = inst.dir() / "cache";
        bool seen = false;
        qmtest::LauncherSignals sig;
        sig.signals = {SIGINT, SIGINT};
        sig.gap_ms = gap_ms;
        sig.when = [&] { return seen = seen || !build_entries(cache).empty(); };
        const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"QM_TEST_CARD_AT_END", "1"}},
                                                           0, {}, 180000, &sig);
        ASSERT_FALSE(r.timed_out) << r.err;
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(seen) << "the builder never made its folder\n" << r.out;
        qmtest::Json report;
        std::string error;
        EXPECT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report, &error))
            << error << "\n" << r;
        EXPECT_EQ(report["reason"].text, "atexit");
        EXPECT_EQ(report["exit_origin"].text, "signal_sigint");
        const unsigned long long frame = report["frame"].kind == qmtest::Json::Number ? report["frame"].u64() : 0;
        EXPECT_GT(frame, 0u);
        EXPECT_EQ(qmtest::last_card_frame(inst.dir() / "card2.mcd"), frame);
        for (const auto &e : fs::directory_iterator(inst.dir()))
            EXPECT_NE(e.path().filename().string().rfind("card2.mcd.tmp", 0), 0u) << "left " << e.path();
        EXPECT_EQ(build_entries(cache), std::vector<std::string>{});
    }
}

}  // namespace
