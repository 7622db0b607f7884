// The shadow mix and its verifier. The mixer records, per sample, what the voices played
// (the tap); this file renders the same voices in floating point from it, compares the result
// with the canonical block through envelope followers over 65,536-frame windows, and hands
// the shadow frames to the output only while the comparison keeps approving them.
#include "devices/spu/spu_shadow.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "devices/spu/spu_internal.h"
#include "platform/env.h"

namespace {

// Each frame closes 0.75% of the gap between an envelope and the new absolute sample, a time
// constant of about 133 frames.
constexpr float kFollow = 0.0075f;
// One history entry is stored per 64 frames, so a full history of 1,024 entries spans 65,536
// frames.
constexpr u32 kDecimation = 64;
constexpr float kSilence = 0.002f;
constexpr u32 kLagFirst = 56;  // canonical entries 56..1023 against shadow entries shifted back
// Must stay below kLagFirst: the shadow index starts at kLagFirst - lag, here 2 at the least, and
// would otherwise run below 0.
constexpr u32 kLagMax = 54;
constexpr u32 kMaxRequired = 16;

s32 s_cfg = 0;
// -1 means undecided; spu_shadow_enabled settles it at the next query.
s32 s_enabled = -1;

SpuShadowTap s_shadow_tap[SPU_SHADOW_TAP_FRAMES];
u32 s_shadow_tap_frame = 0;
u32 s_shadow_tap_on = 0;

float s_shadow_l[SPU_SHADOW_TAP_FRAMES];
float s_shadow_r[SPU_SHADOW_TAP_FRAMES];

SpuShadowVerifier s_verifier;
SpuShadowInfo s_info;

// Catmull-Rom through four samples at fraction t between the middle two.
inline float cubic(float p0, float p1, float p2, float p3, float t) {
    // The polynomial gives p1 at t = 0 and p2 at t = 1, so neighbouring segments meet without a
    // jump.
    const float c1 = 0.5f * (p2 - p0);
    const float c2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
    const float c3 = 1.5f * p1 - 0.5f * p0 - 1.5f * p2 + 0.5f * p3;
    return p1 + t * (c1 + t * (c2 + t * c3));
}

void render_frame(const SpuShadowTap &tap, float gain, float *out_l, float *out_r) {
    if (!tap.spu_on) {
        *out_l = 0.0f;
        *out_r = 0.0f;
        return;
    }
    // Samples and envelopes are full 16-bit values, but the tap's volumes are on register scale,
    // where 0x4000 is unity; hence the two factors.
    constexpr float k15 = 1.0f / 32768.0f, k14 = 1.0f / 16384.0f;
    float l = 0.0f, r = 0.0f;
    for (const SpuShadowVoiceTap &e : tap.v) {
        if (!e.valid) continue;
        const float a = cubic(e.s0 * k15, e.s1 * k15, e.s2 * k15, e.s3 * k15, e.t) * (e.env * k15);
        l += a * (e.vol_l * k14);
        r += a * (e.vol_r * k14);
    }
    *out_l = l * (tap.main_l * k14) * gain;
    *out_r = r * (tap.main_r * k14) * gain;
}

// Pearson correlation of one side between canonical entries kLagFirst.. and shadow entries
// shifted back by lag; false when either side is flat.
bool side_correlation(const SpuShadowVerifier &v, u32 side, u32 lag, double *out) {
    // 968 entries are compared at each lag, so the correlations for different lags rest on equally
    // long runs.
    constexpr u32 n = SPU_SHADOW_HISTORY - kLagFirst;
    double mc = 0.0, ms = 0.0;
    for (u32 i = 0; i < n; ++i) {
        mc += v.canon_hist[kLagFirst + i][side];
        ms += v.shadow_hist[kLagFirst - lag + i][side];
    }
    mc /= n;
    ms /= n;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (u32 i = 0; i < n; ++i) {
        const double x = v.canon_hist[kLagFirst + i][side] - mc;
        const double y = v.shadow_hist[kLagFirst - lag + i][side] - ms;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }
    // Written as negated tests so that a NaN is rejected too.
    if (!(sxx > 1e-12) || !(syy > 1e-12)) return false;
    *out = sxy / std::sqrt(sxx * syy);
    return true;
}

// Withdraws approval and makes it harder to win back: the good windows required go 1, 2, 4, 8 and
// then stay at 16. The calibrated gain is kept.
void degrade(SpuShadowVerifier *v, float k, float r) {
    std::snprintf(v->reason, sizeof v->reason,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)",
                  static_cast<double>(k), static_cast<double>(r));
    v->approved = 0;
    v->good_run = 0;
    v->miss_run = 0;
    v->required_good = v->required_good * 2 < kMaxRequired ? v->required_good * 2 : kMaxRequired;
    ++v->degradations;
}

