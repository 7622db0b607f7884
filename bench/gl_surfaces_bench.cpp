// The high-resolution and native-wide surfaces on an EGL context, with the typical-frame
// generator through the GPU core and GL_BACKEND, timed to glFinish after the work a present
// would add (the draw queue's replay and, native-wide, the centre composite):
// (a) 2x with native-wide 16:9 against native-wide off; (b) native-wide with fast compositing
// (the 4:3 centre copied from the high-resolution picture) against the drawn centre;
// (c) 4x in window mode (VRAM at 1x, the display in a tile) against the full-VRAM surface.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_surface.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "gl_frame_stream.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_gte.h"

namespace {

// A renderer at scale, windowed (limit 2048) or not; remade when either changes.
bool renderer(int scale, bool window) {
    static void *win = nullptr;
    static int current = 0;
    static bool windowed = false;
    if (current == scale && windowed == window && s_raster_ok) return true;
    if (s_ctx) gl_renderer_shutdown();
    current = 0;
    if (!win) win = gl_egl_window_open(64, 64);
    if (!win) return false;
    gl_surface_use(&GL_SURFACE_EGL);
    platform_env_set("PSX_GL_MAX_DIM", window ? "2048" : "", 0);
    glb_set_scale(scale);
    const int ok = gl_renderer_init_context(win);
    std::fflush(stdout);
    platform_env_set("PSX_GL_MAX_DIM", "", 0);
    if (!ok || (window && !s_hiw)) return false;
    current = scale;
    windowed = window;
    return true;
}

// A shown 320 x 240 display at (0, 0), widescreen native 16:9 or off, the GL table, the pages.
void start_frames(bool wide) {
    gr_set_backend(0);
    gpu_reset_state(1);
    gl_renderer_restage_vram_after_savestate();
    gr_set_backend(1);
    gpu_reset_state(0);
    display_area_x = display_area_y = 0;
    hres1 = 1;
    hres2 = 0;
    h_display_x1 = 0x260;
    h_display_x2 = 0x260 + 320 * 8;
    v_display_y1 = 16;
    v_display_y2 = 256;
    vres = video_mode = 0;
    display_disabled = 0;
    display_depth = 0;
    gpu_ws_reset_config();
    if (wide) {
        // 3D gameplay as the GTE reports it, so the frame is widened.
        gpu_ws_set_gte_game_mode(1);
        psx_ws_note_gte_project(3);
        gpu_ws_configure(16, 9, 0, 0, 2);
    }
    for (u32 word : benchframe::setup_stream()) gpu_write_gp0(word);
}

void end_frames() {
    gpu_ws_reset_config();
    gl_renderer_set_wide_fast(0);
    gr_set_backend(0);
}

void one_frame(const std::vector<u32> &frame, bool wide) {
    for (u32 word : frame) gpu_write_gp0(word);
    flush_flat_batch_impl();
    flush_tex_batch_impl();
    hiw_flush_queue();
    if (wide) wide_blit_center(glw::g_wide_cur, glw::g_wide_cur_base);
    glFinish();
}

// Args: native-wide on, fast compositing on.
void BM_NativeWideFrame(benchmark::State &state) {
    const bool wide = state.range(0) != 0, fast = state.range(1) != 0;
    if (!renderer(2, false)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gl_renderer_set_wide_fast(fast ? 1 : 0);
    start_frames(wide);
    if (wide && !glw::g_wide_cur) {
        end_frames();
        state.SkipWithError("no native-wide surface");
        return;
    }
    const std::vector<u32> frame = benchframe::frame_stream(42);
    one_frame(frame, wide);  // llvmpipe compiles its shader variants at the first draws
    for (auto _ : state) one_frame(frame, wide);
    end_frames();
    state.SetLabel(!wide ? "native-wide off" : fast ? "native-wide, fast centre" : "native-wide, drawn centre");
}
BENCHMARK(BM_NativeWideFrame)->Args({0, 0})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

// Arg: window mode.
void BM_WindowFrame(benchmark::State &state) {
    const bool window = state.range(0) != 0;
    if (!renderer(4, window)) {
        state.SkipWithError(window ? "no window mode at 4x" : "no OpenGL context");
        return;
    }
    start_frames(false);
    if (window && !hiw_ensure(0, 320)) {
        end_frames();
        state.SkipWithError("no window tile");
        return;
    }
    const std::vector<u32> frame = benchframe::frame_stream(42);
    one_frame(frame, false);
    for (auto _ : state) one_frame(frame, false);
    end_frames();
    state.SetLabel(window ? "4x window tile" : "4x full-VRAM");
}
BENCHMARK(BM_WindowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
