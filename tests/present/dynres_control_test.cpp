// The present-side dynamic-resolution controller as a time series: samples fed one per 60 Hz
// vblank with a chosen busy share, no GL and no threads. Asserts levels, reasons and blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "present/dynres_control.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

struct Series {
    DynresState s{};
    double now = 100.0;
    explicit Series(int floor, int ceiling, int start) { dynres_init(&s, nullptr, floor, ceiling, start); }
    // One vblank at load (busy / period); the level the controller answers.
    int frame(double load, double frame_periods = 1.0) {
        now += kPeriod;
        const DynresSample x{kPeriod, frame_periods * kPeriod, load * kPeriod, 0};
        return dynres_sample(&s, now, &x);
    }
    void seconds(double t, double load) {
        for (int i = 0, n = static_cast<int>(t * 60.0 + 0.5); i < n; ++i) frame(load);
    }
};

TEST(DynresControl, InitClampsAndForceHoldsTheLevel) {
    Series r(0, 40, 50);
    EXPECT_EQ(r.s.floor, 1);
    EXPECT_EQ(r.s.ceiling, 32);
    EXPECT_EQ(r.s.level, 32);
    EXPECT_STREQ(r.s.reason, "start");
    EXPECT_EQ(dynres_force(&r.s, 99), 32);
    EXPECT_EQ(dynres_force(&r.s, 3), 3);
    r.seconds(3.0, 0.99);  // forced: no decision however busy
    EXPECT_EQ(r.s.level, 3);
    EXPECT_EQ(dynres_force(&r.s, 0), 3);
    EXPECT_EQ(r.s.forced, 0);
    EXPECT_STREQ(r.s.reason, "force released");
    EXPECT_DOUBLE_EQ(dynres_note_step_cost(&r.s, 0.014), 0.004);
    EXPECT_NEAR(r.s.step_cost_avg_s, 0.007, 1e-12);
}

TEST(DynresControl, AGapHoldsOneSecond) {
    Series r(1, 8, 8);
    r.seconds(0.2, 0.5);
    r.frame(0.5, 5.0);
    EXPECT_STREQ(r.s.reason, "gap");
    EXPECT_NEAR(r.s.hold_until_s - r.now, 1.0, 1e-9);
    EXPECT_EQ(r.s.win_frames, 0);
    r.seconds(0.9, 0.99);  // held: nothing counts
    EXPECT_EQ(r.s.win_frames, 0);
    EXPECT_EQ(r.s.windows, 0u);
}

TEST(DynresControl, TwoBusyWindowsStepDownToTheTargetLoad) {
    Series r(1, 8, 8);
    r.seconds(0.5, 0.93);
    EXPECT_EQ(r.s.level, 8);  // one busy window is not enough
    r.seconds(0.5, 0.93);
    EXPECT_EQ(r.s.level, 7);
    EXPECT_STREQ(r.s.reason, "busy for two windows");
    EXPECT_LE(dynres_predict(&r.s, 0.93, 8, 7), 0.8);
    EXPECT_GT(dynres_predict(&r.s, 0.93, 8, 8), 0.8);
    // Busy with late frames (over 1.1 periods) steps at once, with its own reason.
    Series l(1, 8, 8);
    for (int i = 0; i < 30; ++i) l.frame(0.95, 1.2);
    EXPECT_EQ(l.s.level, 6);  // 0.95 x 0.86 at 7 is above 0.8
    EXPECT_STREQ(l.s.reason, "busy with late frames");
}

// A load that no level lowers: every down step is judged useless, undone a second later, and
// down steps are blocked 30, 60, 120, 240, 480 s on repeats within 300 s, then 30 s again.
TEST(DynresControl, UselessDownStepsAreUndoneAndBlockedLonger) {
    Series r(1, 8, 8);
    std::vector<long> blocks;
    double undo_seen = r.s.last_undo_s;
    u64 undos = 0;
    while (blocks.size() < 6 && r.now < 3000.0) {
        r.frame(0.93);
        if (r.s.last_undo_s != undo_seen) {
            undo_seen = r.s.last_undo_s;
            EXPECT_STREQ(r.s.reason, "down step did not lower the load (not resolution-bound)");
            EXPECT_EQ(r.s.level, 7);
            blocks.push_back(std::lround(r.s.down_block_until_s - r.now));
            undos = r.s.undos;
            const double due = r.now + 1.0;
            while (r.now < due - 1e-9) r.frame(0.93);
            r.seconds(0.5, 0.93);  // the window in which the undo falls due
            EXPECT_EQ(r.s.undos, undos + 1);
            EXPECT_EQ(r.s.level, 8);
        }
    }
    EXPECT_EQ(blocks, (std::vector<long>{30, 60, 120, 240, 480, 30}));
}

