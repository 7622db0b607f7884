// The render thread's time per present with the present thread on and off, on a shown
// 1920 x 1080 SDL window (needs an X display, e.g. xvfb-run; skipped without one). Reported
// per present: the time the render thread spent in the swap and, with the present thread on,
// its measured swap times. Xvfb has no vblank, so the figures compare work, not pacing.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "gl/context/gl_surface.h"
#include "gl/context/sdl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/presentation.h"
#include "present/present_thread.h"
#include "present/render_thread.h"

#include <SDL2/SDL.h>

namespace {

void BM_RenderThreadPresent(benchmark::State &state) {
    const bool on = state.range(0) != 0;
    const char *display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError("SDL video failed");
        return;
    }
    gl_sdl_request_attributes();
    SDL_Window *window = SDL_CreateWindow("quillmere present bench", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    gl_surface_use(nullptr);
    if (!window || gl_renderer_init_context(window) != 1) {
        state.SkipWithError("no OpenGL context");
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
        return;
    }
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_reset_state(0);
    gl_renderer_set_present_thread(on ? 1 : 0, 3);
    if (gl_renderer_render_thread_start(2) != 1) {
        state.SkipWithError("render thread did not start");
    } else {
        const u64 swap0 = s_rthf_swap_ns;
        u64 presents = 0, colour = 0;
        for (auto _ : state) {
            gr_fill_rect(0, 0, 320, 240, static_cast<u16>(++colour & 0x7FFF));  // a changed picture
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
            gl_renderer_render_thread_frame_boundary();
            rt_drain();
            ++presents;
        }
        const double n = presents ? static_cast<double>(presents) : 1.0;
        state.counters["render_swap_us"] = static_cast<double>(s_rthf_swap_ns - swap0) / 1e3 / n;
        gl_renderer_render_thread_stop();
        PtStats st;
        pt_get_stats(&st);
        if (on && st.presents) {
            state.counters["pt_swap_avg_us"] = static_cast<double>(st.swap_ns_total) / 1e3 / st.presents;
            state.counters["pt_swap_max_us"] = static_cast<double>(st.swap_ns_max) / 1e3;
            state.counters["pt_waits"] = static_cast<double>(st.waits);
        }
    }
    gl_renderer_shutdown();
    gl_renderer_set_present_thread(0, 3);
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    SDL_DestroyWindow(window);
    SDL_Quit();
}
BENCHMARK(BM_RenderThreadPresent)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(120);

}  // namespace
