// Frame-generation planning and pacing: slot counts, plans, due times and phases, and the
// breaker, cost model, ceiling and pacer over sequences of calls.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framegen/fg_pacing.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FgPlanning, SlotsAndPlannedRate) {
    struct Case {
        double frame, refresh;
        int slots;
    };
    const Case cases[] = {
        {1 / 60.0, 60, 1},   {1 / 59.94, 60, 1}, {1 / 60.0, 144, 3}, {1 / 60.0, 119, 2}, {1 / 60.0, 120, 2},
        {1 / 50.0, 60, 2},   {0, 60, 0},         {1 / 60.0, 0, 0},   {-1, 60, 0},        {1.0, 100, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame << " s at " << c.refresh << " Hz");
        EXPECT_EQ(fg_slots(c.frame, c.refresh), c.slots);
    }
    EXPECT_NEAR(fg_plan_hz(1 / 60.0, 144), 180.0, 1e-9);
    EXPECT_EQ(fg_plan_hz(0, 144), 144);
    EXPECT_NEAR(fg_plan_hz(1.0, 100), 64.0, 1e-12);
}

TEST(FgPlanning, PlanRoomRules) {
    const double f = 1 / 60.0, budget = 0.85 * f;
    struct Case {
        const char *what;
        double frame, rate, real, gen;
        int ceiling, want;
    };
    const Case cases[] = {
        {"one slot per frame", f, 89, 0, 0.001, 15, 0},  // 89 / 60 rounds to 1
        {"two slots", f, 120, 0, 0.001, 15, 1},
        {"three slots, cheap frames", f, 180, 0, 0.0001, 15, 2},
        {"real frame eats the budget", f, 240, budget, 0.0001, 15, 0},
        {"real frame above the budget", f, 240, f, 0.0001, 15, 0},
        {"negative real cost counts as 0", f, 240, -1, budget / 2.5, 15, 2},
        {"no estimate, room above a third", f, 240, budget * 0.6, 0, 15, 1},
        {"no estimate, room below a third", f, 240, budget * 0.7, 0, 15, 0},
        {"room for two of three", f, 240, 0, budget / 2.5, 15, 2},
        {"room for none", f, 240, 0, budget * 2, 15, 0},
        {"ceiling of one", f, 240, 0, 0.0001, 1, 1},
        {"ceiling 0", f, 240, 0, 0.0001, 0, 0},
        {"zero rate", f, 0, 0, 0.0001, 15, 0},
        {"NaN rate", f, kNaN, 0, 0.0001, 15, 0},
        {"NaN generated cost", f, 240, 0, kNaN, 15, 0},
        {"huge rate stays in range", f, 1e300, 0, 1e-300, 7, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fg_plan(c.frame, c.rate, c.real, c.gen, 0.85, c.ceiling), c.want);
    }
    // Room of exactly a third of the budget (exact binary fractions) still plans one.
    EXPECT_EQ(fg_plan(1.0, 4, 0.5, 0, 0.75, 15), 1);
}

TEST(FgPlanning, StepDueAndPhase) {
    EXPECT_DOUBLE_EQ(fg_step_s(1 / 60.0, 144, 2), 1 / 144.0);
    EXPECT_DOUBLE_EQ(fg_step_s(0.03, 0, 2), 0.01);
    EXPECT_DOUBLE_EQ(fg_step_s(0.03, 0, 0), 0.03);
    EXPECT_EQ(fg_step_s(0, 0, 2), 0);

    const u64 step = 1000;
    EXPECT_EQ(fg_next_due(0, 5000, step), 6000u);          // first call
    EXPECT_EQ(fg_next_due(7000, 5000, step), 6000u);       // due in the future
    EXPECT_EQ(fg_next_due(5000, 5000, step), 6000u);       // on time
    EXPECT_EQ(fg_next_due(4501, 5000, step), 5501u);       // late, within half a step: cadence
    EXPECT_EQ(fg_next_due(4500, 5000, step), 6000u);       // exactly half a step late: re-anchor
    EXPECT_EQ(fg_next_due(1000, 5000, step), 6000u);

    EXPECT_EQ(fg_clock_phase(100, 100, 0), 0);
    EXPECT_DOUBLE_EQ(fg_clock_phase(0, 250, 1000), 0.25);
    EXPECT_DOUBLE_EQ(fg_clock_phase(500, 250, 1000), 0.75);
    EXPECT_DOUBLE_EQ(fg_clock_phase(735, 249, 1000), 0.984);
    EXPECT_EQ(fg_clock_phase(735, 250, 1000), 0);  // 0.985: the real frame is due
    EXPECT_EQ(fg_clock_phase(~u64{0}, ~u64{0}, 1000), 0);  // the sum does not wrap
}

TEST(FgBreaker, ReplayBackoffsDoubleAndReset) {
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8, 2);
    EXPECT_EQ(fg_breaker_open(&b, 0), 1);
    double now = 10;
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, now, "guest late"), 0.5);
    EXPECT_EQ(fg_breaker_open(&b, now + 0.25), 0);
    EXPECT_EQ(fg_breaker_open(&b, now + 0.5), 1);
    // Each trip 0.5 s after the previous back-off ended doubles it, up to the maximum.
    for (double want : {1.0, 2.0, 4.0, 8.0, 8.0}) {
        now = b.backoff_end + 0.5;
        EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, now, "queue backed up"), want);
    }
    // A trip while blocking returns the block's end and does not extend it.
    const double end = b.open_until;
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, end - 1, "guest late"), end);
    EXPECT_DOUBLE_EQ(b.open_until, end);
    EXPECT_EQ(b.trips, 7);
    EXPECT_STREQ(b.last_reason, "guest late");
    // 2.5 s after the end is past the repeat window: back to the base.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, end + 2.5, "guest late"), 0.5);
    EXPECT_EQ(fg_breaker_open(&b, kNaN), 0);
}

