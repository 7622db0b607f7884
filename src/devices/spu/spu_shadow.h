// The SPU shadow mix: an optional floating-point rendering of the voices beside the
// canonical 16-bit mix, with cubic interpolation and no intermediate clamping. A verifier
// compares the two all the time; only while it approves the shadow does the shadow replace
// the frames on their way to the output ring, and it falls back to the canonical mix by
// itself when the two drift apart. The guest never sees it: SPU state, sound RAM, snapshots
// and digests come from the canonical mix alone, and nothing here is saved.
#pragma once
#include "util/types.h"

// What the mixer records of one voice slot for one sample.
struct SpuShadowVoiceTap {
    s16 s0, s1, s2, s3;  // block samples at sample_idx - 1 (>= 0), +0, +1 (<= 27), +2 (<= 27)
    float t;             // pitch counter as a fraction of a sample
    u16 env;             // envelope level used for this sample
    s16 vol_l, vol_r;    // current volumes >> 1
    u8 valid;            // the voice produced this sample
    u8 unused;
};
static_assert(sizeof(SpuShadowVoiceTap) == 20);

enum : u32 {
    SPU_SHADOW_TAP_VOICES = 48u,
    SPU_SHADOW_TAP_FRAMES = 2048u,
    SPU_SHADOW_HISTORY = 1024u,
    SPU_SHADOW_REASON_BYTES = 160u,
};

// One sample of the current mixer batch.
struct SpuShadowTap {
    SpuShadowVoiceTap v[SPU_SHADOW_TAP_VOICES];
    s16 main_l, main_r;  // current main volumes >> 1
    u32 spu_on;          // SPUCNT bit 15
};

struct SpuShadowVerifier {
    float canon_env[2];
    float shadow_env[2];
    float canon_hist[SPU_SHADOW_HISTORY][2];
    float shadow_hist[SPU_SHADOW_HISTORY][2];
    u32 hist_fill;
    u32 decim;
    u32 miss_run;
    float gain;
    u8 calibrated;
    float ratio_samples[3];
    u32 ratio_count;
    u8 approved;
    u32 required_good;
    u32 good_run;
    u64 degradations;
    char reason[SPU_SHADOW_REASON_BYTES];
    float last_corr;
    float last_ratio;
};

struct SpuShadowInfo {
    u32 active;
    u32 approved;
    u64 degradations;
    float correlation;
    float level_ratio;
    float gain;
    char reason[SPU_SHADOW_REASON_BYTES];
    u8 unused[4];
};
static_assert(sizeof(SpuShadowInfo) == 192);

extern "C" {
// Configured switch (start-up passes the audio configuration's setting). The effective
// switch is evaluated again at the next query.
void spu_shadow_set_enabled(int on);
// Effective switch: PSX_AUDIO_SHADOW when set (on when it starts with O, T, Y, o, t, y or
// 1), else the configured switch. Cached until the next spu_shadow_set_enabled.
int spu_shadow_enabled(void);
// Verifier and info reset, called by spu_init.
void spu_shadow_reset(void);
void shadow_verifier_init(SpuShadowVerifier *v);
// The tap of the current mixer batch and the frames recorded in it.
SpuShadowTap *spu_shadow_tap_buffer(void);
u32 spu_shadow_tap_count(void);
// Called once per mixer batch with the canonical block (n interleaved stereo frames); once
// the shadow is approved it replaces the frames.
void spu_shadow_process(s16 *block, int n);
// One frame of both mixes, as fractions of full scale.
void shadow_verifier_judge(SpuShadowVerifier *v, float canon_l, float canon_r, float shadow_l, float shadow_r);
// Copies the shadow's state for diagnostics; null does nothing.
void spu_shadow_get_info(SpuShadowInfo *out);
}
