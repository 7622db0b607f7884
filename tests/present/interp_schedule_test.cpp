// Temporal blending's schedule and flip tracker as time series in counter ticks.
#include <gtest/gtest.h>

#include <vector>

#include "present/interp_schedule.h"

namespace {

constexpr u64 kFreq = 1'000'000'000;  // nanosecond ticks

// The slots of one interval begun at now: (time since now, alpha).
std::vector<std::pair<double, float>> slots(FrameInterpolationSchedule &s, u64 now) {
    std::vector<std::pair<double, float>> out;
    u64 when = 0;
    float alpha = 0;
    while (frame_interpolation_schedule_next(&s, now, &when, &alpha))
        out.emplace_back(static_cast<double>(when - now) / kFreq, alpha);
    return out;
}

TEST(InterpSchedule, HostAt144FromGuestAt60) {
    FrameInterpolationSchedule s{};
    const u64 now = 5 * kFreq;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 60.0, 144.0), 1);
    const auto a = slots(s, now);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NEAR(a[0].first, 1.0 / 144, 1e-9);
    EXPECT_NEAR(a[1].first, 2.0 / 144, 1e-9);
    EXPECT_NEAR(a[0].second, 0.4167f, 1e-4);
    EXPECT_NEAR(a[1].second, 0.8333f, 1e-4);
    // The next interval continues from this one's end: slots keep the host cadence, two or
    // three per interval, alphas rising within each.
    u64 t = now + kFreq / 60;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, t, kFreq, 60.0, 144.0), 1);
        EXPECT_EQ(frame_interpolation_schedule_end(&s), now + static_cast<u64>((i + 2) * kFreq / 60.0 + 0.5));
        const auto b = slots(s, t);
        EXPECT_GE(b.size(), 2u);
        EXPECT_LE(b.size(), 3u);
        for (size_t k = 1; k < b.size(); ++k) EXPECT_GT(b[k].second, b[k - 1].second);
        t += kFreq / 60;
    }
}

TEST(InterpSchedule, RefusedRatesResetAndAFarBehindScheduleRestarts) {
    FrameInterpolationSchedule s{};
    for (const double src : {0.5, 1001.0}) EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kFreq, src, 144.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, kFreq, 60.0, 50.0), 0);  // source above the target
    EXPECT_EQ(frame_interpolation_schedule_begin(&s, 100, 0, 60.0, 144.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, kFreq, kFreq, 60.0, 120.0), 1);
    // Five source periods later: a new interval at now, not a catch-up.
    const u64 late = kFreq + 5 * kFreq / 60 + 1000;
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kFreq, 60.0, 120.0), 1);
    EXPECT_DOUBLE_EQ(s.interval_start, static_cast<double>(late));
    const auto a = slots(s, late);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_NEAR(a[0].second, 0.5f, 1e-6);
    EXPECT_NEAR(a[1].second, 1.0f, 1e-6);
}

TEST(InterpSchedule, DueSkipsPastSlots) {
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, 0 + kFreq, kFreq, 10.0, 100.0), 1);
    u64 when = 0;
    EXPECT_EQ(frame_interpolation_schedule_due(&s, kFreq, ~0ull, &when), 0);  // first slot 10 ms out
    EXPECT_EQ(frame_interpolation_schedule_due(&s, kFreq + kFreq / 20, ~0ull, &when), 1);
    EXPECT_EQ(when, kFreq + kFreq / 20);  // the slot at 50 ms, the four before it skipped
    EXPECT_EQ(frame_interpolation_schedule_due(&s, kFreq + kFreq / 20, kFreq, &when), 0);  // beyond the limit
    frame_interpolation_schedule_consume(&s);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, kFreq + kFreq / 20, ~0ull, &when), 0);
}

TEST(FlipTracker, LearnsTwoVblanksPerFrameAndSplitsThePhase) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    struct Step {
        int is_new;
        u32 n;
        double lo, hi;
    } const steps[] = {{1, 0, 0.0, 1.0}, {0, 1, 1.0, 1.0}, {1, 0, 0.0, 0.5}, {0, 1, 0.5, 1.0},
                       {1, 0, 0.0, 0.5}, {0, 1, 0.5, 1.0}};
    for (const Step &s : steps) {
        double lo = -1, hi = -1;
        EXPECT_EQ(frame_flip_tracker_vblank(&t, s.is_new, &lo, &hi), s.n);
        EXPECT_DOUBLE_EQ(lo, s.lo);
        EXPECT_DOUBLE_EQ(hi, s.hi);
    }
    EXPECT_EQ(t.learned, 2u);
    EXPECT_EQ(t.frames, 3u);
    // Six vblanks without a flip then one: learned at most 4.
    for (int i = 0; i < 6; ++i) frame_flip_tracker_vblank(&t, 0, nullptr, nullptr);
    frame_flip_tracker_vblank(&t, 1, nullptr, nullptr);
    EXPECT_EQ(t.learned, 4u);
    double lo = -1, hi = -1;
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &lo, &hi), 0u);
    EXPECT_EQ(lo, 0.0);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 6, 5, 6), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 7, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 5, 6, 5, 6), 1);
}

}  // namespace