void evaluate_window(SpuShadowVerifier *v) {
    constexpr u32 n = SPU_SHADOW_HISTORY;
    double mc[2] = {0.0, 0.0}, ms[2] = {0.0, 0.0};
    for (u32 i = 0; i < n; ++i)
        for (u32 s = 0; s < 2; ++s) {
            mc[s] += v->canon_hist[i][s];
            ms[s] += v->shadow_hist[i][s];
        }
    for (u32 s = 0; s < 2; ++s) {
        mc[s] /= n;
        ms[s] /= n;
    }
    const double level = (mc[0] + mc[1]) / 2.0;
    if (level < kSilence) return;  // silence says nothing about the shadow
    const float r = static_cast<float>(((ms[0] + ms[1]) / 2.0) / level);

    double dev = 0.0;
    for (u32 i = 0; i < n; ++i)
        for (u32 s = 0; s < 2; ++s) {
            const double d = v->canon_hist[i][s] - mc[s];
            dev += d * d;
        }
    float k;
    // dev sums both sides, so this asks whether the two canonical envelopes together hardly move.
    if (dev / n <= 1e-10) {
        k = 1.0f;  // a flat canonical envelope: nothing to correlate, the level decides
    } else {
        bool any = false;
        double best = 0.0;
        // Lag counts history entries, so each step of 2 shifts the shadow by 128 frames. The best
        // average over the sides that can be correlated wins, which tolerates a canonical mix
        // running late.
        for (u32 lag = 0; lag <= kLagMax; lag += 2) {
            double sum = 0.0;
            int sides = 0;
            for (u32 s = 0; s < 2; ++s) {
                double c;
                if (side_correlation(*v, s, lag, &c)) {
                    sum += c;
                    ++sides;
                }
            }
            if (!sides) continue;
            const double value = sum / sides;
            if (!any || value > best) best = value;
            any = true;
        }
        // The canonical envelope moves but no lag gave a usable side, for instance because the
        // shadow is flat. Zero makes the window fail.
        k = any ? static_cast<float>(best) : 0.0f;
    }
    v->last_corr = k;
    v->last_ratio = r;

    // Calibration: a shadow of the right shape at a steady wrong level gets its gain once.
    if (!v->calibrated && k >= 0.7f && r >= 0.2f && r <= 5.0f && (r < 0.85f || r > 1.15f) && v->ratio_count <= 5) {
        const u32 c = v->ratio_count;
        // Samples 3 to 5 overwrite 0 to 2, so the steadiness test looks at the latest three.
        // Ratios of 2.0, 2.1 and 1.9 have mean 2.0 and stay within 10% of it, so a gain of 1
        // becomes 0.5.
        v->ratio_samples[c < 3 ? c : c - 3] = r;
        ++v->ratio_count;
        if (v->ratio_count >= 3) {
            const float m = (v->ratio_samples[0] + v->ratio_samples[1] + v->ratio_samples[2]) / 3.0f;
            bool steady = true;
            for (float x : v->ratio_samples) steady = steady && std::fabs(x / m - 1.0f) < 0.1f;
            if (steady) {
                float g = v->gain / m;
                v->gain = g < 0.25f ? 0.25f : (g > 4.0f ? 4.0f : g);
                v->calibrated = 1;
                v->miss_run = 0;
            }
        }
        // A window spent on calibration counts neither for nor against approval.
        return;
    }

    const bool good = r >= 0.55f && r <= 1.6f && k >= 0.5f;
    if (v->approved) {
        if (good) {
            // A good window takes back one miss instead of clearing them all. Miss, miss, good,
            // miss, miss counts 1, 2, 1, 2, 3 and ends in degradation.
            if (v->miss_run > 0) --v->miss_run;
        } else if (++v->miss_run >= 3) {
            degrade(v, k, r);
        }
    } else if (good) {
        if (++v->good_run >= v->required_good) {
            v->approved = 1;
            v->miss_run = 0;
        }
    } else {
        // Before approval the good windows must follow one another, so a single bad one starts the
        // count again.
        v->good_run = 0;
    }
}

}  // namespace

namespace spu_internal {

SpuShadowTap *shadow_tap_begin(u32 frames, bool on) {
    s_shadow_tap_on = on ? 1u : 0u;
    s_shadow_tap_frame = 0;
    if (!on) return nullptr;
    if (frames > SPU_SHADOW_TAP_FRAMES) frames = SPU_SHADOW_TAP_FRAMES;
    // Cleared entries have spu_on and valid at 0, so whatever the mixer does not fill in renders
    // as silence.
    std::memset(s_shadow_tap, 0, frames * sizeof(SpuShadowTap));
    return s_shadow_tap;
}

void shadow_tap_set_count(u32 frames) {
    s_shadow_tap_frame = frames < SPU_SHADOW_TAP_FRAMES ? frames : SPU_SHADOW_TAP_FRAMES;
}

}  // namespace spu_internal

