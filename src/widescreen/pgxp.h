// PGXP: precision shadows of guest words, registers and GTE results.
//
// Beside every guest word that may hold a projected vertex (memory, scratchpad, GPRs, HI/LO,
// GTE registers) a PGXPValue remembers the 16.16 screen position and depth the GTE produced.
// The CPU hooks (pgxp_cpu.h) carry shadows as values move, the GTE hooks make them, and the
// GPU looks the precise vertex of a packet word up by the guest address it came from
// (pgxp_gpu.h). Everything runs on the emulation thread and nothing is locked.
#pragma once
#include "core/cpu/cpu_precision_hooks.h"  // g_pgxp_active
#include "core/gte/gte_pgxp_hooks.h"  // PGXPProjection, PGXPMvmvaInput
#include "util/types.h"

extern "C" {

// A precise projected vertex as native-wide reprojection uses it (four floats, kept as given):
// PGXPProjection.

// Shadow flags.
enum : u16 {
    PGXP_X_VALID = 1,
    PGXP_Y_VALID = 2,
    PGXP_Z_VALID = 4,
    PGXP_PROJECTION = 8,
    PGXP_X_ROUNDED = 16,
    PGXP_Y_ROUNDED = 32,
};

// The shadow of one 32-bit guest word; live only while generation equals the current one.
struct PGXPValue {
    s32 x;  // 16.16 precise low half (screen x)
    s32 y;  // 16.16 precise high half (screen y)
    s16 z;  // the GTE's SZ of the vertex, 0 for none
    u16 flags;
    u32 raw;  // the guest word the shadow was made for
    u32 generation;
    PGXPProjection projection;
};
static_assert(sizeof(PGXPValue) == 36);

// The exact value of a whole register in CPU mode.
struct PGXPScalar {
    double value;
    u32 raw;
    u32 generation;
};

// Counters, in this order (pgxp_get_stats copies all 27).
enum : int {
    PGXP_STAT_LOOKUPS,
    PGXP_STAT_DATAFLOW_HIT,
    PGXP_STAT_FALLBACK_HIT,
    PGXP_STAT_NATIVE,
    PGXP_STAT_VALUE_MISMATCH,
    PGXP_STAT_TRUNC_REJECT,
    PGXP_STAT_TOLERANCE_REJECT,
    PGXP_STAT_DEPTH_ONLY,
    PGXP_STAT_W_VALID,
    PGXP_STAT_PRODUCED,
    PGXP_STAT_SWC2_STORES,
    PGXP_STAT_PPP_PRODUCED,
    PGXP_STAT_PPP_WINDOW_FALLBACK,
    PGXP_STAT_TRI_PRECISE,
    PGXP_STAT_TRI_MIXED,
    PGXP_STAT_TRI_NATIVE,
    PGXP_STAT_RECT_BYPASS,
    PGXP_STAT_RECT_PARTIAL,
    PGXP_STAT_NCLIP_PRECISE,
    PGXP_STAT_NCLIP_DISAGREE,
    PGXP_STAT_NCLIP_CORRECTED,
    PGXP_STAT_WORD_LOOKUPS,
    PGXP_STAT_WORD_HIT,
    PGXP_STAT_WORD_UNTRACKED,
    PGXP_STAT_WORD_MISMATCH,
    PGXP_STAT_WORD_PARTIAL,
    PGXP_STAT_WORD_NO_Z,
    PGXP_STAT_COUNT
};
struct PGXPStats {
    u64 v[PGXP_STAT_COUNT];
};
// The key of counter i ("lookups", ...; the word counters repeat their short names).
const char *pgxp_stat_key(int i);

// One logged store (the store ring).
struct PGXPStoreRecord {
    u64 seq;
    u32 frame;
    u32 pc;
    u32 address;
    u32 value;
    u8 op;  // 0x2B whole word, 0x29 SH, 0x3A SWC2
    u8 reg;
    u8 src_live;
    u8 pad;
    u16 src_flags;
    u16 dst_flags;
    s32 x;
    s32 y;
};

// A whole-word lookup that failed (the miss ring). reason: 1 untracked, 2 mismatch, 3 partial,
// 4 no depth.
struct PGXPWordMiss {
    u64 seq;
    u32 address;
    u32 packet;
    u32 shadow;
    u8 flags;
    u8 live;
    u8 reason;
};

// A saved copy of one memory word's shadow.
struct PGXPWordShadow {
    u32 address;
    u32 raw;
    u32 generation;
    u32 live;
    s32 x;
    s32 y;
    s16 z;
    u16 flags;
    PGXPProjection projection;
};

// What start-up asks of a session, what it gets, and what it reports.
struct PGXPSessionRequest {
    int geometry_correction;
    int perspective_texturing;
    int cpu_mode;
    float tolerance;
    int position_fallback;
    int tolerance_set;
    int position_fallback_set;
    int preserve_projection;
    int mod_only;
    int netplay;
};
struct PGXPSessionChoice {
    int geometry;
    int perspective;
    int cpu_tracking;
    int culling;
};
struct PGXPSessionReport {
    s32 geometry_setting;
    s32 perspective_setting;
    s32 cpu_mode_setting;
    s32 env_geometry;
    s32 env_perspective;
    s32 env_cpu_mode;
    s32 env_culling;
    s32 mod_request;
    s32 mod_cpu;
    s32 mod_culling;
    s32 mod_only;
    s32 netplay;
};

// What MVMVA computed, for the precise side of the same product: PGXPMvmvaInput.

// ---- Settings and lifecycle ----
// g_pgxp_active (core/cpu/cpu_precision_hooks.h), 1 while PGXP is enabled and no suppression
// scope is open, is the word the CPU and the bus test; the layer sets it.
int pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
int pgxp_set_projection_tracking(int on);
int pgxp_projection_tracking(void);
void pgxp_set_tolerance(float t);
float pgxp_tolerance(void);
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
int pgxp_set_culling(int on);
int pgxp_culling(void);

void pgxp_invalidate_all(void);
void pgxp_invalidate_word(u32 address);
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);

