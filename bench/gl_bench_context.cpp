/*
 * Keeps one window for the whole process and builds the renderer on it, tearing down the old one
 * only when the scale differs or rasterising is not ready. The scale is set before the context is
 * initialised, and VRAM is handed over afterwards.
 */
#include "gl_bench_context.h"

#include <cstdio>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"

namespace benchgl {

bool renderer_at(int scale) {
    static void *window = nullptr;
    static int current = 0;
    if (current == scale && s_raster_ok) return true;
    if (current) gl_renderer_shutdown();
    // Cleared first, so a failed attempt is retried by the next call.
    current = 0;
    if (!window) window = gl_egl_window_open(64, 64);
    if (!window) return false;
    gl_surface_use(&GL_SURFACE_EGL);
    glb_set_scale(scale);
    if (!gl_renderer_init_context(window)) return false;
    std::fflush(stdout);
    glb_init(vram);
    gl_renderer_flush_cpu_uploads();
    current = scale;
    return true;
}

}  // namespace benchgl
