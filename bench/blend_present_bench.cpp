// Temporal blending on an EGL pbuffer window of 1920 x 1080: one change-adaptive blended
// present of two captured 320 x 240 pictures at internal scale 4 (a full-window draw, the
// record and the swap), timed to glFinish (ms, with llvmpipe's thread count: LP_NUM_THREADS
// or the machine's cores).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/presentation.h"

namespace {

void BM_BlendedPresent1080(benchmark::State &state) {
    gl_renderer_shutdown();
    void *window = gl_egl_window_open(1920, 1080);
    gl_surface_use(&GL_SURFACE_EGL);
    glb_set_scale(4);
    if (!window || !gl_renderer_init_context(window)) {
        state.SkipWithError("no EGL context");
        if (window) gl_egl_window_close(window);
        return;
    }
    glb_init(vram);
    gl_renderer_set_interpolation(1, 144, 0, 60, 1);
    // Two captures made by the VRAM present path (each paces one 60 Hz interval).
    glb_fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    glb_fill_rect(0, 0, 160, 240, 0x7C00);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    std::fflush(stdout);
    if (s_interp_valid != 2) {
        state.SkipWithError("no captured pair");
    } else {
        for (auto _ : state) {
            interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], 0.5f, 1);
            glFinish();
        }
    }
    const char *lp = std::getenv("LP_NUM_THREADS");
    state.counters["llvmpipe_threads"] = lp ? std::atof(lp) : static_cast<double>(std::thread::hardware_concurrency());
    state.counters["capture_w"] = s_interp_w;
    gl_renderer_set_interpolation(0, 144, 0, 60, 0);
    gl_renderer_shutdown();
    gl_egl_window_close(window);
    gl_surface_use(nullptr);
}
BENCHMARK(BM_BlendedPresent1080)->Unit(benchmark::kMillisecond);

}  // namespace
