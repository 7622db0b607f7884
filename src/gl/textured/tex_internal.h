// Steps of textured drawing shared by its files.
#pragma once
#include "content/gpu_hd_textures_gl.h"
#include "util/types.h"

extern "C" {
// Asks the HD layer for a replacement of this draw and makes sure its image is in the GL
// cache; the texture name, or 0 (with the image's kind forced to 0) when none is used.
u32 tex_hd_acquire(u32 texpage, int clut_x, int clut_y, const int bounds[4], GpuHdTextureImage *image);
}
