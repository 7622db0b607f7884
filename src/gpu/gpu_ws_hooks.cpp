// The GPU's widescreen and precision table: the answers of widescreen off until the widescreen
// layer arms it, and the switches the GPU reads on its own paths.
#include "gpu/gpu_ws_hooks.h"

#include <algorithm>

#include "gpu/gp0_internal.h"

extern "C" {
// Keeps two kinds of shared state: plain switch variables and one table of function pointers. The
// table starts with neutral functions that return zero, leave the caller's values alone or hand
// their input back, so GPU code can call through it without asking whether a layer is armed.
// gpu_set_ws_hooks swaps the table as a whole and leaves the switches as they are.
s32 ws_mode = 0;
s32 ws_xnum = 1, ws_xden = 1;
s32 ws_hud_sprt = 0;
s32 ws_precise_nclip_cfg = 0;
s32 ws_clear_reveal = 0;
s32 ws_shared_ui_copy = -1;
s32 ws_census_on = 1;
u32 g_bg2d_host_base = 0;
u32 g_bg2d_host_size = 0;
}

namespace {

void no_op() {}
void no_op_u8(u8) {}
int zero() { return 0; }
int zero_u8(u8) { return 0; }
u32 zero_u32() { return 0; }
// A width of 0 becomes 320, so callers never get zero; 640 stays 640.
int disp_w() {
    const s32 w = gp0::display_geometry().width;
    return w ? w : 320;
}
int no_layout(s32 *, s32 *, s32 *, WsViewportMargin *) { return 0; }
// Writes nothing and reports nothing, so the caller must fill the view with usable values before
// the call.
void no_view(WsView *) {}
int no_anchor(s32 *) { return 0; }
int no_screen_tag(GpuWsScreenTag *) { return 0; }
u32 no_period(u32) { return 0; }
int keep_part(s32 *, s32 *, int) { return 0; }
void keep_quad(s32 *, s32 *) {}
int keep_rect(s32 *, s32 *, s32 *, s32 *) { return 0; }
void keep_vertices(s32 *, int) {}
s32 no_shift(s32, s32) { return 0; }
int keep_mask(s32 *, s32 *) { return 0; }
void keep_xs(s32 *) {}
void keep_fullscreen(s32 *, s32, s32 *, s32) {}
int not_mask(const s32 *, const s32 *) { return 0; }
int no_divider(s32, s32, s32, s32, int) { return 0; }
void no_reveal(s32, s32) {}
s32 same_x(s32 x, s32) { return x; }
// Raises the width to at least 1: 24 stays 24, while 0 and -5 both give 1.
s32 same_width(s32 w) { return std::max<s32>(1, w); }
int no_bounds_anchor(s32, s32, s32) { return 0; }
s32 keep_sprite(s32 *, s32 *, s32, s32 *) { return 0; }
int pgxp_off(int) { return 0; }
// Turns whole pixels into 16.16 fixed point: 10 becomes 655360 and -3 becomes -196608. Inputs must
// lie within -32768 to 32767, or the product overflows 32 bits.
int integer_vertex(u32, u32, int ix, int iy, s32 *x, s32 *y, u16 *z) {
    *x = ix * 65536;
    *y = iy * 65536;
    *z = 0;
    // The outputs are filled even though the answer is 0, so x and y are usable either way.
    return 0;
}
int integer_probe(u32, u32, int, int) { return 0; }
void no_note(int) {}
void no_detail(const PGXPTriangleDetail *) {}

// Designated initializers must follow the struct's member order, and an omitted entry would be a
// null pointer.
constexpr GpuWsHooks kOff = {
    .census_record = no_op_u8,
    .command_stage = no_op_u8,
    .shared_ui_command = zero_u8,
    .present_native_43 = zero,
    .tagged_world_primitive = zero,
    .bg2d_host_packet = zero_u32,
    .draw_area_wide_x_margin = zero,
    .nw_configured_offset = zero,
    .disp_w = disp_w,
    .netplay_local_viewport_base_x = zero,
    .local_viewport_layout = no_layout,
    .view_packet = no_view,
    .nw_sync_target = no_op,
    .tagged_anchor = no_anchor,
    .screen_tag = no_screen_tag,
    .repeat_rect_period = no_period,
    .prim_in_backdrop = zero,
    .native_wide_projective_draw = zero,
    .auto_ui_transform_part = keep_part,
    .auto_ui_transform_quad = keep_quad,
    .auto_ui_transform_rect = keep_rect,
    .nw_hud_shift_vertices = keep_vertices,
    .nw_hud_shift = no_shift,
    .nw_radial_mask_transform = keep_mask,
    .screen_transform_quad = keep_xs,
    .nw_backdrop_stretch_quad = keep_quad,
    .expand_fullscreen_rect = keep_fullscreen,
    .axis_aligned_quad = keep_mask,
    .screen_mask_quad = not_mask,
    .split_divider = no_divider,
    .reveal_clear = no_reveal,
    .squeeze = same_x,
    .squeeze_width = same_width,
    .ui_anchor_for_bounds = no_bounds_anchor,
    .sprt_fixed_transform = keep_sprite,
    .reset_scene_state = no_op,
    .reset_tag_tables = no_op,
    .reset_caches = no_op,
    .reset_scene_hold = no_op,
    .pass_checkpoint_save = no_op,
    .pass_checkpoint_restore = no_op,
    .pass_checkpoint_restore_fmv = no_op,
    .pgxp_set_enabled = pgxp_off,
    .pgxp_get_precise_vertex = integer_vertex,
    .pgxp_probe_precise_vertex = integer_probe,
    .pgxp_note_rect_bypass = no_note,
    .pgxp_note_triangle = no_note,
    .pgxp_note_triangle_detail = no_detail,
};

}  // namespace

extern "C" {

// Constant initialization puts the table in place before dynamic initializers run, so one that
// arms it during load is not overwritten afterwards.
constinit GpuWsHooks g_gpu_ws = kOff;

void gpu_set_ws_hooks(const GpuWsHooks *hooks) { g_gpu_ws = hooks ? *hooks : kOff; }
}
