// Presentation on an EGL pbuffer window: (a) a VRAM present of an unchanged rectangle, which
// is skipped (µs, goal under 5); (b) a drawn VRAM present of a 320 x 240 area at internal
// scale 4 into a 1920 x 1080 window, shrunk with the area resolve, timed to glFinish (ms,
// with llvmpipe's thread count: LP_NUM_THREADS or the machine's cores).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "present/presentation.h"

namespace {

void *s_window = nullptr;

bool present_renderer(int scale) {
    gl_renderer_shutdown();
    if (!s_window) s_window = gl_egl_window_open(1920, 1080);
    if (!s_window) return false;
    gl_surface_use(&GL_SURFACE_EGL);
    glb_set_scale(scale);
    if (!gl_renderer_init_context(s_window)) return false;
    std::fflush(stdout);
    glb_init(vram);
    glb_fill_rect(0, 0, 320, 240, 0x1234);
    return true;
}

void BM_PresentVramSkipped(benchmark::State &state) {
    if (!present_renderer(1)) {
        state.SkipWithError("no EGL context");
        return;
    }
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    glFinish();
    for (auto _ : state) gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    u64 skipped = 0;
    gl_renderer_present_probe_take(&skipped, nullptr, nullptr, nullptr);
    state.counters["skipped"] = static_cast<double>(skipped);
    gl_renderer_shutdown();
}
BENCHMARK(BM_PresentVramSkipped)->Unit(benchmark::kMicrosecond);

void BM_PresentVramDrawnScale4(benchmark::State &state) {
    if (!present_renderer(4)) {
        state.SkipWithError("no EGL context");
        return;
    }
    for (auto _ : state) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        glFinish();
    }
    const char *lp = std::getenv("LP_NUM_THREADS");
    state.counters["llvmpipe_threads"] = lp ? std::atof(lp) : static_cast<double>(std::thread::hardware_concurrency());
    gl_renderer_shutdown();
}
BENCHMARK(BM_PresentVramDrawnScale4)->Unit(benchmark::kMillisecond);

}  // namespace
