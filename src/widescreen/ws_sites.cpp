// Until widescreen sites are configurable no guest address is a site: every test answers
// no, every value hook passes the guest's value through and every decision keeps the
// guest's own.
#include "widescreen/ws_sites.h"

extern "C" {
s32 g_ws_interp_hooks_active = 0;

int psx_ws_is_cull_bias_site(u32) { return 0; }
int psx_ws_is_cull_bias_lower_site(u32) { return 0; }
int psx_ws_is_cull_slti_site(u32) { return 0; }
int psx_ws_is_cull_slti_lower_site(u32) { return 0; }
int psx_ws_is_cull_negsub_site(u32) { return 0; }
int psx_ws_is_cull_vxrange_site(u32) { return 0; }
int psx_ws_is_cull_depth_site(u32) { return 0; }
int psx_ws_is_cull_range_site(u32) { return 0; }
int psx_ws_is_cull_plane_nx_site(u32) { return 0; }
int psx_ws_is_cull_xclip_load_site(u32) { return 0; }
int psx_ws_is_cull_bltz_site(u32) { return 0; }
int psx_ws_is_cull_bgez_site(u32) { return 0; }
int psx_ws_is_cull_branch_keep_site(u32) { return 0; }
int psx_ws_is_local_viewport_width_site(u32) { return 0; }
int psx_ws_is_signed_x_bound_site(u32, u32) { return 0; }
int psx_ws_is_backdrop_site(u32) { return 0; }
u32 psx_ws_screen_x_bound(u32 imm) { return imm; }
u32 psx_ws_player_x_bound(u32 imm_shifted) { return imm_shifted; }
u32 psx_ws_depth_bound(u32 imm) { return imm; }
u32 psx_ws_plane_nx(u32 loaded) { return loaded; }
u32 psx_ws_xclip_bound(u32 loaded) { return loaded; }
u32 psx_ws_local_viewport_width(s32 loaded) { return static_cast<u32>(loaded); }
u32 ws_clip_edge_load(u32, u32 loaded) { return loaded; }
u32 psx_ws_backdrop_x(s16 x) { return static_cast<u32>(static_cast<s32>(x)); }
int psx_ws_cull_slti(s32 rs, s32 imm) { return rs < imm; }
int psx_ws_cull_slti_lower(s32 rs, s32 imm) { return rs < imm; }
int psx_ws_cull_sltiu(u32 rs, u32 imm) { return rs < imm; }
int psx_ws_cull_vxrange(u32 rs, u32 imm) { return rs < imm; }
int psx_ws_cull_bltz(s32 rs) { return rs < 0; }
int psx_ws_cull_bgez(s32 rs) { return rs >= 0; }
int psx_ws_masked_reject_site(u32, u32, u32, int taken) { return taken; }
int psx_ws_nclip_branch(u32, u32, u32, int taken) { return taken; }
int psx_ws_angle_site(u32, u32, u32 *) { return 0; }
int psx_ws_cull_keep_site(u32, u32, int, u32 *) { return 0; }
int psx_ws_cull_scale_site(u32, u32, u32, u32, u32 *) { return 0; }
int psx_ws_aspect_cone_site(CPUState *, u32, u32, int, u32 *) { return 0; }
int ws_cull_bltz_site(u32) { return 0; }
int ws_cull_site(u32) { return 0; }
int psx_ws_auto_cull_on(void) { return 0; }
int psx_ws_is_cull_w_imm(u32) { return 0; }
int psx_ws_x_margin(void) { return 0; }
int psx_ws_activation_margin(void) { return 0; }
int psx_ws_backdrop_preload(void) { return 0; }
}
