// Precision shadows are not built yet: every switch is off, no precise value exists and
// every notification is dropped.
#include "widescreen/pgxp.h"

extern "C" {
int pgxp_active(void) { return 0; }
int pgxp_preserve_projection(void) { return 0; }
int pgxp_projection_tracking(void) { return 0; }
int pgxp_position_fallback(void) { return 0; }
int pgxp_culling(void) { return 0; }
void pgxp_set_enabled(int) {}

void pgxp_invalidate_all(void) {}
int pgxp_suppress_begin(void) { return 0; }
void pgxp_suppress_end(void) {}
void pgxp_checkpoint_begin(void) {}
void pgxp_checkpoint_rollback(void) {}

void pgxp_gte_push_sxy(s32, s32, s32, u32) {}
void pgxp_gte_reg_written(u32, u32) {}
void pgxp_gte_set_projection(const PgxpProjection *) {}
int pgxp_get_gte_sxy_checked(u32, u32, int, s32 *, s32 *) { return 0; }
int pgxp_gte_nclip_precise(const u32 *, s64 *) { return 0; }
void pgxp_note_nclip(int, int) {}
int pgxp_project_precise(s64, s64, s64, int, int, int, int, u32, s32, s32, s64, s64, s32 *, s32 *) { return 0; }
int pgxp_ppp_accept(s32, s32, u32) { return 0; }
void pgxp_gte_mvmva(const PgxpMvmvaRecord *) {}
void pgxp_gte_op_end(u32) {}
void pgxp_store_gte_reg(u32, u32) {}
int pgxp_load_precise_word(u32, u32, s32 *, s32 *, u16 *) { return 0; }
}
