// What the OpenGL renderer asks of HD texture replacement for one textured draw.
#pragma once
#include "core/util/types.h"

extern "C" {

// The replacement image of one textured draw.
struct GpuHdTextureImage {
    const u8 *pixels;  // decoded RGBA8; null when the image lives only in the renderer's GL cache
    s32 width, height; // pixels
    s32 stride;        // bytes per row
    u64 key;           // cache key
    u64 generation;    // VRAM generation the image was made for
    s32 sub_x, sub_y, sub_w, sub_h;  // native texture area the image covers
    s32 kind;          // 0 none, 1 single image, 2 and 3 GL-cached, 4 composition
};

// 1 with the image filled when a replacement applies to the draw, else 0.
int gpu_hd_textures_acquire_gl_draw(u32 texpage, int clut_x, int clut_y, const int bounds[4], u32 texture_window,
                                    int semi_enabled, GpuHdTextureImage *image);
// Counts one applied draw; a GL upload (0) or eviction (1).
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);
// Releases the image's hold on its pixels and clears it.
void gpu_hd_textures_release_image(GpuHdTextureImage *image);
}
