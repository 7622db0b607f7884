// Display read-out: the displayed picture of a VRAM image pixel by pixel or, for 24-bit
// pictures, row by row; the 24-bit upload span and present hold; the screen colour table
// applied to 15-bit pixels.
#pragma once
#include "util/types.h"
#include "gpu/gpu_display.h"

extern "C" {
// How far 24-bit uploads of the current picture have reached (exclusive x end, 0 for none),
// and the frames for which the 24-bit present holds on to its previous picture.
extern s32 s_d24_upload_x1;
extern s32 s_d24_present_hold;

// One displayed pixel of vram (the live image or a copy); x and y relative to the display.
void gpu_display_pixel_rgb_in(const u16 *vram_image, const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b);
void gpu_display_pixel_rgb(const GpuDisplayInfo *info, u32 x, u32 y, u8 *r, u8 *g, u8 *b);
// The same on the live image, packed 0xFFRRGGBB.
u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, u32 x, u32 y);
// One 24-bit row (VRAM row display_y + row) as count opaque ARGB pixels; pixels past the
// 2048-byte row are black.
void gpu_depth24_present_row(const GpuDisplayInfo *info, u32 row, u32 *out, u32 count);
int gpu_display_is_depth24(void);
// How many of n RGB pixels starting at VRAM column x this picture's uploads cover.
u32 gpu_depth24_rgb_limit(u32 x, u32 n);
void gpu_depth24_upload_span_reset(void);
// Once per host frame: 1 while the previous 24-bit picture is still to be shown.
int gpu_depth24_present_hold_tick(void);
void gpu_depth24_on_savestate_loaded(void);
// Screen kinds 0-3 ("raw", "crt", "composite", "trinitron"); 4 and above act as 0.
void gpu_set_screen_kind(u32 kind);
}
