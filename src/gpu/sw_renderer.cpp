// Software rasteriser state: the bound 1x image, the drawing area and the draw-state copies
// that every primitive reads.
#include "gpu/sw_renderer.h"

#include <algorithm>

extern "C" {

// Null until sw_renderer_init or sw_renderer_rebind_vram supplies the image; the triangle entry
// points then skip drawing but still clear their one-shot flags.
u16 *g_vram = nullptr;
int g_scale = 1;
int g_hr_w = 1024;
int g_hr_h = 512;
// Null at scale 1 and after a failed allocation, so the triangle passes test this pointer rather
// than g_scale.
u16 *g_hr = nullptr;
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0, g_semi_trans_mode = 0;
int g_mask_set_bit = 0, g_mask_check_bit = 0;
u8 g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
u8 g_mod_r = 128, g_mod_g = 128, g_mod_b = 128;
int g_raw_texture = 0;
// The first is the filter in force, the second the remembered request, which outlives faithful
// authority.
int g_texture_filter = 0, g_texture_filter_req = 0;
int g_faithful_authority = 0;
// Holds for one triangle: end_triangle clears it, and g_perspective_valid too, even when nothing
// was drawn.
int g_precise_valid = 0;
s32 g_precise_x16[3] = {}, g_precise_y16[3] = {};
int g_perspective_valid = 0;
float g_perspective_q[3] = {};
u32 g_perspective_triangles = 0;
int g_uv_lim[4] = {0, 0, 255, 255};

// Scale, the scaled surface, faithful authority and the one-shot triangle inputs are left as they
// were.
void sw_renderer_init(u16 *vram) {
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    g_mod_r = g_mod_g = g_mod_b = 128;
    g_raw_texture = 0;
    // The texture filter is the player's picture setting, not the GPU's: it stays through every
    // reset (the guest's GP1(00h) at each boot among them), as the OpenGL table's own does.
}

void sw_renderer_rebind_vram(u16 *vram) { g_vram = vram; }

int sw_renderer_scale(void) { return g_scale; }

int sw_set_texture_filter(int on) {
    g_texture_filter_req = on ? 1 : 0;
    g_texture_filter = g_texture_filter_req && !g_faithful_authority;
    // Returns the request, so under faithful authority this can give 1 while sw_texture_filter
    // gives 0.
    return g_texture_filter_req;
}

int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_mask, int check_mask) {
    g_mask_set_bit = set_mask;
    g_mask_check_bit = check_mask;
}

// Four 5-bit fields, lowest first; bits 20 and up are ignored. 0xC41 gives mask x 1, mask y 2,
// offset x 3, offset y 0.
void sw_set_texture_window(u32 word) {
    g_tw_mask_x = static_cast<u8>(word & 0x1F);
    g_tw_mask_y = static_cast<u8>((word >> 5) & 0x1F);
    g_tw_off_x = static_cast<u8>((word >> 10) & 0x1F);
    g_tw_off_y = static_cast<u8>((word >> 15) & 0x1F);
}

void sw_set_color_modulation(int r, int g, int b, int raw) {
    // The casts keep the low 8 bits and do not saturate: 256 becomes 0.
    g_mod_r = static_cast<u8>(r);
    g_mod_g = static_cast<u8>(g);
    g_mod_b = static_cast<u8>(b);
    g_raw_texture = raw;
}

void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
    g_precise_valid = valid && !g_faithful_authority;
}

void sw_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    // The span loop divides by the interpolated weight, so one zero, negative or NaN weight sends
    // the whole triangle to affine coordinates.
    const bool usable = valid && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    g_perspective_valid = usable && !g_faithful_authority;
    // Counted before authority is considered, so usable triangles add up even while it forces them
    // affine.
    if (usable) ++g_perspective_triangles;
}

void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    // Corners are inclusive and clamped one by one, never swapped: an inverted area stays
    // inverted.
    g_clip_x1 = std::clamp(x1, 0, 1023);
    g_clip_x2 = std::clamp(x2, 0, 1023);
    g_clip_y1 = std::clamp(y1, 0, 511);
    g_clip_y2 = std::clamp(y2, 0, 511);
}

void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

// Coordinates reach the drawing slots with the offset already added.
void sw_set_draw_offset(int, int) {}

int sw_set_faithful_authority(int on) {
    g_faithful_authority = on ? 1 : 0;
    // Pending one-shot inputs are dropped for good, while the filter returns from its request when
    // authority ends.
    if (g_faithful_authority) {
        g_precise_valid = 0;
        g_perspective_valid = 0;
        g_texture_filter = 0;
    } else {
        g_texture_filter = g_texture_filter_req;
    }
    return g_texture_filter;
}

int sw_faithful_authority(void) { return g_faithful_authority; }

// From 2^31 triangles on the result is negative; cast back to u32, it gives the count again.
int sw_perspective_triangle_count(void) { return static_cast<int>(g_perspective_triangles); }
}
