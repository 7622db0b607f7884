// The software rasteriser: the SW_BACKEND slots and its direct entry points. It is also the
// authority for the 1x VRAM image that the other backends keep exact through it.
#pragma once
#include "util/types.h"

extern "C" {

// State and setters.
void sw_renderer_init(u16 *vram);
void sw_renderer_rebind_vram(u16 *vram);
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
int sw_set_texture_filter(int on);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(u32 word);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);
int sw_set_faithful_authority(int on);
int sw_faithful_authority(void);
int sw_perspective_triangle_count(void);

// Triangles.
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1,
                                      int v1, u32 c1, int x2, int y2, int u2, int v2, u32 c2,
                                      int clut_x, int clut_y, int texpage, int raw);

// Rectangles, lines, fills and copies.
void sw_fill_rect(int x, int y, int w, int h, u16 colour);
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                  int clut_y, int texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);

// VRAM transfers and display output.
void sw_vram_write(int x, int y, u16 pixel);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *out);
int sw_render_display(u32 *out, int stride_bytes, int x, int y, int w, int h);
int sw_render_display_hires(u32 *out, int stride_bytes, int x, int y, int w, int h);

// Wide surfaces.
void sw_wide_configure(int width, int off);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
u16 *sw_wide_set_target(int base_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int base_x, int y, int h, u16 colour);
void sw_wide_clear_margins(int base_x, int y, int h, u16 colour, int sides);
int sw_render_wide_display(u32 *out, int stride_bytes, int base_x, int y, int h);
int sw_wide_dump_full(u32 *out, int capacity_pixels, int *w, int *h, int base_x);
// The surface of framebuffer x base_x, created in the first free of the four slots when it
// has none yet; null when wide surfaces are off, all four slots are taken or allocation fails.
u16 *wide_surf_for(int base_x);
int sw_wide_width(void);
// A 16 x 16 texel tile drawn into the current wide surface only, clipped to the 240 rows
// from top_y; sets modulation (from colour24), raw and semi-transparency, which stay in force.
void sw_wide_emit_tile(int top_y, int x, int y, int u, int v, int clut_x, int clut_y, int texpage, u32 colour24,
                       int semi, int mode, int raw);

// Bilinear clamp limits of a textured triangle into g_uv_lim.
void sw_tri_uv_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3]);

// Shared state of the rasteriser's files.
extern u16 *g_vram;
extern int g_scale;
extern int g_hr_w;
extern int g_hr_h;
extern u16 *g_hr;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern u8 g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern u8 g_mod_r, g_mod_g, g_mod_b;  // 8-bit colour modulation, 128 neutral
extern int g_raw_texture;
extern int g_texture_filter, g_texture_filter_req;
extern int g_faithful_authority;
extern int g_precise_valid;
extern s32 g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern u32 g_perspective_triangles;  // counts modulo 2^32: a long session passes 2^31
extern int g_uv_lim[4];

// Wide surfaces: up to four, one per framebuffer x (base -1 marks a free slot).
extern int g_wide_w, g_wide_off;
extern u16 *g_wide_surf[4];
extern int g_wide_base[4];
extern u16 *g_wide_cur;
extern int g_wide_cur_base;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;
}
