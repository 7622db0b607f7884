// The GP0-path parts of widescreen that are not built yet: no arena is set, no packet is
// tagged or transformed and there is no per-scene state to clear. The mode, the aspect and
// the display geometry are in ws_config.cpp.
#include "widescreen/gpu_hooks.h"

extern "C" {
u32 g_bg2d_host_base = 0;
u32 g_bg2d_host_size = 0;

u32 ws_bg2d_host_packet(void) { return 0; }

int native_wide_projective_draw(void) { return 0; }
int draw_area_wide_x_margin(void) { return 0; }
int ws_auto_ui_transform_part(s32 *, s32 *, int) { return 0; }
void ws_auto_ui_transform_quad(s32 *, s32 *) {}
int ws_auto_ui_transform_rect(s32 *, s32 *, s32 *, s32 *) { return 0; }
void ws_nw_hud_shift_vertices(s32 *, int) {}
s32 ws_nw_hud_shift(s32, s32) { return 0; }
int ws_nw_radial_mask_transform(s32 *, s32 *) { return 0; }
void ws_screen_transform_quad(s32 *) {}
void ws_nw_backdrop_stretch_quad(s32 *, s32 *) {}
void ws_expand_fullscreen_rect(s32 *, s32, s32 *, s32) {}
s32 ws_sprt_fixed_transform(s32 *, s32 *, s32, s32 *) { return 0; }
const WsScreenTag *ws_screen_tag(void) { return nullptr; }
int ws_tagged_anchor(s32 *) { return 0; }
void prim_sx_extent(u8, s32 *xmin, s32 *xmax) {
    if (xmin) *xmin = 0;
    if (xmax) *xmax = 0;
}
void ws_view_packet(WsView *view) {
    if (view) *view = WsView{};
}
}
