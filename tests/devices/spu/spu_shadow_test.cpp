// The shadow mix: the switch, the verifier on synthetic streams, and the shadow inside the
// mixer, where it may change what is heard but never what the guest sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "devices/spu/spu_shadow.h"
#include "spu_fixture.h"

using namespace spu_test;

namespace {

constexpr u32 kWindow = 65536;

// PSX_AUDIO_SHADOW for one scope; the previous value comes back afterwards.
class ShadowEnv {
public:
    explicit ShadowEnv(const char *value) {
        if (const char *v = std::getenv(kName)) saved_ = v;
        set(value);
    }
    ~ShadowEnv() {
        set(saved_ ? saved_->c_str() : nullptr);
        spu_shadow_set_enabled(0);
    }
    static void set(const char *value) {
        if (value)
            setenv(kName, value, 1);
        else
            unsetenv(kName);
    }

private:
    static constexpr const char *kName = "PSX_AUDIO_SHADOW";
    std::optional<std::string> saved_;
};

TEST(SpuShadowSwitch, EnvironmentOverridesTheConfiguration) {
    struct Case {
        const char *env;  // null: unset
        int configured;
        int want;
    };
    const Case cases[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {"y", 0, 1}, {"yes", 0, 1}, {"Y", 0, 1}, {"true", 0, 1},
        {"T", 0, 1},     {"on", 0, 1},    {"O", 0, 1}, {"1", 0, 1},   {"0", 1, 0}, {"no", 1, 0},
        {"false", 1, 0}, {"", 1, 0},      {"2", 1, 0}, {" y", 1, 0},
    };
    ShadowEnv guard(nullptr);
    for (const Case &c : cases) {
        ShadowEnv::set(c.env);
        spu_shadow_set_enabled(c.configured);
        EXPECT_EQ(spu_shadow_enabled(), c.want) << (c.env ? c.env : "(unset)") << " configured " << c.configured;
    }
}

TEST(SpuShadowSwitch, AnswerIsKeptUntilTheNextConfiguration) {
    ShadowEnv guard("y");
    spu_shadow_set_enabled(0);
    EXPECT_EQ(spu_shadow_enabled(), 1);
    ShadowEnv::set("0");
    EXPECT_EQ(spu_shadow_enabled(), 1);
    spu_shadow_set_enabled(1);
    EXPECT_EQ(spu_shadow_enabled(), 0);
}

// Synthetic streams for the verifier, as fractions of full scale.
double canon_at(u64 i) {
    // A tone whose loudness swells and fades, so the envelopes have a shape to compare.
    const double level = 0.3 + 0.2 * std::sin(2.0 * M_PI * static_cast<double>(i) / 20000.0);
    return level * std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / 44100.0);
}

struct Noise {
    u32 state = 12345;
    double next() {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) / 8388608.0 - 1.0) * 0.3;
    }
};

class Verifier : public ::testing::Test {
protected:
    void SetUp() override { shadow_verifier_init(v.get()); }

    enum Kind { Same, Louder, Unrelated, Silent };
    // Feeds frames of one kind; the shadow goes through the verifier's gain as the mixer's
    // shadow does.
    void feed(Kind kind, u64 frames) {
        for (u64 n = 0; n < frames; ++n, ++t) {
            float c = static_cast<float>(canon_at(t));
            float s = c;
            if (kind == Louder) s = 1.3f * c;
            if (kind == Unrelated) s = static_cast<float>(noise.next());
            if (kind == Silent) c = s = c * 0.005f;
            s *= v->gain;
            shadow_verifier_judge(v.get(), c, c, s, s);
        }
    }
    void windows(Kind kind, int n) { feed(kind, static_cast<u64>(n) * kWindow); }
    void degrade() {
        ASSERT_TRUE(v->approved);
        windows(Unrelated, 2);
        ASSERT_TRUE(v->approved) << "two bad windows are tolerated";
        windows(Unrelated, 1);
        ASSERT_FALSE(v->approved);
    }

    std::unique_ptr<SpuShadowVerifier> v = std::make_unique<SpuShadowVerifier>();
    Noise noise;
    u64 t = 0;
};

TEST_F(Verifier, MatchingShadowIsApprovedAfterOneWindow) {
    feed(Same, kWindow - 1);
    EXPECT_FALSE(v->approved);
    feed(Same, 1);
    EXPECT_TRUE(v->approved);
    EXPECT_NEAR(v->last_corr, 1.0f, 1e-3);
    EXPECT_NEAR(v->last_ratio, 1.0f, 1e-3);
    EXPECT_FLOAT_EQ(v->gain, 1.0f);
}

