// The GTE's precision and widescreen table: PGXP and widescreen off until the widescreen layer
// arms it.
#include "core/gte/gte_pgxp_hooks.h"

#include <cstring>

namespace {

// Supplies inert answers for the PGXP and widescreen hooks and installs a caller's table over
// them. The stubs fill kOff, which is both the starting value of g_gte_pgxp and the pattern it is
// compared with. gte_set_pgxp_hooks goes back to kOff, overlays the non-null entries and then
// derives g_gte_pgxp_armed, so flag and table change together in that call.
int off_int(int) { return 0; }
int zero() { return 0; }
void no_op() {}
void no_sxy(s32, s32, s16, u32) {}
void no_projection(const PGXPProjection *) {}
// The 0 means no precise result, and x and y stay unwritten, so a caller has to test the return
// before reading them.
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

// Hooks with the same signature share a stub. An entry left out of this list would be null, and
// the GTE calls through the table without a null test.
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

// Constant initialisation puts the off table in place before dynamic initialisers run, so hooks
// installed by one of those are not overwritten later.
constinit GtePgxpHooks g_gte_pgxp = kOff;
constinit u8 g_gte_pgxp_armed = 0;

void gte_set_pgxp_hooks(const GtePgxpHooks *hooks) {
    // Starting from kOff drops the entries of an earlier table, which would otherwise survive
    // wherever the new one is null.
    g_gte_pgxp = kOff;
    if (hooks) {
        // Entry by entry, so that a null entry keeps the off answer rather than a null call.
        auto take = [](auto &slot, auto fn) {
            if (fn) slot = fn;
        };
        const GtePgxpHooks &h = *hooks;
        GtePgxpHooks &t = g_gte_pgxp;
        take(t.set_enabled, h.set_enabled);
        take(t.active, h.active);
        take(t.projection_tracking, h.projection_tracking);
        take(t.position_fallback, h.position_fallback);
        take(t.preserve_projection, h.preserve_projection);
        take(t.culling, h.culling);
        take(t.invalidate_all, h.invalidate_all);
        take(t.suppress_begin, h.suppress_begin);
        take(t.suppress_end, h.suppress_end);
        take(t.checkpoint_begin, h.checkpoint_begin);
        take(t.checkpoint_rollback, h.checkpoint_rollback);
        take(t.push_sxy, h.push_sxy);
        take(t.set_projection, h.set_projection);
        take(t.project_precise, h.project_precise);
        take(t.ppp_accept, h.ppp_accept);
        take(t.nclip_precise, h.nclip_precise);
        take(t.note_nclip, h.note_nclip);
        take(t.mvmva, h.mvmva);
        take(t.op_end, h.op_end);
        take(t.reg_written, h.reg_written);
        take(t.get_sxy_checked, h.get_sxy_checked);
        take(t.store_gte_reg, h.store_gte_reg);
        take(t.load_precise_word, h.load_precise_word);
        take(t.ws_present_native_43, h.ws_present_native_43);
        take(t.ws_precise_nclip_enabled, h.ws_precise_nclip_enabled);
        take(t.ws_rederive_enable, h.ws_rederive_enable);
        take(t.ws_note_project, h.ws_note_project);
    }
    // Adding an entry changes the size and stops the build here, a reminder to extend kOff and the
    // take list.
    static_assert(sizeof(GtePgxpHooks) == 27 * sizeof(void (*)()), "every entry is taken above");
    // The table holds nothing but pointers, so comparing bytes compares entries. A table of nulls
    // leaves the flag at 0.
    g_gte_pgxp_armed = std::memcmp(&g_gte_pgxp, &kOff, sizeof kOff) != 0;
}
}
