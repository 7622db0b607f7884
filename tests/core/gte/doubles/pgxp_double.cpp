/*
 * Stands in for the precision layer when the GTE tests are linked, with functions of the same
 * names and C linkage. A test fills in switches and answers in the shared pgxp record, runs GTE
 * commands that call in here, then reads back counts and last arguments. Replacing the record
 * through reset() clears both halves, so answers must be set after it. The later group of
 * functions returns fixed values and does not touch the record.
 */
#include "gte_doubles.h"
#include "widescreen/pgxp_cpu.h"
#include "widescreen/pgxp_gpu.h"
#include "widescreen/widescreen_test_seams.h"

namespace gtedouble {
Pgxp pgxp;
}
using gtedouble::pgxp;

extern "C" {
// These queries return the fields as the test set them and leave no count.
int pgxp_active(void) { return pgxp.active; }
int pgxp_preserve_projection(void) { return pgxp.preserve_projection; }
int pgxp_projection_tracking(void) { return pgxp.projection_tracking; }
int pgxp_position_fallback(void) { return pgxp.position_fallback; }
int pgxp_culling(void) { return pgxp.culling; }
// Ignores the request; a test switches the layer on through pgxp.active instead.
int pgxp_set_enabled(int) { return 0; }

void pgxp_invalidate_all(void) { ++pgxp.invalidate_all; }
// Each of these four returns its own running total, not a nesting depth: begin, end, begin gives
// 1, 1, 2.
int pgxp_suppress_begin(void) { return ++pgxp.suppress_begin; }
int pgxp_suppress_end(void) { return ++pgxp.suppress_end; }
int pgxp_checkpoint_begin(void) { return ++pgxp.checkpoint_begin; }
int pgxp_checkpoint_rollback(void) { return ++pgxp.checkpoint_rollback; }

// Only the latest push is kept: three pushes leave the count at 3 and the third one's arguments. z
// is sign-extended, and raw keeps its bits, so 0xFFFFFFFF reads back as -1.
void pgxp_gte_push_sxy(s32 x, s32 y, s16 z, u32 raw) {
    ++pgxp.push_sxy;
    pgxp.last_push[0] = x;
    pgxp.last_push[1] = y;
    pgxp.last_push[2] = z;
    pgxp.last_push[3] = static_cast<s32>(raw);
}
void pgxp_gte_reg_written(u32, u32) { ++pgxp.reg_written; }
void pgxp_gte_set_projection(const PGXPProjection *p) {
    ++pgxp.set_projection;
    // Copied by value, so the test can read it after the caller's structure is gone; p must not be
    // null.
    pgxp.last_projection = *p;
}
// The index guard matches the three stored entries. The unnamed arguments are ignored, so any
// screen word is accepted, and on failure x and y stay unwritten.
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
    // The ratio is recorded before the answer is decided, so a test can check it even when the
    // projection is declined.
    pgxp.last_ratio_num = xnum;
    pgxp.last_ratio_den = xden;
    if (!pgxp.project_ok) return 0;
    *x = pgxp.project_x;
    *y = pgxp.project_y;
    return 1;
}
int pgxp_ppp_accept(s32, s32, u32) { return pgxp.ppp_accept; }
void pgxp_gte_mvmva(const PGXPMvmvaInput *r) {
    ++pgxp.mvmva;
    pgxp.last_mvmva = *r;
}
void pgxp_gte_op_end(u32) { ++pgxp.op_end; }
void pgxp_store_gte_reg(u32, u32) { ++pgxp.store_gte_reg; }
int pgxp_load_precise_word(u32, u32, s32 *, s32 *, u16 *) { return 0; }

// The rest of the PGXP interface, inert, so that nothing of the real layer is linked.
s32 g_pgxp_active = 0;
// Stays 0 whatever pgxp.active says, as does g_pgxp_active; only pgxp_active() follows the record.
int pgxp_enabled(void) { return 0; }
int pgxp_set_cpu_mode(int) { return 0; }
int pgxp_cpu_mode(void) { return 0; }
int pgxp_set_projection_tracking(int) { return 0; }
void pgxp_set_tolerance(float) {}
float pgxp_tolerance(void) { return 0.5f; }
int pgxp_set_position_fallback(int) { return 0; }
int pgxp_set_preserve_projection(int) { return 0; }
int pgxp_set_culling(int) { return 0; }
void pgxp_invalidate_word(u32) {}
int pgxp_mod_request(int, int, int) { return 0; }
int pgxp_mod_requested(int *, int *) { return 0; }
int pgxp_mod_request_take(int *, int *) { return 0; }
void psx_pgxp_session_reset(void) {}
// Hands the caller's structure back unwritten, so its contents are whatever the caller put there.
PGXPSessionChoice *psx_pgxp_session_arm(PGXPSessionChoice *out, const PGXPSessionRequest *, PGXPSessionReport *) {
    return out;
}
int pgxp_capture_word_shadow(u32, u32, PGXPWordShadow *) { return 0; }
int pgxp_restore_word_shadow(u32, u32, const PGXPWordShadow *) { return 0; }
int pgxp_restore_relocated_word_shadow(u32, u32, const PGXPWordShadow *) { return 0; }
const char *pgxp_stat_key(int) { return ""; }
void pgxp_get_stats(void *) {}
// Reports no records and leaves both output arguments unset, so a caller must look at the count
// before using them.
u64 pgxp_store_ring(PGXPStoreRecord **, u32 *) { return 0; }
u64 pgxp_word_miss_ring(PGXPWordMiss **, u32 *) { return 0; }
void pgxp_set_trace_sources(const u32 *, const u32 *) {}
int pgxp_get_gte_sxy(u32, s32 *, s32 *) { return 0; }
int pgxp_get_gte_projection(u32, u32, PGXPProjection *) { return 0; }
int pgxp_store_flagged_gte_sxy(u32, u32, u32, u32) { return 0; }
int pgxp_load_projection(u32, u32, PGXPProjection *) { return 0; }
int pgxp_debug_shadow(int, u32, int *, u32 *, int *, s32 *, s32 *, s16 *) { return 0; }
void pgxp_test_seed_gte_sxy(u32, u32, s32, s32, s16, int) {}
void pgxp_test_get_gte_sxy(u32, u32 *, s32 *, s32 *, s16 *, bool *) {}
u32 pgxp_test_generation(void) { return 1; }
void pgxp_test_set_generation(u32) {}
int pgxp_test_suppress_depth(void) { return 0; }
int pgxp_test_active(void) { return 0; }
void pgxp_test_limit_undo_log(u64) {}
void psx_pgxp_alu(CPUState *, u32, u32, u32, u32) {}
void psx_pgxp_load(CPUState *, u32, u32, u32) {}
void psx_pgxp_store(CPUState *, u32, u32, u32) {}
void psx_pgxp_cop2(CPUState *, u32, u32, u32) {}
void psx_pgxp_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
// Reports failure yet still fills in the plain position in 16.16 fixed point: ix = 8 gives 524288
// and ix = -3 gives -196608. Each output pointer may be null.
int pgxp_get_precise_vertex(u32, u32, int ix, int iy, s32 *x, s32 *y, u16 *z) {
    if (x) *x = ix * 65536;
    if (y) *y = iy * 65536;
    if (z) *z = 0;
    return 0;
}
int pgxp_probe_precise_vertex(u32, u32, int, int) { return 0; }
void pgxp_note_rect_bypass(int) {}
void pgxp_note_triangle(int) {}
void pgxp_note_triangle_detail(const PGXPTriangleDetail *) {}
u64 pgxp_tri_ring(PGXPTriangleDetail **, u32 *) { return 0; }
}