TEST_F(Verifier, SteadyLevelErrorIsCalibratedThenApproved) {
    for (int w = 1; w <= 3; ++w) {
        windows(Louder, 1);
        EXPECT_FALSE(v->approved) << "window " << w;
        EXPECT_EQ(v->ratio_count, static_cast<u32>(w));
    }
    EXPECT_TRUE(v->calibrated);
    EXPECT_NEAR(v->gain, 1.0 / 1.3, 0.01);
    windows(Louder, 1);
    EXPECT_TRUE(v->approved);
    EXPECT_NEAR(v->last_ratio, 1.0f, 0.02);
}

TEST_F(Verifier, DriftDegradesAndEachDegradationDoublesTheWindowsNeeded) {
    windows(Same, 1);
    ASSERT_TRUE(v->approved);
    for (u32 needed : {2u, 4u, 8u, 16u, 16u}) {
        SCOPED_TRACE(needed);
        const u64 degradations = v->degradations;
        degrade();
        EXPECT_EQ(v->degradations, degradations + 1);
        EXPECT_EQ(std::string(v->reason).rfind("shadow/canon correlation ", 0), 0u) << v->reason;
        EXPECT_NE(std::string(v->reason).find("(driver variant or unsupported feature)"), std::string::npos);
        EXPECT_LT(v->last_corr, 0.5f);
        windows(Same, static_cast<int>(needed) - 1);
        EXPECT_FALSE(v->approved);
        windows(Same, 1);
        EXPECT_TRUE(v->approved);
    }
}

TEST_F(Verifier, GoodWindowsWhileApprovedWorkOffMisses) {
    windows(Same, 1);
    // Bad, bad, good, bad: the good window takes one miss back, so this is not the third.
    windows(Unrelated, 2);
    windows(Same, 1);
    windows(Unrelated, 1);
    EXPECT_TRUE(v->approved);
    windows(Unrelated, 1);
    EXPECT_FALSE(v->approved);
}

TEST_F(Verifier, SilentWindowChangesNothing) {
    windows(Same, 1);
    windows(Unrelated, 1);  // approved with one miss
    const SpuShadowVerifier before = *v;
    windows(Silent, 1);
    EXPECT_EQ(v->hist_fill, 0u);
    EXPECT_EQ(v->last_corr, before.last_corr);
    EXPECT_EQ(v->last_ratio, before.last_ratio);
    EXPECT_EQ(v->gain, before.gain);
    EXPECT_EQ(v->calibrated, before.calibrated);
    EXPECT_EQ(v->ratio_count, before.ratio_count);
    EXPECT_EQ(v->approved, before.approved);
    EXPECT_EQ(v->miss_run, before.miss_run);
    EXPECT_EQ(v->good_run, before.good_run);
    EXPECT_EQ(v->required_good, before.required_good);
    EXPECT_EQ(v->degradations, before.degradations);
    // Two more bad windows still make the third miss.
    windows(Unrelated, 1);
    EXPECT_TRUE(v->approved);
    windows(Unrelated, 1);
    EXPECT_FALSE(v->approved);
}

// The mixer with a looping voice: a 112-sample sine over four blocks, played loud.
class ShadowMixer : public SpuTest {
protected:
    void TearDown() override {
        spu_shadow_set_enabled(0);
        spu_init();
        SpuTest::TearDown();
    }

    static void upload_sine() {
        std::vector<Block> blocks;
        for (int b = 0; b < 4; ++b) {
            std::array<u8, 28> nib{};
            for (int n = 0; n < 28; ++n)
                nib[n] = static_cast<u8>(std::lround(7.0 * std::sin(2.0 * M_PI * (28 * b + n) / 112.0)) & 15);
            blocks.push_back(make_block(0x00, b == 0 ? 0x04 : (b == 3 ? 0x03 : 0x00), nib));
        }
        upload(0x1000, blocks);
    }

    struct Run {
        std::vector<s16> out;
        std::vector<u8> block;
        std::vector<u8> ram;
        std::string err;
    };