int pgxp_mod_request(int want, int cpu, int cull);
int pgxp_mod_requested(int *cpu, int *cull);
int pgxp_mod_request_take(int *cpu, int *cull);
void psx_pgxp_session_reset(void);
PGXPSessionChoice *psx_pgxp_session_arm(PGXPSessionChoice *out, const PGXPSessionRequest *in,
                                        PGXPSessionReport *report);

// ---- Checkpoints (render passes) ----
int pgxp_checkpoint_begin(void);
int pgxp_checkpoint_rollback(void);

// ---- Word shadows ----
int pgxp_capture_word_shadow(u32 address, u32 raw, PGXPWordShadow *out);
int pgxp_restore_word_shadow(u32 address, u32 raw, const PGXPWordShadow *s);
int pgxp_restore_relocated_word_shadow(u32 address, u32 raw, const PGXPWordShadow *s);

// ---- Statistics and rings ----
void pgxp_get_stats(void *dst);
void pgxp_note_nclip(int disagree, int corrected);
u64 pgxp_store_ring(PGXPStoreRecord **ring, u32 *capacity);
u64 pgxp_word_miss_ring(PGXPWordMiss **ring, u32 *capacity);
void pgxp_set_trace_sources(const u32 *pc, const u32 *frame);

// ---- GTE side ----
void pgxp_gte_push_sxy(s32 x, s32 y, s16 z, u32 sxy_word);
void pgxp_gte_set_projection(const PGXPProjection *p);
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, int ir1, int ir2, int sz3, u32 h, int ofx,
                         int ofy, s64 ws_num, s64 ws_den, s32 *x, s32 *y);
int pgxp_ppp_accept(s32 x, s32 y, u32 sxy_word);
int pgxp_gte_nclip_precise(const u32 sxy_words[3], s64 *out);
void pgxp_gte_mvmva(const PGXPMvmvaInput *in);
void pgxp_gte_op_end(u32 command);
void pgxp_gte_reg_written(u32 reg, u32 value);
int pgxp_get_gte_sxy(u32 i, s32 *x, s32 *y);
int pgxp_get_gte_sxy_checked(u32 i, u32 word, int check, s32 *x, s32 *y);
int pgxp_get_gte_projection(u32 i, u32 word, PGXPProjection *out);

// ---- Memory side ----
void pgxp_store_gte_reg(u32 address, u32 reg);
int pgxp_store_flagged_gte_sxy(u32 address, u32 reg, u32 reg_word, u32 stored_word);
int pgxp_load_projection(u32 address, u32 word, PGXPProjection *out);
int pgxp_load_precise_word(u32 address, u32 word, s32 *x, s32 *y, u16 *z);

// ---- Diagnostics ----
int pgxp_debug_shadow(int space, u32 key, int *live, u32 *raw, int *flags, s32 *x, s32 *y, s16 *z);

// ---- Test hooks ----
void pgxp_test_seed_gte_sxy(u32 i, u32 raw, s32 x, s32 y, s16 z, int live);
void pgxp_test_get_gte_sxy(u32 i, u32 *raw, s32 *x, s32 *y, s16 *z, bool *valid);
u32 pgxp_test_generation(void);
void pgxp_test_set_generation(u32 g);
int pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
}
