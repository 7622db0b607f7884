/*
 * Stands in for the precision layer under the GTE tests, with C linkage so that the emulator code
 * links against it. All state sits in one global record: a test sets the switches and canned
 * results there, runs a command, then reads back the call counts and last arguments. Nothing here
 * resets that record, so counts add up until a test clears it.
 */
#include "gte_doubles.h"

namespace gtedouble {
Pgxp pgxp;
}
using gtedouble::pgxp;

extern "C" {
int pgxp_active(void) { return pgxp.active; }
int pgxp_preserve_projection(void) { return pgxp.preserve_projection; }
int pgxp_projection_tracking(void) { return pgxp.projection_tracking; }
int pgxp_position_fallback(void) { return pgxp.position_fallback; }
int pgxp_culling(void) { return pgxp.culling; }
void pgxp_set_enabled(int) {}

void pgxp_invalidate_all(void) { ++pgxp.invalidate_all; }
// Returns the running count, so the first call after a reset gives 1.
int pgxp_suppress_begin(void) { return ++pgxp.suppress_begin; }
void pgxp_suppress_end(void) { ++pgxp.suppress_end; }
void pgxp_checkpoint_begin(void) { ++pgxp.checkpoint_begin; }
void pgxp_checkpoint_rollback(void) { ++pgxp.checkpoint_rollback; }

void pgxp_gte_push_sxy(s32 x, s32 y, s32 z, u32 raw) {
    ++pgxp.push_sxy;
    pgxp.last_push[0] = x;
    pgxp.last_push[1] = y;
    pgxp.last_push[2] = z;
    pgxp.last_push[3] = static_cast<s32>(raw);
}
void pgxp_gte_reg_written(u32, u32) { ++pgxp.reg_written; }
void pgxp_gte_set_projection(const PgxpProjection *p) {
    ++pgxp.set_projection;
    pgxp.last_projection = *p;
}
// Only indices 0 to 2 exist. On refusal the outputs stay untouched, so the caller must check the
// result before using them.
int pgxp_get_gte_sxy_checked(u32 i, u32, int, s32 *x, s32 *y) {
    if (!pgxp.sxy_ok || i > 2) return 0;
    *x = pgxp.sxy_x[i];
    *y = pgxp.sxy_y[i];
    return 1;
}
int pgxp_gte_nclip_precise(const u32 *, s64 *product) {
    if (!pgxp.nclip_precise_ok) return 0;
    *product = pgxp.nclip_product;
    return 1;
}
void pgxp_note_nclip(int, int) { ++pgxp.note_nclip; }
int pgxp_project_precise(s64, s64, s64, int, int, int, int, u32, s32, s32, s64 xnum, s64 xden, s32 *x, s32 *y) {
    ++pgxp.project_precise;
    pgxp.last_ratio_num = xnum;
    pgxp.last_ratio_den = xden;
    // The call and its ratio are recorded before this refusal, so tests can inspect them either
    // way.
    if (!pgxp.project_ok) return 0;
    *x = pgxp.project_x;
    *y = pgxp.project_y;
    return 1;
}
int pgxp_ppp_accept(s32, s32, u32) { return pgxp.ppp_accept; }
void pgxp_gte_mvmva(const PgxpMvmvaRecord *r) {
    ++pgxp.mvmva;
    pgxp.last_mvmva = *r;
}
void pgxp_gte_op_end(u32) { ++pgxp.op_end; }
void pgxp_store_gte_reg(u32, u32) { ++pgxp.store_gte_reg; }
int pgxp_load_precise_word(u32, u32, s32 *, s32 *, u16 *) { return 0; }
}
