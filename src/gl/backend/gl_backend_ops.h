// The GL backend's operations (GL_BACKEND's slots) beyond the draw state of glb_state.h.
#pragma once
#include "util/types.h"
#include "gpu/renderer.h"

extern "C" {
extern const GpuRendererBackend GL_BACKEND;

// Fill and copy; non-zero when an open render pass refused the write.
int glb_fill_rect_ex(int x, int y, int w, int h, u16 colour);
int glb_copy_rect_ex(int src_x, int src_y, int dst_x, int dst_y, int w, int h);

void glb_init(u16 *vram);
int glb_set_texture_filter(int filter);
int glb_texture_filter(void);
void glb_set_semi_transparency(int enabled, int mode);
void glb_set_mask_bits(int set_mask, int check_mask);
void glb_set_texture_window(u32 word);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2);
void glb_set_depth_triangle(int valid, float z0, float z1, float z2);
void glb_set_dither(int on);
void glb_fill_rect(int x, int y, int w, int h, u16 colour);
void glb_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, int clut_x, int clut_y, int texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                       u32 c1, int x2, int y2, int u2, int v2, u32 c2, int clut_x, int clut_y,
                                       int texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                   int clut_y, int texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int glb_render_display(u32 *out, int stride, int x, int y, int w, int h);
int glb_render_display_hires(u32 *out, int stride, int x, int y, int w, int h);
void glb_vram_write(int x, int y, u16 pixel);
u16 glb_vram_read(int x, int y);
void glb_vram_transfer_out(int x, int y, int w, int h, u16 *out);
void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void glb_set_draw_offset(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
// The HD texture note of a recorded command: kinds numbered as GR_HD_NOTE_*.
void hd_note_exec(int kind, int a, int b, int c, int d, int e, int f);
// Native-wide operations (table slots 32-39).
void glb_wide_configure(int width, int off);
void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
u16 *glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void glb_wide_clear(int base, int y, int h, u16 colour);
void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides);
int glb_render_wide_display(u32 *out, int stride_bytes, int base, int y, int h);
int glb_wide_dump_full(u32 *out, int capacity, int *out_w, int *out_h, int base);
// A flat rectangle (columns x to x + w) that covers the current wide surface's 4:3 frame: 1 (both batches
// flushed) when its wide copy is to be stretched over the whole surface by
// glb_flat_rect_wide_fill after the rectangle itself was drawn.
int glb_flat_rect_wide(int x, int w);
void glb_flat_rect_wide_fill(int y, int h, u16 colour);
// Makes stencil bit 0 match the mask bits of the surface again when a batch left it stale.
void rebuild_mask_stencils(void);
}
