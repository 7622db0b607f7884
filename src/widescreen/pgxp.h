// PGXP: precision shadows of guest words, registers and GTE results.
#pragma once
#include "core/util/types.h"

extern "C" {
void pgxp_invalidate_word(u32 phys);

// A precise projected vertex as the renderer reprojects it (four floats).
struct PgxpProjection {
    float x, y, z, w;
};

// What MVMVA computed, for the shadow side of the same product.
struct PgxpMvmvaRecord {
    s32 mx, v, cv, shift;
    s16 matrix[9];
    s16 vector[3];
    s64 translation[3];  // value x 4096
    s32 mac[3];
    s32 ir[3];
    u32 flag;
};

// Switches that RTPS and NCLIP read.
int pgxp_active(void);
int pgxp_preserve_projection(void);
int pgxp_projection_tracking(void);
int pgxp_position_fallback(void);
int pgxp_culling(void);
void pgxp_set_enabled(int on);
void pgxp_set_projection_tracking(int on);

void pgxp_invalidate_all(void);
int pgxp_suppress_begin(void);
void pgxp_suppress_end(void);
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);

void pgxp_gte_push_sxy(s32 x, s32 y, s32 z, u32 raw);
void pgxp_gte_reg_written(u32 n, u32 value);
void pgxp_gte_set_projection(const PgxpProjection *projection);
int pgxp_get_gte_sxy_checked(u32 i, u32 raw, int require_match, s32 *x, s32 *y);
int pgxp_gte_nclip_precise(const u32 sxy[3], s64 *product);
void pgxp_note_nclip(int used, int culling);
int pgxp_project_precise(s64 mac1, s64 mac2, s64 mac3, int shift, int ir1, int ir2, int sz3, u32 h, s32 ofx,
                         s32 ofy, s64 xnum, s64 xden, s32 *x, s32 *y);
int pgxp_ppp_accept(s32 x, s32 y, u32 sxy);
void pgxp_gte_mvmva(const PgxpMvmvaRecord *record);
void pgxp_gte_op_end(u32 opcode);
void pgxp_store_gte_reg(u32 address, u32 n);
int pgxp_load_precise_word(u32 address, u32 raw, s32 *x, s32 *y, u16 *flags);
// The projection record of a packet's vertex word; 1 when one is kept for exactly that word.
int pgxp_load_projection(u32 address, u32 word, PgxpProjection *out);
}