TEST(FgCostModel, SamplesSpikesAndColdFrames) {
    FgCostModel m;
    fg_cost_init(&m, 2, 16);
    EXPECT_EQ(fg_cost_estimate(&m, 0, 0.01), 0);  // no estimate yet
    fg_cost_cold(&m, 2);
    fg_cost_cold(&m, 1);  // the larger count stands
    fg_cost_add(&m, 0.5, 0.01);
    fg_cost_add(&m, 0.5, 0.01);
    EXPECT_EQ(m.cost, 0);
    EXPECT_EQ(m.samples, 0);
    EXPECT_EQ(m.cold_skipped, 2);
    fg_cost_add(&m, 0, 0.01);      // ignored
    fg_cost_add(&m, kNaN, 0.01);   // ignored
    fg_cost_add(&m, 0.001, 0.01);  // the first sample becomes the estimate
    EXPECT_DOUBLE_EQ(m.cost, 0.001);
    EXPECT_EQ(m.samples, 1);

    FgCostModel clamped = m, free = m;
    clamped.clamp_spikes = 1;
    fg_cost_add(&clamped, 0.01, 0.1);
    fg_cost_add(&free, 0.01, 0.1);
    EXPECT_NEAR(clamped.cost, 0.0016, 1e-15);
    EXPECT_NEAR(free.cost, 0.0028, 1e-15);
}

TEST(FgCostModel, ProbesWhileTooExpensiveAndBacksOff) {
    FgCostModel m;
    fg_cost_init(&m, 2, 16);
    const double budget = 0.005;
    fg_cost_add(&m, 0.01, budget);
    double now = 100;
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now, budget), 0.01);  // tight from now on
    // Each failed re-measurement doubles the wait before the next, up to 16 s.
    for (double interval : {2.0, 4.0, 8.0, 16.0, 16.0}) {
        SCOPED_TRACE(interval);
        EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + interval - 0.01, budget), 0.01);
        now += interval;
        EXPECT_EQ(fg_cost_estimate(&m, now, budget), 0);  // asks for one measured frame
        EXPECT_EQ(m.probing, 1);
        EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + 0.1, budget), 0.01);  // asked once only
        fg_cost_add(&m, 0.01, budget);
        EXPECT_EQ(m.probing, 0);
        EXPECT_DOUBLE_EQ(m.probe_interval, std::fmin(2 * interval, 16.0));
    }
    EXPECT_EQ(m.probes, 5);
    // A re-measurement within the budget replaces the estimate and resets the interval.
    now += 16;
    EXPECT_EQ(fg_cost_estimate(&m, now, budget), 0);
    fg_cost_add(&m, 0.002, budget);
    EXPECT_DOUBLE_EQ(m.cost, 0.002);
    EXPECT_DOUBLE_EQ(m.probe_interval, 2);
    EXPECT_EQ(m.tight_since, -1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&m, now + 1, budget), 0.002);
}

TEST(FgCeiling, TripsLowerAndTimeRaises) {
    FgCeiling c;
    fg_ceiling_init(&c, 15, 2);
    EXPECT_EQ(fg_ceiling_get(&c, 0), 15);
    fg_ceiling_trip(&c, 7, 10);
    EXPECT_EQ(fg_ceiling_get(&c, 10), 6);
    EXPECT_EQ(fg_ceiling_get(&c, 15), 8);   // two steps in 5 s
    fg_ceiling_trip(&c, 12, 15);            // above the ceiling: left alone
    EXPECT_EQ(c.current, 8);
    for (int n : {1, 2}) {
        fg_ceiling_init(&c, 15, 2);
        fg_ceiling_trip(&c, n, 0);
        EXPECT_EQ(c.current, 1) << n;
    }
    fg_ceiling_trip(&c, 0, 100);  // nothing in flight: no change
    EXPECT_EQ(c.last_step, 0);
    EXPECT_EQ(fg_ceiling_get(&c, 1000), 15);  // long pause: all steps, never above start
}

TEST(FgPacer, LateEarlyAndCadence) {
    FgPacer p{};
    const double period = 1 / 60.0, tol = 2 / 60.0;
    EXPECT_EQ(fg_pace_note(&p, 0.9, 0, tol), 0);  // no period: nothing changes
    EXPECT_EQ(p.started, 0);
    EXPECT_EQ(fg_pace_note(&p, 1.0, period, tol), 0);  // first note never late
    EXPECT_DOUBLE_EQ(p.expected, 1.0 + period);
    EXPECT_EQ(fg_pace_note(&p, 1.0 + period + 0.001, period, tol), 0);  // on cadence
    EXPECT_DOUBLE_EQ(p.expected, 1.0 + 2 * period);
    const double late = p.expected + tol + 0.001;
    EXPECT_EQ(fg_pace_note(&p, late, period, tol), 1);
    EXPECT_DOUBLE_EQ(p.expected, late + period);
    const double early = p.expected - period - 0.001;
    EXPECT_EQ(fg_pace_note(&p, early, period, tol), 0);  // silent re-anchor
    EXPECT_DOUBLE_EQ(p.expected, early + period);
}

}  // namespace
