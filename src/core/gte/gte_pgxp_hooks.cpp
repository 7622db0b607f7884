// The GTE's precision and widescreen table: PGXP and widescreen off until the widescreen layer
// arms it.
#include "core/gte/gte_pgxp_hooks.h"

namespace {

int off_int(int) { return 0; }
int zero() { return 0; }
void no_op() {}
void no_sxy(s32, s32, s16, u32) {}
void no_projection(const PGXPProjection *) {}
int no_precise(s64, s64, s64, int, int, int, int, u32, int, int, s64, s64, s32 *, s32 *) { return 0; }
int no_accept(s32, s32, u32) { return 0; }
int no_nclip(const u32[3], s64 *) { return 0; }
void no_nclip_note(int, int) {}
void no_mvmva(const PGXPMvmvaInput *) {}
void no_op_end(u32) {}
void no_reg(u32, u32) {}
int no_sxy_checked(u32, u32, int, s32 *, s32 *) { return 0; }
int no_word(u32, u32, s32 *, s32 *, u16 *) { return 0; }
u64 no_rederive() { return 0; }

constexpr GtePgxpHooks kOff = {
    .set_enabled = off_int,
    .active = zero,
    .projection_tracking = zero,
    .position_fallback = zero,
    .preserve_projection = zero,
    .culling = zero,
    .invalidate_all = no_op,
    .suppress_begin = zero,
    .suppress_end = zero,
    .checkpoint_begin = zero,
    .checkpoint_rollback = zero,
    .push_sxy = no_sxy,
    .set_projection = no_projection,
    .project_precise = no_precise,
    .ppp_accept = no_accept,
    .nclip_precise = no_nclip,
    .note_nclip = no_nclip_note,
    .mvmva = no_mvmva,
    .op_end = no_op_end,
    .reg_written = no_reg,
    .get_sxy_checked = no_sxy_checked,
    .store_gte_reg = no_reg,
    .load_precise_word = no_word,
    .ws_present_native_43 = zero,
    .ws_precise_nclip_enabled = zero,
    .ws_rederive_enable = no_rederive,
    .ws_note_project = no_op_end,
};

}  // namespace

extern "C" {

constinit GtePgxpHooks g_gte_pgxp = kOff;

void gte_set_pgxp_hooks(const GtePgxpHooks *hooks) { g_gte_pgxp = hooks ? *hooks : kOff; }
}
