// What the GTE asks of the precision (PGXP) shadows and the widescreen layer: precise
// projection, the shadowed screen coordinates and their checkpoints, the precise NCLIP rescue and
// the native-4:3 fallback. A table the GTE owns and the widescreen layer fills as the program
// loads (widescreen/ws_machine_hooks.cpp, pulled into every program by the link). Unarmed,
// every entry answers as PGXP and widescreen off.
#pragma once
#include "util/types.h"

extern "C" {

// A PGXP projection record: x, y, z and w of a projected vertex.
struct PGXPProjection {
    float x, y, z, w;
};

// One MVMVA as the GTE computed it, for the shadows.
struct PGXPMvmvaInput {
    u32 matrix;       // 0 rotation, 1 light, 2 colour, 3 the undefined matrix
    u32 vector;       // 0-2 V0-V2, 3 the IR vector
    u32 translation;  // 0 TR, 1 BK, 2 FC, 3 none
    s32 shift;        // 12 or 0
    s16 m11, m12, m13, m21, m22, m23, m31, m32, m33;
    s16 vx, vy, vz;
    s64 tx, ty, tz;  // value x 4096
    s32 mac1, mac2, mac3;
    s32 ir1, ir2, ir3;
    u32 flag;
};

// widescreen/pgxp.h says what each PGXP entry does.
struct GtePgxpHooks {
    // ---- switches ----
    int (*set_enabled)(int on);
    int (*active)(void);
    int (*projection_tracking)(void);
    int (*position_fallback)(void);
    int (*preserve_projection)(void);
    int (*culling)(void);
    // ---- lifecycle, suppression and checkpoints ----
    void (*invalidate_all)(void);
    int (*suppress_begin)(void);
    int (*suppress_end)(void);
    int (*checkpoint_begin)(void);
    int (*checkpoint_rollback)(void);
    // ---- GTE side ----
    void (*push_sxy)(s32 x, s32 y, s16 z, u32 sxy_word);
    void (*set_projection)(const PGXPProjection *p);
    int (*project_precise)(s64 mac1, s64 mac2, s64 mac3, int shift, int ir1, int ir2, int sz3, u32 h, int ofx,
                           int ofy, s64 ws_num, s64 ws_den, s32 *x, s32 *y);
    int (*ppp_accept)(s32 x, s32 y, u32 sxy_word);
    int (*nclip_precise)(const u32 sxy_words[3], s64 *out);
    void (*note_nclip)(int disagree, int corrected);
    void (*mvmva)(const PGXPMvmvaInput *in);
    void (*op_end)(u32 command);
    void (*reg_written)(u32 reg, u32 value);
    int (*get_sxy_checked)(u32 i, u32 word, int check, s32 *x, s32 *y);
    // ---- memory side ----
    void (*store_gte_reg)(u32 address, u32 reg);
    int (*load_precise_word)(u32 address, u32 word, s32 *x, s32 *y, u16 *z);
    // ---- widescreen ----
    // 1 when presentation falls back to native 4:3 this frame.
    int (*ws_present_native_43)(void);
    // The native-wide precise NCLIP rescue applies now.
    int (*ws_precise_nclip_enabled)(void);
    // Re-derives the PGXP enable state from its consumers.
    u64 (*ws_rederive_enable)(void);
    // Counts perspective-transformed vertices of the current frame.
    void (*ws_note_project)(u32 vertices);
};

// The table in force (never holds a null entry).
extern GtePgxpHooks g_gte_pgxp;
// 1 while any entry of the table is not its PGXP-off answer. The GTE tests it once before the
// entries it consults per vertex, per command and per register write, so an unarmed table
// costs those paths one predictable branch instead of a call per entry.
extern u8 g_gte_pgxp_armed;
// Copies the table in (the armed table fills every entry; a null entry keeps the off answer)
// and sets g_gte_pgxp_armed to match it; null returns to PGXP off.
void gte_set_pgxp_hooks(const GtePgxpHooks *hooks);

}  // extern "C"
