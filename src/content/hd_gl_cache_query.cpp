// The renderer-cache hook of HD texture replacement (kept apart from the draw path so that the
// renderer's tests, which stand in for the draw path, link only this).
#include "content/hd_gl_cache_query.h"

extern "C" {
GpuHdGlCacheQueryFn g_gpu_hd_gl_cache_query = nullptr;
void gpu_hd_textures_set_gl_cache_query(GpuHdGlCacheQueryFn fn) { g_gpu_hd_gl_cache_query = fn; }
}
