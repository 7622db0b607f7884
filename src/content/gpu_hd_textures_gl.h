// What the OpenGL renderer asks of HD texture replacement for one textured draw.
#pragma once
#include "util/types.h"

extern "C" {

// Whatever keeps an image's pixels alive (decoded views of either pack, a composition).
struct GpuHdTextureLease;

// The replacement image of one textured draw. The renderer maps texel (u, v) of the draw to
// the image position ((u - sub_x) / sub_w, (v - sub_y) / sub_h).
struct GpuHdTextureImage {
    const u8 *pixels;  // RGBA8, rows from the top; null when the renderer's GL cache holds the image
    s32 width, height; // pixels
    s32 stride;        // bytes per row
    u64 key;           // cache key, with the generation
    u64 generation;    // session generation the image belongs to
    s32 sub_x, sub_y, sub_w, sub_h;  // texel column and row of the image's corner, texels it spans
    // How the image's alpha is read: 1 hash-named image, 2 DuckStation-layout image, 3 one with
    // the semi-transparency mark, 4 composition (alpha 0 clear, 128 semi-transparent, 255 opaque).
    s32 kind;
    GpuHdTextureLease *lease;  // released by gpu_hd_textures_release_image
};

// 1 with the image filled when a replacement applies to the draw, else 0 with it zeroed.
// bounds: texel bounds {u start, v start, u end, v end} before the texture window.
int gpu_hd_textures_acquire_gl_draw(u32 texpage, int clut_x, int clut_y, const int bounds[4], u32 texture_window,
                                    int semi_enabled, GpuHdTextureImage *image);
// The same, never answered from the renderer's GL cache (pixels are always given).
int gpu_hd_textures_acquire_draw(u32 texpage, int clut_x, int clut_y, const int bounds[4], u32 texture_window,
                                 int semi_enabled, GpuHdTextureImage *image);
// Counts one applied draw; a GL upload (0) or eviction (1).
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);
// Releases the image's lease and zeroes it; null and zeroed images are ignored.
void gpu_hd_textures_release_image(GpuHdTextureImage *image);
}
