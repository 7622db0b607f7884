// Post effects over a 1920 x 1080 picture on an EGL pbuffer window (llvmpipe where no GPU is
// present), timed to glFinish: the built-in bloom chain (mask from the class bit) and the
// FXAA chain. And the crt colour table's creation (goal under 20 ms).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/color_lut.h"
#include "gpu/gpu.h"
#include "present/postfx.h"
#include "present/presentation.h"

namespace {

void *s_window = nullptr;

bool postfx_renderer() {
    gl_renderer_shutdown();
    if (!s_window) s_window = gl_egl_window_open(1920, 1080);
    if (!s_window) return false;
    gl_surface_use(&GL_SURFACE_EGL);
    glb_set_scale(4);
    if (!gl_renderer_init_context(s_window)) return false;
    glb_init(vram);
    glb_fill_rect(0, 0, 320, 240, 0x1234);
    glb_set_precise_triangle(1, 40 << 16, 40 << 16, 280 << 16, 60 << 16, 60 << 16, 200 << 16);
    glb_set_depth_triangle(1, 100.0f, 100.0f, 100.0f);
    glb_draw_flat_triangle(40, 40, 280, 60, 60, 200, 0x6318);
    gl_renderer_set_display_aspect(16, 9);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    std::fflush(stdout);
    glFinish();
    return true;
}

void run_chain(benchmark::State &state, float bloom, int aa) {
    gl_renderer_set_bloom(bloom);
    gl_renderer_set_post_aa(aa);
    if (!postfx_renderer()) {
        state.SkipWithError("no EGL context");
        return;
    }
    postfx_present(1, 1, 0, 0, 1920, 1080);  // programs built outside the timing
    glFinish();
    for (auto _ : state) {
        postfx_present(1, 1, 0, 0, 1920, 1080);
        glFinish();
    }
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_aa(0);
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_shutdown();
}

void BM_PostFxBloom1080(benchmark::State &state) { run_chain(state, 1.0f, 0); }
BENCHMARK(BM_PostFxBloom1080)->Unit(benchmark::kMillisecond);

void BM_PostFxFxaa1080(benchmark::State &state) { run_chain(state, 0.0f, 1); }
BENCHMARK(BM_PostFxFxaa1080)->Unit(benchmark::kMillisecond);

void BM_ColorLutCreateCrt(benchmark::State &state) {
    const ColorLutParams p{SCREEN_KIND_CRT, -1.0, COLOR_GAMUT_SRGB};
    for (auto _ : state) {
        ColorLut *t = color_lut_create(&p);
        benchmark::DoNotOptimize(t);
        color_lut_destroy(t);
    }
}
BENCHMARK(BM_ColorLutCreateCrt)->Unit(benchmark::kMillisecond);

}  // namespace
