// The OpenGL renderer's cache of uploaded replacement images, as HD texture replacement asks it:
// a hook content owns and the renderer arms once its cache holds an image. Unarmed, nothing is
// resident, which is what an empty cache answers.
#pragma once
#include "util/types.h"

extern "C" {
// 1 with the image's size when (key, generation) is resident in the renderer's cache, else 0.
typedef int (*GpuHdGlCacheQueryFn)(u64 key, u64 generation, int *width, int *height);
extern GpuHdGlCacheQueryFn g_gpu_hd_gl_cache_query;
void gpu_hd_textures_set_gl_cache_query(GpuHdGlCacheQueryFn fn);
}
