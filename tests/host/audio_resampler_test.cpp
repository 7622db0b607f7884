// The resampling buffer: priming, ring size, overruns, the controller's dead band, slew and
// limits, saturation, argument checks, a tone carried from 44.1 to 48 kHz, and the controller
// in simulated time against a device clock that drifts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include "host/audio_resampler.h"

namespace {

// The start-up's configuration: 44.1 kHz in, out at the given rate.
RabConfig startup(double out = 48000, double target = 180) {
    RabConfig c{};
    rab_config_defaults(&c);
    c.input_rate = 44100;
    c.output_rate = out;
    c.target_fill_ms = target;
    return c;
}

struct Rab {
    RabBuffer b;
    explicit Rab(const RabConfig &c) { EXPECT_EQ(rab_init(&b, &c), 0); }
    ~Rab() { rab_free(&b); }
    RabStats stats() const {
        RabStats s{};
        rab_get_stats(&b, &s);
        return s;
    }
    void push_value(int frames, s16 l, s16 r) {
        std::vector<s16> v(2 * static_cast<size_t>(frames));
        for (int i = 0; i < frames; ++i) {
            v[2 * i] = l;
            v[2 * i + 1] = r;
        }
        EXPECT_EQ(rab_push(&b, v.data(), frames), frames);
    }
    std::vector<s16> pull(int frames) {
        std::vector<s16> out(2 * static_cast<size_t>(frames), 0x5555);
        EXPECT_EQ(rab_pull(&b, out.data(), frames), frames);
        return out;
    }
};

TEST(Resampler, PullBeforePrimingIsExactSilenceWithoutUnderruns) {
    Rab r(startup());
    for (s16 v : r.pull(1024)) ASSERT_EQ(v, 0);
    r.push_value(4000, 12000, -12000);  // 90 ms: below the 180 ms target
    for (s16 v : r.pull(1024)) ASSERT_EQ(v, 0);
    EXPECT_EQ(r.stats().underrun_frames, 0u);
    EXPECT_EQ(r.stats().frames_pulled, 2048u);
    // Primed, then starved: the held frame fades out to exact silence and each starved frame
    // is counted.
    r.push_value(8000, 12000, -12000);
    const std::vector<s16> out = r.pull(20000);
    EXPECT_EQ(out[2 * 1000], 12000);
    EXPECT_EQ(out[2 * 1000 + 1], -12000);
    EXPECT_EQ(out[2 * 19999], 0);
    const u64 starved = r.stats().underrun_frames;
    EXPECT_GT(starved, 6000u);
    EXPECT_LT(starved, 20000u - 12000u * 48000 / 44100 + 100);
}

TEST(Resampler, CapacityFollowsTargetAndFloor) {
    struct Case {
        double target;
        u64 capacity;
    };
    for (const Case &c : {Case{180, 12382}, Case{500, 23848}, Case{30, 12382}}) {
        Rab r(startup(48000, c.target));
        EXPECT_EQ(r.b.capacity, c.capacity) << c.target;
    }
}

TEST(Resampler, SaturatedPushDropsOneOldestFramePerFrame) {
    Rab r(startup());
    const u64 cap = r.b.capacity;
    // The read position starts at half - 1 = 15: the ring holds capacity - 1 frames beyond it.
    const int room = static_cast<int>(cap - 1 + 15);
    r.push_value(room, 100, 100);
    EXPECT_EQ(r.stats().overrun_frames, 0u);
    r.push_value(10, 200, 200);
    EXPECT_EQ(r.stats().overrun_frames, 10u);
    EXPECT_DOUBLE_EQ(r.b.read, 15.0 + 10);
    EXPECT_EQ(static_cast<double>(r.b.write) - r.b.read, static_cast<double>(cap - 1));
    EXPECT_EQ(r.stats().frames_pushed, static_cast<u64>(room + 10));
}

// The largest sample-to-sample change of the left channel over out.
int largest_step(const std::vector<s16> &out) {
    int step = 0;
    for (size_t i = 2; i < out.size(); i += 2) step = std::max(step, std::abs(out[i] - out[i - 2]));
    return step;
}

// Fast forward: the guest makes sound faster than the device takes it, so the ring stays full
// and every push drops frames. However many a push brings, the sound never steps where frames
// were dropped: the largest change between two output samples stays what the tone itself has.
TEST(Resampler, FramesDroppedFromAFullRingLeaveNoStep) {
    const double amp = 16000, hz = 1000;
    // The tone's own largest step at the 48 kHz output: amp * 2 pi hz / 48000 = 2094.
    const int tone_step = static_cast<int>(amp * 2 * M_PI * hz / 48000) + 1;
    for (const int per_push : {735, 2048, 5000}) {
        Rab r(startup(48000));
        u64 n = 0;
        std::vector<s16> in(2 * static_cast<size_t>(per_push)), out;
        // About 2200 frames in for each 1024 out (some 940 in): the guest at more than twice speed.
        const int pushes = (2200 + per_push - 1) / per_push;
        for (int i = 0; i < 150; ++i) {
            for (int p = 0; p < pushes; ++p) {
                for (int f = 0; f < per_push; ++f, ++n) {
                    const s16 s = static_cast<s16>(std::lrint(amp * std::sin(2 * M_PI * hz * n / 44100.0)));
                    in[2 * f] = s;
                    in[2 * f + 1] = static_cast<s16>(-s);
                }
                ASSERT_EQ(rab_push(&r.b, in.data(), per_push), per_push);
                ASSERT_LE(static_cast<double>(r.b.write) - r.b.read, static_cast<double>(r.b.capacity));
            }
            const std::vector<s16> got = r.pull(1024);
            out.insert(out.end(), got.begin(), got.end());
        }
        EXPECT_GT(r.stats().overrun_frames, 100000u) << per_push;
        EXPECT_EQ(r.stats().underrun_frames, 0u) << per_push;
        // Past the 3 ms fade-in of the first output.
        const std::vector<s16> heard(out.begin() + 2 * 6000, out.end());
        EXPECT_LE(largest_step(heard), tone_step + tone_step / 8) << per_push << " frames a push";
    }
}

TEST(Resampler, DeadBandFeedsZeroErrorSoTheFilterDecays) {
    Rab r(startup());
    // A fill of exactly 180 ms: primed, and inside the open interval target ± 1 ms.
    r.push_value(7938 + 15, 0, 0);
    r.b.filtered_error = 0.1;
    r.pull(1024);
    const double dt = 1024 * 1000.0 / 48000;
    EXPECT_NEAR(r.b.filtered_error, 0.1 * (1 - dt / (75 + dt)), 1e-12);
    EXPECT_EQ(r.b.primed, 1);
    EXPECT_NEAR(r.stats().fill_ms, 180.0, 1e-9);
}

TEST(Resampler, CorrectionSlewsAndStaysWithinLimit) {
    for (const int direction : {+1, -1}) {
        Rab r(startup());
        r.push_value(7938 + 15, 0, 0);  // primed at the target
        double prev = 0, peak = 0;
        for (int i = 0; i < 400; ++i) {
            // Far above (or below) the target: the wanted correction saturates.
            const int want_fill = direction > 0 ? 11000 : 5000;
            const int have = static_cast<int>(static_cast<double>(r.b.write) - r.b.read);
            if (have < want_fill) r.push_value(want_fill - have, 0, 0);
            const int len = 256 + (i % 7) * 128;
            r.pull(len);
            const double c = r.stats().correction;
            const double dt = std::clamp(len * 1000.0 / 48000, 0.1, 100.0);
            ASSERT_LE(std::fabs(c - prev), 0.0075 * dt / 1000 + 1e-15) << i;
            ASSERT_LE(std::fabs(c), 0.005 + 1e-15);
            peak = std::max(peak, std::fabs(c));
            prev = c;
        }
        EXPECT_NEAR(peak, 0.005, 1e-12) << direction;
        EXPECT_EQ(prev > 0, direction > 0);
    }
}

TEST(Resampler, OutputSaturatesAtSixteenBits) {
    Rab r(startup(44100));
    // A full-scale square wave overshoots through the filter.
    for (int i = 0; i < 40; ++i) {
        r.push_value(200, 32767, -32768);
        r.push_value(200, -32768, 32767);
    }
    const std::vector<s16> out = r.pull(4000);
    int top = 0, bottom = 0;
    for (s16 v : out) {
        top += v == 32767;
        bottom += v == -32768;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 0);
}

TEST(Resampler, InitRefusesBadArguments) {
    struct Case {
        const char *what;
        std::function<void(RabConfig &)> change;
        int code;
    };
    const Case cases[] = {
        {"taps 33", [](RabConfig &c) { c.taps = 33; }, 3},
        {"taps 2", [](RabConfig &c) { c.taps = 2; }, 3},
        {"channels 3", [](RabConfig &c) { c.channels = 3; }, 2},
        {"channels 0", [](RabConfig &c) { c.channels = 0; }, 2},
        {"phases 15", [](RabConfig &c) { c.phases = 15; }, 4},
        {"input rate 0", [](RabConfig &c) { c.input_rate = 0; }, 5},
        {"output rate NaN", [](RabConfig &c) { c.output_rate = std::nan(""); }, 5},
        // Tables too large to be had: refused with their code, not thrown out of the C entry.
        {"filter table too large", [](RabConfig &c) { c.phases = 0x7FFFFFFF, c.taps = 0x7FFFFFFE; }, 6},
        {"ring too large", [](RabConfig &c) { c.target_fill_ms = 5.2e16; }, 7},
    };
    for (const Case &c : cases) {
        RabConfig cfg = startup();
        c.change(cfg);
        RabBuffer b;
        EXPECT_EQ(rab_init(&b, &cfg), c.code) << c.what;
        EXPECT_TRUE(b.filter.empty() && b.ring.empty()) << c.what << ": a refused buffer holds no table";
        rab_free(&b);
    }
    RabConfig cfg = startup();
    RabBuffer b;
    EXPECT_EQ(rab_init(nullptr, &cfg), 1);
    EXPECT_EQ(rab_init(&b, nullptr), 1);
    rab_free(nullptr);
}

// Push and pull driven by a simulated clock: 735 frames every 1/60 s in, pulls of len frames at
// the device's true rate (which the buffer believes to be its nominal output rate).
struct Clock {
    Rab &r;
    double device_rate;
    int len;
    std::function<void(std::vector<s16> &, int)> source;
    std::function<void(const std::vector<s16> &, double)> sink;
    u64 pushes = 0, pulls = 0;
    void run(double seconds) {
        std::vector<s16> in(2 * 735);
        const double end = seconds;
        for (;;) {
            const double t_push = pushes / 60.0, t_pull = pulls * len / device_rate;
            if (std::min(t_push, t_pull) >= end) break;
            if (t_push <= t_pull) {
                source(in, 735);
                rab_push(&r.b, in.data(), 735);
                ++pushes;
            } else {
                sink(r.pull(len), t_pull);
                ++pulls;
            }
        }
    }
};

TEST(Resampler, KeepsAToneAcrossRates) {
    Rab r(startup(48000));
    u64 n = 0;
    const double amp = 16000;
    auto sine = [&](std::vector<s16> &v, int frames) {
        for (int i = 0; i < frames; ++i, ++n) {
            const s16 s = static_cast<s16>(std::lrint(amp * std::sin(2 * M_PI * 1000.0 * n / 44100.0)));
            v[2 * i] = s;
            v[2 * i + 1] = static_cast<s16>(-s);
        }
    };
    std::vector<s16> kept;
    Clock clock{r, 48000, 1024, sine, [&](const std::vector<s16> &out, double t) {
                    if (t >= 1.0) kept.insert(kept.end(), out.begin(), out.end());
                }};
    clock.run(4.0);
    ASSERT_GT(kept.size(), 2u * 48000 * 2);
    EXPECT_EQ(r.stats().underrun_frames, 0u);
    const size_t frames = kept.size() / 2;
    int crossings = 0;
    double sum_sq = 0;
    for (size_t i = 0; i < frames; ++i) {
        const double v = kept[2 * i];
        sum_sq += v * v;
        ASSERT_EQ(kept[2 * i + 1], -kept[2 * i]) << i;
        if (i && (kept[2 * (i - 1)] < 0) != (kept[2 * i] < 0)) ++crossings;
    }
    const double seconds = static_cast<double>(frames) / 48000;
    EXPECT_NEAR(crossings / 2.0 / seconds, 1000.0, 1.0);
    const double level_db = 20 * std::log10(std::sqrt(sum_sq / frames) / (amp / std::sqrt(2.0)));
    EXPECT_LT(std::fabs(level_db), 0.1) << level_db;
}

// The fill is read at each pull; pushes come in 16.7 ms steps, so the instantaneous fill is a
// sawtooth about 17 ms wide and the controller holds its mean: the mean of each simulated
// second is what is followed.
struct DriftRun {
    double mean_min = 1e9, mean_max = 0, spread = 0, correction = 0;
    u64 underruns = 0;
};

DriftRun run_drift(const RabConfig &cfg, double drift, double follow_from) {
    Rab r(cfg);
    DriftRun d;
    auto silence = [](std::vector<s16> &v, int) { std::fill(v.begin(), v.end(), s16{0}); };
    double sum = 0, lo = 1e9, hi = 0;
    int n = 0, second = 0;
    Clock clock{r, 48000 * (1 + drift), 1024, silence, [&](const std::vector<s16> &, double t) {
                    const RabStats s = r.stats();
                    if (static_cast<int>(t) != second) {
                        if (t >= follow_from && n) {
                            d.mean_min = std::min(d.mean_min, sum / n);
                            d.mean_max = std::max(d.mean_max, sum / n);
                            d.spread = std::max(d.spread, hi - lo);
                        }
                        second = static_cast<int>(t);
                        sum = 0;
                        n = 0;
                        lo = 1e9;
                        hi = 0;
                    }
                    sum += s.fill_ms;
                    lo = std::min(lo, s.fill_ms);
                    hi = std::max(hi, s.fill_ms);
                    ++n;
                    d.correction = s.correction;
                }};
    clock.run(60.0);
    d.underruns = r.stats().underrun_frames;
    return d;
}

TEST(Resampler, ControllerHoldsTheFillAgainstDriftInSimulatedTime) {
    for (const double drift : {+0.003, -0.003, 0.0}) {
        const double pays = -drift / (1 + drift);
        // The start-up's gains are proportional only: the fill settles (time constant about
        // 9 s) where the proportional term pays the drift, target × (1 + pays / gain).
        const RabConfig c = startup();
        const DriftRun d = run_drift(c, drift, 30.0);
        const double settle = c.target_fill_ms * (1 + pays / c.proportional_gain);
        EXPECT_EQ(d.underruns, 0u) << drift;
        EXPECT_GT(d.mean_min, settle - 5) << drift;
        EXPECT_LT(d.mean_max, settle + 5) << drift;
        EXPECT_LT(d.spread, 20.0) << drift;
        EXPECT_NEAR(d.correction, pays, 0.0003) << drift;
        // With an integral term the fill returns to the target itself within a few seconds.
        RabConfig pi = startup();
        pi.integral_gain = 0.05;
        const DriftRun e = run_drift(pi, drift, 10.0);
        EXPECT_EQ(e.underruns, 0u) << drift;
        EXPECT_GT(e.mean_min, pi.target_fill_ms - 5) << drift;
        EXPECT_LT(e.mean_max, pi.target_fill_ms + 5) << drift;
        EXPECT_NEAR(e.correction, pays, 0.001) << drift;
    }
}

}  // namespace
