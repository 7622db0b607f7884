// Widescreen is not built yet: it is off, no arena is set, no packet is tagged and there is
// no per-scene state to clear.
#include "widescreen/gpu_hooks.h"

extern "C" {
s32 ws_mode = 0;
u32 g_bg2d_host_base = 0;
u32 g_bg2d_host_size = 0;

u32 ws_bg2d_host_packet(void) { return 0; }
int gpu_ws_present_native_43(void) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }
void gpu_ws_reset_scene_state(void) {}
void gpu_ws_reset_tag_tables(void) {}
void gpu_ws_reset_caches(void) {}
void gpu_ws_reset_scene_hold(void) {}
s32 ws_clear_reveal = 0;

s32 ws_xnum = 1, ws_xden = 1;
s32 ws_census_on = 0;
s32 ws_hud_sprt = 0;
s32 ws_precise_nclip_cfg = 0;
int native_wide_projective_draw(void) { return 0; }
int draw_area_wide_x_margin(void) { return 0; }
int ws_nw_configured_offset(void) { return 0; }
int ws_nw_extra(void) { return ws_mode == 2 && !gpu_ws_present_native_43() ? 2 * ws_nw_configured_offset() : 0; }
int ws_disp_w(void) { return 320; }
int ws_auto_ui_transform_part(s32 *, s32 *, int) { return 0; }
void ws_auto_ui_transform_quad(s32 *, s32 *) {}
int ws_auto_ui_transform_rect(s32 *, s32 *, s32 *, s32 *) { return 0; }
void ws_nw_hud_shift_vertices(s32 *, int) {}
s32 ws_nw_hud_shift(s32, s32) { return 0; }
int ws_nw_radial_mask_transform(s32 *, s32 *) { return 0; }
void ws_screen_transform_quad(s32 *) {}
void ws_nw_backdrop_stretch_quad(s32 *, s32 *) {}
void ws_expand_fullscreen_rect(s32 *, s32, s32 *, s32) {}
int ws_axis_aligned_quad(s32 *, s32 *) { return 0; }
s32 ws_sprt_fixed_transform(s32 *, s32 *, s32, s32 *) { return 0; }
const WsScreenTag *ws_screen_tag(void) { return nullptr; }
int ws_tagged_anchor(s32 *) { return 0; }
int psx_ws_prim_is_tagged(void) { return 0; }
void prim_sx_extent(u8, s32 *xmin, s32 *xmax) {
    if (xmin) *xmin = 0;
    if (xmax) *xmax = 0;
}
void ws_view_packet(WsView *view) {
    if (view) *view = WsView{};
}
void ws_nw_sync_target(void) {}
int ws_local_viewport_layout(s32 *, s32 *, s32 *, WsViewportMargin *) { return 0; }
}