extern "C" {

void spu_shadow_set_enabled(int on) {
    s_cfg = on != 0 ? 1 : 0;
    // Drops the cached answer, so the next query reads the environment again. If the variable is
    // set there, it overrides s_cfg.
    s_enabled = -1;
}

int spu_shadow_enabled(void) {
    if (s_enabled < 0) {
        const char *e = platform_env_get("PSX_AUDIO_SHADOW");
        if (e)
            s_enabled = (e[0] != '\0' && std::strchr("OTYoty1", e[0])) ? 1 : 0;
        else
            s_enabled = s_cfg;
    }
    return s_enabled;
}

void shadow_verifier_init(SpuShadowVerifier *v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->gain = 1.0f;
    v->required_good = 1;
}

void spu_shadow_reset(void) {
    shadow_verifier_init(&s_verifier);
    std::memset(&s_info, 0, sizeof s_info);
    s_info.active = static_cast<u32>(spu_shadow_enabled());
    s_info.gain = 1.0f;
    s_shadow_tap_frame = 0;
    s_shadow_tap_on = 0;
}

SpuShadowTap *spu_shadow_tap_buffer(void) { return s_shadow_tap; }
u32 spu_shadow_tap_count(void) { return s_shadow_tap_frame; }

void shadow_verifier_judge(SpuShadowVerifier *v, float canon_l, float canon_r, float shadow_l, float shadow_r) {
    v->canon_env[0] += (std::fabs(canon_l) - v->canon_env[0]) * kFollow;
    v->canon_env[1] += (std::fabs(canon_r) - v->canon_env[1]) * kFollow;
    v->shadow_env[0] += (std::fabs(shadow_l) - v->shadow_env[0]) * kFollow;
    v->shadow_env[1] += (std::fabs(shadow_r) - v->shadow_env[1]) * kFollow;
    if (++v->decim < kDecimation) return;
    v->decim = 0;
    // hist_fill returns to 0 after each full window, so windows do not overlap and each entry is
    // judged once.
    const u32 i = v->hist_fill < SPU_SHADOW_HISTORY ? v->hist_fill : 0;
    v->canon_hist[i][0] = v->canon_env[0];
    v->canon_hist[i][1] = v->canon_env[1];
    v->shadow_hist[i][0] = v->shadow_env[0];
    v->shadow_hist[i][1] = v->shadow_env[1];
    v->hist_fill = i + 1;
    if (v->hist_fill < SPU_SHADOW_HISTORY) return;
    v->hist_fill = 0;
    evaluate_window(v);
}

void spu_shadow_process(s16 *block, int n) {
    if (n < 1 || !block || !spu_shadow_enabled() || !s_shadow_tap_on || s_shadow_tap_frame == 0) return;
    const u32 m = static_cast<u32>(n) < s_shadow_tap_frame ? static_cast<u32>(n) : s_shadow_tap_frame;
    SpuShadowVerifier &v = s_verifier;
    // The whole block is rendered with the gain held at its start; a gain calibrated while judging
    // it applies from the next block.
    for (u32 i = 0; i < m; ++i) render_frame(s_shadow_tap[i], v.gain, &s_shadow_l[i], &s_shadow_r[i]);

    const bool was_approved = v.approved != 0;
    constexpr float k15 = 1.0f / 32768.0f;
    // Judging reads the block before the shadow can overwrite it, so the comparison is still
    // against the canonical mix while the shadow is being heard.
    for (u32 i = 0; i < m; ++i)
        shadow_verifier_judge(&v, block[2 * i] * k15, block[2 * i + 1] * k15, s_shadow_l[i], s_shadow_r[i]);

    s_info.active = 1;
    s_info.approved = v.approved;
    s_info.degradations = v.degradations;
    s_info.correlation = v.last_corr;
    s_info.level_ratio = v.last_ratio;
    s_info.gain = v.gain;
    if (was_approved && !v.approved && v.reason[0]) {
        std::memcpy(s_info.reason, v.reason, sizeof s_info.reason);
        s_info.reason[sizeof s_info.reason - 1] = '\0';
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \u2014 %s\n", v.reason);
        v.reason[0] = '\0';
    }
    // The state after the last judged frame decides for the whole block: approval lost midway
    // leaves it canonical, approval won midway replaces all m frames.
    if (!v.approved) return;
    for (u32 i = 0; i < m; ++i) {
        const float f[2] = {s_shadow_l[i] * 32768.0f, s_shadow_r[i] * 32768.0f};
        for (u32 s = 0; s < 2; ++s) {
            // The limits keep the integer conversion in range. A NaN fails the first comparison
            // and becomes -32768.
            const float x = f[s] > -32768.0f ? (f[s] < 32767.0f ? f[s] : 32767.0f) : -32768.0f;
            block[2 * i + s] = static_cast<s16>(static_cast<s32>(x));
        }
    }
}

void spu_shadow_get_info(SpuShadowInfo *out) {
    if (out) *out = s_info;
}

}  // extern "C"
