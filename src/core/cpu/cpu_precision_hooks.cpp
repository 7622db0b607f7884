// The CPU's widescreen and precision seam: storage and the unarmed answers (see
// cpu_precision_hooks.h): no shadows, no sites, the guest's own values and decisions.
#include "core/cpu/cpu_precision_hooks.h"

// Holds the table of hook functions through which the precision layer is reached, and the defaults
// it starts with. Each default returns the plain result or reports that nothing applies, so the
// table can be called without first asking whether a layer is installed. Installing one replaces
// the whole table at once.
s32 g_ws_interp_hooks_active = 0;
s32 ws_auto_cull_on_cfg = 0;
u64 ws_site_filter[1024];

namespace {

void no_alu(CPUState *, u32, u32, u32, u32) {}
void no_access(CPUState *, u32, u32, u32) {}
void no_muldiv(CPUState *, u32, u32, u32, u32, u32) {}
void no_word(u32) {}
int no_site(u32) { return 0; }
int no_site_word(u32, u32) { return 0; }
u32 same(u32 v) { return v; }
u32 same_signed(s32 v) { return static_cast<u32>(v); }
u32 same_at(u32, u32 v) { return v; }
// Sign-extends as a halfword load does: −2 becomes 0xFFFFFFFE.
u32 same_half(s16 x) { return static_cast<u32>(static_cast<s32>(x)); }
int slt(s32 a, s32 b) { return a < b; }
// Kept apart from slt because signedness changes the answer: 0xFFFFFFFF is below 1 as signed but
// not as unsigned.
int sltu(u32 a, u32 b) { return a < b; }
int ltz(s32 a) { return a < 0; }
int gez(s32 a) { return a >= 0; }
int same_taken(u32, u32, u32, int taken) { return taken; }
// Returning 0 leaves the output word unwritten, so a caller must not read it then; the three below
// do the same.
int no_angle(u32, u32, u32 *) { return 0; }
int no_keep(u32, u32, int, u32 *) { return 0; }
int no_scale(u32, u32, u32, u32, u32 *) { return 0; }
int no_cone(CPUState *, u32, u32, int, u32 *) { return 0; }
int off() { return 0; }
int no_imm(u32) { return 0; }
u32 same_value(u32 v, int, s32) { return v; }
void no_note(u32, int, s32, u32, u32, s32, s32, u32, u32, u32) {}
void no_bounds(u32, u32) {}

// A pointer left out here would be null unless the struct gives it a default, so a new hook needs
// an entry.
constexpr PsxCpuHooks kUnarmed = {
    .alu = no_alu,
    .load = no_access,
    .store = no_access,
    .cop2 = no_access,
    .muldiv = no_muldiv,
    .invalidate_word = no_word,
    .is_cull_bias_site = no_site,
    .is_cull_bias_lower_site = no_site,
    .is_cull_slti_site = no_site,
    .is_cull_slti_lower_site = no_site,
    .is_cull_negsub_site = no_site,
    .is_cull_vxrange_site = no_site,
    .is_cull_depth_site = no_site,
    .is_cull_range_site = no_site,
    .is_cull_plane_nx_site = no_site,
    .is_cull_xclip_load_site = no_site,
    .is_cull_bltz_site = no_site,
    .is_cull_bgez_site = no_site,
    .is_cull_branch_keep_site = no_site,
    .is_local_viewport_width_site = no_site,
    .is_signed_x_bound_site = no_site_word,
    .is_backdrop_site = no_site,
    .cull_site = no_site,
    .cull_bltz_site = no_site,
    .screen_x_bound = same,
    .player_x_bound = same,
    .depth_bound = same,
    .plane_nx = same,
    .xclip_bound = same,
    .local_viewport_width = same_signed,
    .clip_edge_load = same_at,
    .backdrop_x = same_half,
    .cull_slti = slt,
    .cull_slti_lower = slt,
    .cull_sltiu = sltu,
    .cull_vxrange = sltu,
    .cull_bltz = ltz,
    .cull_bgez = gez,
    .masked_reject_site = same_taken,
    .nclip_branch = same_taken,
    .angle_site = no_angle,
    .cull_keep_site = no_keep,
    .cull_scale_site = no_scale,
    .aspect_cone_site = no_cone,
    .auto_cull_on = off,
    .is_cull_w_imm = no_imm,
    .x_margin = off,
    .activation_margin = off,
    .backdrop_preload = off,
    .backdrop_value = same_value,
    .backdrop_ring_note = no_note,
    .backdrop_bounds = no_bounds,
};

}  // namespace

extern "C" {

// Initialised at compile time, so it is usable even from constructors that run before main.
constinit PsxCpuHooks g_psx_cpu_hooks = kUnarmed;

// The table is copied, so later changes to the caller's own have no effect; null brings the
// defaults back.
void psx_cpu_set_hooks(const PsxCpuHooks *hooks) { g_psx_cpu_hooks = hooks ? *hooks : kUnarmed; }
}
