// A dynamic-resolution step on an EGL context with two native-wide 16:9 surfaces (the kept
// rows of a 240-line picture): 4x -> 2x and 2x -> 4x, timed to glFinish, with the step's own
// phase timings (PSX_DYNRES_TIMING closes each phase with glFinish) as counters in ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/context/gl_surface.h"
#include "gl/dynres/dynres.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "platform/env.h"

namespace {

// A 4x renderer with dynamic resolution on, a shown 320 x 240 display and two wide surfaces.
bool step_renderer() {
    static void *win = nullptr;
    if (s_ctx) gl_renderer_shutdown();
    if (!win) win = gl_egl_window_open(64, 64);
    if (!win) return false;
    gl_surface_use(&GL_SURFACE_EGL);
    platform_env_set("PSX_DYNRES_TIMING", "1", 0);
    s_dyn_on = 1;
    glb_set_scale(4);
    const int ok = gl_renderer_init_context(win);
    std::fflush(stdout);
    if (!ok || !s_alloc_scale) return false;
    glb_init(vram);
    gpu_init();
    for (u32 w : {0x05000000u, 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12,
                  0x07000000u | 16u | (16u + 240u) << 10, 0x08000001u, 0x03000000u})
        gpu_write_gp1(w);
    glb_set_draw_area(0, 0, 319, 239);
    glb_wide_configure(426, 53);
    for (int base : {0, 320}) {
        const int slot = wide_slot_of(wide_fbo_for(base));
        if (slot < 0) return false;
        glw::s_dyn_wide_y0[slot] = 0;
        glw::s_dyn_wide_y1[slot] = 240;
    }
    return true;
}

void finish_bench() {
    platform_env_set("PSX_DYNRES_TIMING", "", 0);
    gl_renderer_shutdown();
    s_dyn_on = 0;
}

// Arg: the level stepped to (from the other of 4 and 2).
void BM_DynresStep(benchmark::State &state) {
    const int to = static_cast<int>(state.range(0)), from = to == 2 ? 4 : 2;
    if (!step_renderer()) {
        state.SkipWithError("no OpenGL context with dynamic resolution");
        return;
    }
    double drain = 0, seed = 0, rects = 0, wide = 0;
    // The step's timing lines go to /dev/null while it runs.
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    for (auto _ : state) {
        state.PauseTiming();
        gl_renderer_step_internal_scale_now(from);
        glFinish();
        state.ResumeTiming();
        gl_renderer_step_internal_scale_now(to);
        glFinish();
        DynresStepStats st{};
        gl_renderer_dynres_stats(&st);
        drain += st.last_drain_ms;
        seed += st.last_seed_ms;
        rects += st.last_rects_ms;
        wide += st.last_wide_ms;
    }
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (null >= 0) close(null);
    const auto avg = [&](double v) { return benchmark::Counter(v, benchmark::Counter::kAvgIterations); };
    state.counters["drain_ms"] = avg(drain);
    state.counters["1x_rects_reseed_ms"] = avg(seed);
    state.counters["rects_back_ms"] = avg(rects);
    state.counters["wide_ms"] = avg(wide);
    state.SetLabel(to == 2 ? "4x -> 2x, two wide surfaces" : "2x -> 4x, two wide surfaces");
    finish_bench();
}
BENCHMARK(BM_DynresStep)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

}  // namespace
