// Arms the CPU's widescreen and precision seam as the program loads: the precision shadows of
// generated and interpreted instructions, the shadow drop of DMA and host stores, and the
// widescreen sites the interpreter consults. Every program links this file (cmake/Subsystems.cmake
// names ws_arm_cpu_hooks to the linker), so the headless runner and the test machines, which
// never run start-up, shadow and widen as the launcher does. It hands the layer's functions over
// by name from a file of its own, so a test's --wrap of one of them still takes effect.
#include "core/cpu/cpu_precision_hooks.h"
#include "widescreen/pgxp.h"
#include "widescreen/pgxp_cpu.h"
#include "widescreen/ws_backdrop_sites.h"
#include "widescreen/ws_sites.h"

namespace {

// An interpreted backdrop site's evaluation: the layer records no ring entry of its own, the
// interpreter notes it with the site's registers.
u32 interp_backdrop_value(u32 value, int right, s32 write_count) {
    g_ws_bd_from_interp = 1;
    return psx_ws_backdrop_value(value, right, write_count);
}

void backdrop_bounds(u32 lo, u32 hi) {
    g_ws_backdrop_lo = lo;
    g_ws_backdrop_hi = hi;
}

constexpr PsxCpuHooks kCpu = {
    .alu = psx_pgxp_alu,
    .load = psx_pgxp_load,
    .store = psx_pgxp_store,
    .cop2 = psx_pgxp_cop2,
    .muldiv = psx_pgxp_muldiv,
    .invalidate_word = pgxp_invalidate_word,
    .is_cull_bias_site = psx_ws_is_cull_bias_site,
    .is_cull_bias_lower_site = psx_ws_is_cull_bias_lower_site,
    .is_cull_slti_site = psx_ws_is_cull_slti_site,
    .is_cull_slti_lower_site = psx_ws_is_cull_slti_lower_site,
    .is_cull_negsub_site = psx_ws_is_cull_negsub_site,
    .is_cull_vxrange_site = psx_ws_is_cull_vxrange_site,
    .is_cull_depth_site = psx_ws_is_cull_depth_site,
    .is_cull_range_site = psx_ws_is_cull_range_site,
    .is_cull_plane_nx_site = psx_ws_is_cull_plane_nx_site,
    .is_cull_xclip_load_site = psx_ws_is_cull_xclip_load_site,
    .is_cull_bltz_site = psx_ws_is_cull_bltz_site,
    .is_cull_bgez_site = psx_ws_is_cull_bgez_site,
    .is_cull_branch_keep_site = psx_ws_is_cull_branch_keep_site,
    .is_local_viewport_width_site = psx_ws_is_local_viewport_width_site,
    .is_signed_x_bound_site = psx_ws_is_signed_x_bound_site,
    .is_backdrop_site = psx_ws_is_backdrop_site,
    .cull_site = ws_cull_site,
    .cull_bltz_site = ws_cull_bltz_site,
    .screen_x_bound = psx_ws_screen_x_bound,
    .player_x_bound = psx_ws_player_x_bound,
    .depth_bound = psx_ws_depth_bound,
    .plane_nx = psx_ws_plane_nx,
    .xclip_bound = psx_ws_xclip_bound,
    .local_viewport_width = psx_ws_local_viewport_width,
    .clip_edge_load = ws_clip_edge_load,
    .backdrop_x = psx_ws_backdrop_x,
    .cull_slti = psx_ws_cull_slti,
    .cull_slti_lower = psx_ws_cull_slti_lower,
    .cull_sltiu = psx_ws_cull_sltiu,
    .cull_vxrange = psx_ws_cull_vxrange,
    .cull_bltz = psx_ws_cull_bltz,
    .cull_bgez = psx_ws_cull_bgez,
    .masked_reject_site = psx_ws_masked_reject_site,
    .nclip_branch = psx_ws_nclip_branch,
    .angle_site = psx_ws_angle_site,
    .cull_keep_site = psx_ws_cull_keep_site,
    .cull_scale_site = psx_ws_cull_scale_site,
    .aspect_cone_site = psx_ws_aspect_cone_site,
    .auto_cull_on = psx_ws_auto_cull_on,
    .is_cull_w_imm = psx_ws_is_cull_w_imm,
    .x_margin = psx_ws_x_margin,
    .activation_margin = psx_ws_activation_margin,
    .backdrop_preload = psx_ws_backdrop_preload,
    .backdrop_value = interp_backdrop_value,
    .backdrop_ring_note = psx_ws_backdrop_ring_note,
    .backdrop_bounds = backdrop_bounds,
};

}  // namespace

extern "C" void ws_arm_cpu_hooks(void) { psx_cpu_set_hooks(&kCpu); }

namespace {
[[maybe_unused]] const bool s_cpu_hooks_armed = (ws_arm_cpu_hooks(), true);
}  // namespace
