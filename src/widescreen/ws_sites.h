// Widescreen site hooks for guest instructions that the interpreter executes: site tests by
// guest pc (low 29 bits), the values and decisions that replace the guest's own at those
// sites, and the backdrop hooks.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {
// Non-zero while any site list, automatic cull detection, backdrop handling or PGXP tracking
// is on. The interpreter tests only this before reaching any hook or PGXP shadow call.
extern s32 g_ws_interp_hooks_active;

// Site tests.
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_bias_lower_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_cull_bltz_site(u32 pc);
int psx_ws_is_cull_bgez_site(u32 pc);
int psx_ws_is_cull_branch_keep_site(u32 pc);
int psx_ws_is_local_viewport_width_site(u32 pc);
int psx_ws_is_signed_x_bound_site(u32 pc, u32 word);
int psx_ws_is_backdrop_site(u32 pc);
// Values used instead of the guest's.
u32 psx_ws_screen_x_bound(u32 imm);
u32 psx_ws_player_x_bound(u32 imm_shifted);
u32 psx_ws_depth_bound(u32 imm);
u32 psx_ws_plane_nx(u32 loaded);
u32 psx_ws_xclip_bound(u32 loaded);
u32 psx_ws_local_viewport_width(s32 loaded);
u32 ws_clip_edge_load(u32 pc, u32 loaded);
u32 psx_ws_backdrop_x(s16 x);
// Decisions.
int psx_ws_cull_slti(s32 rs, s32 imm);
int psx_ws_cull_slti_lower(s32 rs, s32 imm);
int psx_ws_cull_sltiu(u32 rs, u32 imm);
int psx_ws_cull_vxrange(u32 rs, u32 imm);
int psx_ws_cull_bltz(s32 rs);
int psx_ws_cull_bgez(s32 rs);
int psx_ws_masked_reject_site(u32 pc, u32 word, u32 rs, int taken);
int psx_ws_nclip_branch(u32 pc, u32 word, u32 rs, int taken);
// Result replacements: 1 when the site applies, the value through out.
int psx_ws_angle_site(u32 pc, u32 word, u32 *out);
int psx_ws_cull_keep_site(u32 pc, u32 word, int computed, u32 *out);
int psx_ws_cull_scale_site(u32 pc, u32 word, u32 rs, u32 rt, u32 *out);
int psx_ws_aspect_cone_site(CPUState *cpu, u32 pc, u32 word, int computed, u32 *out);
// Automatic cull detection and margins.
int ws_cull_bltz_site(u32 pc);
int ws_cull_site(u32 pc);
int psx_ws_auto_cull_on(void);
int psx_ws_is_cull_w_imm(u32 imm);
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
// Backdrop handling wanted (the interpreter then classifies backdrop sites).
int psx_ws_backdrop_preload(void);
}
