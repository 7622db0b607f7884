// The determinism self-check in a player's OpenGL window (a window every 300 frames, 120 frames
// each, the title's game.toml with idle skipping on), with every rate line switched on: the
// cadence line every 250 ms, the frame report, the game-rate telemetry. Each replay sets the
// frame count back to the snapshot's; the rates count the frames the host ran and the freeze
// watchdog takes a replay for progress. A guest that freezes in the middle of the replays is
// still a hard freeze.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "json_reader.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

// Every rate a line of text prints after one of the labels: a wrapped frame difference shows
// as some 10^17 frames or more a second.
std::vector<double> rates_after(const std::string &text, const char *label) {
    std::vector<double> out;
    for (size_t at = text.find(label); at != std::string::npos; at = text.find(label, at + 1))
        out.push_back(std::strtod(text.c_str() + at + std::strlen(label), nullptr));
    return out;
}

class SelfcheckRun : public testing::Test {
protected:
    void SetUp() override {
        const char *display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "needs an X display (xvfb-run -s \"-screen 0 1920x1200x24\")";
        qmtest::write_title_game_toml(inst, QM_TITLE_DIR, "\n[runtime]\nidle_skip = true\n");
    }
    std::map<std::string, std::string> env() const {
        return {{"SDL_VIDEODRIVER", "x11"},          {"SDL_AUDIODRIVER", "dummy"},
                {"PSX_RB_SELFCHECK", "1"},           {"PSX_RB_SELFCHECK_INTERVAL", "300"},
                {"PSX_RB_SELFCHECK_SPAN", "120"},    {"PSX_RUNTIME_PERF_DIAG", "1"},
                {"PSX_RUNTIME_PERF_DIAG_MS", "250"}, {"PSX_FRAME_REPORT_MS", "250"},
                {"PSX_FPS_TELEMETRY", "1"}};
    }
    qmtest::LauncherInstall inst;
};

// The runs' allowance: a sanitizer build on a busy machine plays the title in the window at a
// few frames a second, and the runs go past frame 1,200; in a normal build the allowance stays
// inside the test's time limit.
constexpr unsigned kRunMs = 500000;

// The first window arms at frame 900 and re-simulates its 120 frames four times (one prime
// pass, three counted ones): about 1,500 host frames, four of them loads.
TEST_F(SelfcheckRun, ReplaysPrintSaneRatesAndWriteNoFreezeDump) {
    const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {}, env(), 1560, {}, kRunMs);
    ASSERT_FALSE(r.timed_out) << r.err.substr(0, 4000);
    ASSERT_EQ(r.status, 0) << r.err.substr(0, 4000);
    EXPECT_NE(r.err.find("quillmere: selfcheck — idle_skip forced off\n"), std::string::npos) << r.err.substr(0, 4000);
    EXPECT_NE(r.err.find("quillmere: selfcheck win#1 replay#3 begin"), std::string::npos) << r.err.substr(0, 8000);
    EXPECT_NE(r.err.find("quillmere: selfcheck win#1 PASS"), std::string::npos) << r.err.substr(0, 8000);
    struct Line {
        const std::string &stream;
        const char *label;
    } const lines[] = {{r.out, "quillmere: runtime cadence: guest="},
                       {r.out, " fps="},
                       {r.out, " avg_fps="},
                       {r.err, "[FPS] game: "}};
    for (const Line &l : lines) {
        SCOPED_TRACE(l.label);
        const std::vector<double> rates = rates_after(l.stream, l.label);
        EXPECT_GE(rates.size(), 10u) << l.stream.substr(0, 2000);
        for (double hz : rates) {
            EXPECT_TRUE(std::isfinite(hz));
            EXPECT_GE(hz, 0.0);
            EXPECT_LT(hz, 10000.0);
        }
    }
    for (const fs::path &d : qmtest::freeze_dumps(inst.dir())) {
        qmtest::Json dump;
        qmtest::json_read_file(d.string(), &dump);
        if (!(qmtest::kSlowFramesExpected && dump["wedge_kind_name"].text == "slow_frames"))
            ADD_FAILURE() << d.filename() << ": " << dump["wedge_kind_name"].text << " at frame "
                          << dump["frame_count"].text;
    }
}

// The wedge kind of every freeze dump in dir with its cycle count.
std::vector<std::pair<std::string, std::string>> dump_kinds(const fs::path &dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const fs::path &d : qmtest::freeze_dumps(dir)) {
        qmtest::Json dump;
        if (qmtest::json_read_file(d.string(), &dump))
            out.emplace_back(dump["wedge_kind_name"].text, dump["psx_cycle_count"].text);
    }
    return out;
}

// The guest freezes in host code at a vblank of counted pass 1, after two replays: the watchdog
// writes its hard-freeze dump, and two console signals end the frozen run. The frames that ran
// just before the freeze make it a stretch of slow frames first, a dump of its own; every dump
// is of the frozen guest (one cycle count), none of the replays before it.
TEST_F(SelfcheckRun, AGuestFrozenAmidTheReplaysStillGivesAHardFreeze) {
    std::map<std::string, std::string> e = env();
    e["QM_TEST_HANG_AT_FRAME"] = "1200";
    const fs::path dir = inst.dir();
    const auto hard_freeze_dumped = [&] {
        for (const auto &[kind, cycle] : dump_kinds(dir))
            if (kind == "hard_freeze") return true;
        return false;
    };
    const qmtest::LauncherSignals sig{"", {SIGTERM, SIGTERM}, 300, hard_freeze_dumped};
    const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {}, e, 0, {}, kRunMs, &sig);
    ASSERT_FALSE(r.timed_out) << r.err.substr(0, 4000);
    EXPECT_NE(r.err.find("quillmere: selfcheck win#1 replay#1 begin"), std::string::npos) << r.err.substr(0, 8000);
    const auto kinds = dump_kinds(dir);
    std::string frozen_cycle;
    for (const auto &[kind, cycle] : kinds)
        if (kind == "hard_freeze") frozen_cycle = cycle;
    ASSERT_FALSE(frozen_cycle.empty()) << testing::PrintToString(kinds);
    for (const auto &[kind, cycle] : kinds) {
        if (qmtest::kSlowFramesExpected && kind == "slow_frames") continue;
        EXPECT_EQ(cycle, frozen_cycle) << testing::PrintToString(kinds);
    }
}

}  // namespace