    // Same guest actions with the shadow off or on, in batches of 1,000 samples: a voice
    // for 66 batches, then the voice turned down under loud CD audio for 204 batches.
    static Run play(bool shadow) {
        ShadowEnv env(nullptr);
        spu_shadow_set_enabled(shadow);
        spu_init();
        spu_catch_up();
        upload_sine();
        setup_voice(0, 0x1000, 0x1000, 0x3FFF, 0x3FFF);
        reg(0x1D80, 0x3FFF);
        reg(0x1D82, 0x3FFF);
        reg(0x1DB0, 0x7FFF);
        reg(0x1DB2, 0x7FFF);
        reg(0x1DAA, kEnable | kCdOn);
        key_on(1);
        Run r;
        testing::internal::CaptureStderr();
        Noise noise;
        std::vector<s16> cd(2 * 1000);
        for (int batch = 0; batch < 270; ++batch) {
            if (batch == 66) {
                voice_reg(0, 0, 0x0100);
                voice_reg(0, 1, 0x0100);
            }
            if (batch >= 66) {
                for (s16 &x : cd) x = static_cast<s16>(noise.next() * 32767.0);
                spu_cd_audio_push(cd.data(), 1000);
            }
            run_samples(1000);
            const std::vector<s16> got = pop_all();
            EXPECT_EQ(got.size(), 2000u);
            r.out.insert(r.out.end(), got.begin(), got.end());
        }
        r.err = testing::internal::GetCapturedStderr();
        r.block.resize(spu_snapshot_bytes());
        spu_snapshot_write(r.block.data());
        r.ram.assign(spu_get_ram(), spu_get_ram() + spu_get_ram_bytes());
        return r;
    }

    static size_t frames_differing(const Run &a, const Run &b, size_t from, size_t to) {
        size_t n = 0;
        for (size_t f = from; f < to; ++f) n += a.out[2 * f] != b.out[2 * f] || a.out[2 * f + 1] != b.out[2 * f + 1];
        return n;
    }
};

TEST_F(ShadowMixer, ShadowIsHeardOnlyWhileApprovedAndTheGuestSeesNoDifference) {
    const Run canon = play(false);
    SpuShadowInfo info_off;
    spu_shadow_get_info(&info_off);
    EXPECT_EQ(info_off.active, 0u);
    const Run shadow = play(true);
    SpuShadowInfo info;
    spu_shadow_get_info(&info);

    EXPECT_EQ(shadow.block, canon.block) << "SPU state";
    EXPECT_TRUE(shadow.ram == canon.ram) << "sound RAM";
    ASSERT_EQ(shadow.out.size(), canon.out.size());

    // The first window completes at frame 65,535, in the batch that starts at 65,000: that
    // whole batch and the ones after are shadow frames, at the canonical level.
    EXPECT_EQ(frames_differing(canon, shadow, 0, 65000), 0u);
    EXPECT_GT(frames_differing(canon, shadow, 65000, 66000), 100u);
    double e_canon = 0, e_shadow = 0;
    for (size_t f = 65000; f < 66000; ++f) {
        e_canon += std::pow(canon.out[2 * f], 2.0);
        e_shadow += std::pow(shadow.out[2 * f], 2.0);
    }
    EXPECT_NEAR(e_shadow / e_canon, 1.0, 0.05);

    // The CD audio, which the shadow does not render, is the drift: the windows ending at
    // 131,071, 196,607 and 262,143 are bad, and the canonical mix is back from the batch
    // that starts at 262,000.
    EXPECT_GT(frames_differing(canon, shadow, 66000, 262000), 100000u);
    EXPECT_EQ(frames_differing(canon, shadow, 262000, 270000), 0u);
    const std::string line = "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 shadow/canon correlation ";
    EXPECT_EQ(shadow.err.rfind(line, 0), 0u) << shadow.err;
    EXPECT_EQ(canon.err, "");
    EXPECT_EQ(info.active, 1u);
    EXPECT_EQ(info.approved, 0u);
    EXPECT_EQ(info.degradations, 1u);
    EXPECT_EQ(std::string(info.reason).rfind("shadow/canon correlation ", 0), 0u) << info.reason;
}

// Without an active voice the voice volume sweeps stand still; the shadow must not move them.
TEST_F(ShadowMixer, ShadowLeavesIdleSweepsAlone) {
    std::vector<u8> blocks[2];
    for (int shadow = 0; shadow < 2; ++shadow) {
        spu_shadow_set_enabled(shadow);
        spu_init();
        spu_catch_up();
        voice_reg(5, 0, 0x8000 | 0x0010);  // left volume sweeping up
        reg(0x1DAA, kEnable);
        run_samples(5000);
        blocks[shadow].resize(spu_snapshot_bytes());
        spu_snapshot_write(blocks[shadow].data());
        EXPECT_EQ(spu_shadow_tap_count(), shadow ? 5000u - 2048u * 2u : 0u);
    }
    EXPECT_EQ(blocks[1], blocks[0]);
}

}  // namespace
