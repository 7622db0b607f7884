// The renderer backend table and the renderer front. Every drawing operation, VRAM transfer
// and display read-out goes through the gr_* functions, which forward to the table in force
// and add the HD-texture bookkeeping around drawing and VRAM writes.
//
// Conventions of the slots: colour15 is 5-5-5 with bit 15 clear, colour24 is 0x00BBGGRR;
// coordinates are VRAM pixels with the drawing offset already added; texpage is the 9-bit
// page attribute; clut_x is in pixels, clut_y a row; u and v are texels 0-255.
#pragma once
#include "util/types.h"

extern "C" {

// 0 software, 1 OpenGL, 2 Vulkan; any other value selects software.
typedef int GpuRendererKind;
enum : int { GPU_RENDERER_SOFTWARE = 0, GPU_RENDERER_OPENGL = 1, GPU_RENDERER_VULKAN = 2 };

// A renderer: its name and 43 operation slots in this fixed order. A null slot means the
// operation is not supported.
struct GpuRendererBackend {
    const char *name;
    void (*init)(u16 *vram);                                                  // 0
    void (*set_scale)(int scale);                                             // 1
    int (*scale)(void);                                                       // 2
    int (*set_texture_filter)(int mode);                                      // 3
    int (*texture_filter)(void);                                              // 4
    void (*set_semi_transparency)(int enabled, int mode);                     // 5
    void (*set_mask_bits)(int set_mask, int check_mask);                      // 6
    void (*set_texture_window)(u32 word);                                     // 7
    void (*set_color_modulation)(int r, int g, int b, int raw);               // 8
    void (*set_precise_triangle)(int valid, int x0, int y0, int x1, int y1, int x2, int y2);  // 9
    void (*set_perspective_triangle)(int valid, float q0, float q1, float q2);  // 10
    void (*set_dither)(int on);                                               // 11
    void (*fill_rect)(int x, int y, int w, int h, u16 colour);                // 12
    void (*copy_rect)(int src_x, int src_y, int dst_x, int dst_y, int w, int h);  // 13
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);  // 14
    void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2,
                                  u16 c2);  // 15
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                                   int x2, int y2, int u2, int v2, int clut_x, int clut_y,
                                   int texpage);  // 16
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1,
                                          int u1, int v1, u32 c1, int x2, int y2, int u2, int v2,
                                          u32 c2, int clut_x, int clut_y, int texpage,
                                          int raw);  // 17
    void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);  // 18
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                               int texpage);  // 19
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                      int clut_x, int clut_y, int texpage);  // 20
    void (*draw_line)(int x0, int y0, int x1, int y1, u16 colour);            // 21
    void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);  // 22
    int (*render_display)(u32 *out, int stride_bytes, int x, int y, int w, int h);        // 23
    int (*render_display_hires)(u32 *out, int stride_bytes, int x, int y, int w, int h);  // 24
    void (*vram_write)(int x, int y, u16 pixel);                              // 25
    u16 (*vram_read)(int x, int y);                                           // 26
    void (*vram_transfer_in)(int x, int y, int w, int h, const u16 *pixels);  // 27
    void (*vram_transfer_out)(int x, int y, int w, int h, u16 *out);          // 28
    void (*set_draw_area)(int x1, int y1, int x2, int y2);                    // 29
    void (*get_draw_area)(int *x1, int *y1, int *x2, int *y2);                // 30
    void (*set_draw_offset)(int x, int y);                                    // 31
    void (*wide_configure)(int width, int off);                               // 32
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);  // 33
    u16 *(*wide_set_target)(int base_x);                                      // 34
    void (*wide_disable_target)(void);                                        // 35
    void (*wide_clear)(int base_x, int y, int h, u16 colour);                 // 36
    void (*wide_clear_margins)(int base_x, int y, int h, u16 colour, int sides);  // 37
    int (*render_wide_display)(u32 *out, int stride_bytes, int base_x, int y, int h);  // 38
    int (*wide_dump_full)(u32 *out, int capacity_pixels, int *w, int *h, int base_x);  // 39
    void (*set_depth_triangle)(int valid, float z0, float z1, float z2);      // 40
    void (*hd_texture_note)(int op, int a, int b, int c, int d, int e, int f);  // 41
    void (*vram_upload_open)(int open);                                       // 42
};

// Events of the hd_texture_note slot (named, so that a switch over them without a default has
// the compiler report one it misses).
enum GrHdNote : int {
    GR_HD_NOTE_INVALIDATE = 0,    // (x, y, w, h)
    GR_HD_NOTE_UPLOAD_DONE = 1,   // (x, y, w, h)
    GR_HD_NOTE_UPLOAD_BEGIN = 2,  // (x, y, w, h)
    GR_HD_NOTE_COPY_BEGIN = 3,    // (dst_x, dst_y, w, h, src_x, src_y)
    GR_HD_NOTE_COPY_END = 4,
};

// The software rasteriser's table.
extern const GpuRendererBackend SW_BACKEND;

// Where the tables of the OpenGL and Vulkan renderers come from: their libraries give their
// getters as the program loads (gl/gl_gpu_hooks.cpp, framegen/vk_gpu_hooks.cpp). A getter that
// is not given, or answers null, leaves that renderer unavailable.
typedef const GpuRendererBackend *(*GpuRendererBackendGetter)(void);
void gr_set_backend_getter(int kind, GpuRendererBackendGetter get);

// Selection.
void gr_set_backend(int kind);
int gr_backend(void);
void gr_refresh_backend(void);
int gr_wide_supported(void);

// Plain forwarding.
void gr_set_scale(int scale);
int gr_scale(void);
int gr_set_texture_filter(int mode);
int gr_texture_filter(void);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_color_modulation(int r, int g, int b, int raw);
int gr_render_display(u32 *out, int stride_bytes, int x, int y, int w, int h);
int gr_render_display_hires(u32 *out, int stride_bytes, int x, int y, int w, int h);
u16 gr_vram_read(int x, int y);
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *out);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void gr_set_draw_offset(int x, int y);

// Optional slots: nothing (0 or null) when the table lacks them.
void gr_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_dither(int on);
void gr_set_depth_triangle(int valid, float z0, float z1, float z2);
void gr_wide_configure(int width, int off);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
u16 *gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, u16 colour);
void gr_wide_clear_margins(int base_x, int y, int h, u16 colour, int sides);
int gr_render_wide_display(u32 *out, int stride_bytes, int base_x, int y, int h);
int gr_wide_dump_full(u32 *out, int capacity_pixels, int *w, int *h, int base_x);

// Forwarding with HD-texture bookkeeping.
void gr_init(u16 *vram);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_texture_window(u32 word);
void gr_set_perspective_triangle(int valid, float q0, float q1, float q2);
void gr_fill_rect(int x, int y, int w, int h, u16 colour);
void gr_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                               int y2, int u2, int v2, int clut_x, int clut_y, int texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1,
                                      int v1, u32 c1, int x2, int y2, int u2, int v2, u32 c2,
                                      int clut_x, int clut_y, int texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x,
                                  int clut_y, int texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void gr_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
void gr_vram_write(int x, int y, u16 pixel);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_upload_set_open(int open);
}