// Light and heavy phases: a down step soon after stepping up into a level blocks up steps to
// it 10 s, doubling to 160 s.
TEST(DynresControl, StepsUpWithHeadroomAndBlocksAQuickReturn) {
    Series r(1, 8, 4);
    std::vector<long> blocks;
    u64 ups = 0;
    while (blocks.size() < 6 && r.now < 3000.0) {
        const bool heavy = r.s.level == 5;
        r.frame(heavy ? 0.95 : 0.3);
        if (r.s.ups != ups) {
            ups = r.s.ups;
            EXPECT_STREQ(r.s.reason, "headroom");
            EXPECT_EQ(r.s.level, 5);
        }
        if (heavy && r.s.level == 4) {
            blocks.push_back(std::lround(dynres_up_blocked_s(&r.s, 5, r.now)));
            EXPECT_EQ(r.s.up_blocks, blocks.size());
        }
    }
    EXPECT_EQ(blocks, (std::vector<long>{10, 20, 40, 80, 160, 160}));
    EXPECT_EQ(dynres_up_blocked_s(&r.s, 40, r.now), 0.0);
}

}  // namespace

namespace {

// Render-thread samples at 60 Hz: one render frame per vblank at a cost of load periods, and
// the emulation thread's wait as a share of the frame.
struct RtSeries {
    DynrtState s{};
    double now = 100.0;
    explicit RtSeries(int floor, int ceiling, int start) { dynrt_init(&s, nullptr, floor, ceiling, start); }
    void window(double load, double wait_share = 0.0, int render_frames = 1) {
        for (int i = 0; i < 15; ++i) {
            now += kPeriod;
            const DynrtSample x{kPeriod, kPeriod, render_frames, render_frames * load * kPeriod,
                                wait_share * kPeriod, 0, 0.0};
            dynrt_sample(&s, now, &x);
        }
    }
};

TEST(DynrtControl, OverBudgetNeedsTwoWindowsAQueueFullOneAndThinWindowsAreSkipped) {
    RtSeries r(1, 8, 8);
    EXPECT_EQ(r.s.descent_armed, 1);
    r.window(0.9);
    EXPECT_EQ(r.s.windows, 1u);
    EXPECT_EQ(r.s.level, 8);  // over budget once: no step yet
    r.window(0.9);
    EXPECT_EQ(r.s.level, 7);
    EXPECT_EQ(r.s.downs, 1u);

    RtSeries q(1, 8, 8);
    q.window(0.5, 0.06);
    EXPECT_EQ(q.s.level, 7);
    EXPECT_STREQ(q.s.reason, "queue full (render thread behind)");

    // Fewer render frames than half the samples: skipped, whatever the load.
    RtSeries t(1, 8, 8);
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 15; ++k) {
            t.now += kPeriod;
            const DynrtSample x{kPeriod, kPeriod, k < 7 ? 1 : 0, k < 7 ? 2.0 * kPeriod : 0.0, 0.0, 0, 0.0};
            dynrt_sample(&t.s, t.now, &x);
        }
    }
    EXPECT_EQ(t.s.skipped_windows, 3u);
    EXPECT_EQ(t.s.level, 8);
}

TEST(DynrtControl, FastDescentJumpsToThePredictedLevelAndHeadroomStepsUp) {
    RtSeries r(1, 8, 8);
    r.window(2.0);  // over the whole interval: a fast descent to the highest level at 0.78 or less
    EXPECT_EQ(r.s.level, dynrt_descent_target(&r.s, 2.0, 8));
    EXPECT_EQ(r.s.level, 4);
    EXPECT_STREQ(r.s.reason, "fast descent (predicted from area)");
    EXPECT_EQ(r.s.fast_descents, 1u);
    // A light load afterwards: headroom for 3 s, then one level up.
    for (int i = 0; i < 40 && r.s.ups == 0; ++i) r.window(0.2);
    EXPECT_EQ(r.s.level, 5);
    EXPECT_STREQ(r.s.reason, "headroom");
    EXPECT_EQ(dynrt_force(&r.s, 0), 5);
}

// A cost no level lowers: the first useless down step is a strike, the second is undone to
// the level before the first and down steps wait 20 s.
TEST(DynrtControl, TwoUselessDownStepsAreUndone) {
    RtSeries r(1, 8, 8);
    std::vector<std::string> reasons;
    for (int i = 0; i < 12 && r.s.undos == 0; ++i) {
        r.window(0.9);
        if (reasons.empty() || reasons.back() != r.s.reason) reasons.push_back(r.s.reason);
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{"start", "render cost over budget",
                                                 "down step removed less than predicted (one strike)",
                                                 "render cost over budget",
                                                 "two down steps did not lower the cost: undone, down steps blocked"}));
    EXPECT_EQ(r.s.level, 8);
    EXPECT_EQ(r.s.undos, 1u);
    EXPECT_NEAR(r.s.down_block_until_s - r.now, 20.0, 1e-9);
    r.window(0.9);
    r.window(0.9);
    EXPECT_EQ(r.s.level, 8);  // blocked
}

}  // namespace
