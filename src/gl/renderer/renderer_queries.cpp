// The swap interval, the internal-scale report and the upload diagnostics.
#include <algorithm>
#include <atomic>

#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/internal_scale.h"
#include "gl/renderer/renderer_internal.h"
#include "gl/rthread/gl_rth.h"
#include "present/present_thread.h"

namespace {

// The window tile covering the last displayed span, else the first; null without tiles.
const HiwTile *reported_tile() {
    if (s_hiw_n <= 0) return nullptr;
    for (int i = 0; i < s_hiw_n; ++i)
        if (s_hiw_t[i].x0 <= s_hiw_span_x0 && s_hiw_t[i].x1 >= s_hiw_span_x1) return &s_hiw_t[i];
    return &s_hiw_t[0];
}

}  // namespace

extern "C" {

void gl_renderer_set_swap_interval(int interval) {
    gl_rth_acquire("set_swap_interval");
    // Stored before the context test, so a request made without a context is kept in
    // s_swap_interval.
    s_swap_interval = interval;
    ++s_pt_interval_gen;
    if (!s_ctx || !s_surface) return;
    // A nonzero answer is a refusal. Only a refused adaptive interval (negative) is replaced, by
    // plain vsync, and s_swap_interval follows so that it names the interval asked for last.
    if (s_surface->set_swap_interval(interval) != 0 && interval < 0) {
        s_surface->set_swap_interval(1);
        s_swap_interval = 1;
    }
}

int gl_renderer_get_swap_interval(void) {
    gl_rth_acquire("get_swap_interval");
    if (!s_ctx || !s_surface) return -2;
    // While s_pt_on is set the stored value is the answer and the surface is not asked.
    if (s_pt_on) return s_swap_interval;
    int interval = 0;
    return s_surface->get_swap_interval(&interval) ? interval : -2;
}

int gl_renderer_scale_info(GlScaleReport *r) {
    gl_rth_acquire("scale_info");
    if (!r) return 0;
    *r = GlScaleReport{};
    r->requested = s_req_scale;
    r->effective = s_raster_ok ? s_out_scale : 0;
    r->largest_fit = gl_largest_fit_scale(s_gl_max_dim, s_vram_budget);
    r->gpu_max_dim = s_gl_max_dim;
    r->clamp_reason = s_scale_clamp_reason;
    r->alloc_retries = s_scale_alloc_retries;
    r->budget_mib = static_cast<s32>(s_vram_budget >> 20);
    if (s_raster_ok) {
        r->surface_w = 1024 * s_hr_alloc;
        r->surface_h = 512 * s_hr_alloc;
        r->hr_scale = s_hr_scale;
        r->dynres_ceiling = s_alloc_scale;
    }
    // Needs only a context and a window, so the drawable size is filled in even while the pipeline
    // is not ready and the surface fields stay 0.
    if (s_ctx && s_win && s_surface) s_surface->drawable_size(s_win, &r->drawable_w, &r->drawable_h);
    r->hires_window = s_hiw ? 1 : 0;
    if (const HiwTile *t = reported_tile()) {
        r->window_x = t->x0;
        r->window_w = t->x1 - t->x0;
        r->window_w_px = r->window_w * s_out_scale;
        r->window_h_px = 512 * s_out_scale;
    }
    r->window_grows = s_hiw_grows;
    r->window_tiles = s_hiw_n;
    const u64 k = static_cast<u64>(std::max(s_out_scale, 1));
    u64 bytes = 0;
    // 4096 bytes per native column at 1x is the full surface's rate (1024 columns make 4 MiB). A
    // 320-wide tile at 8x takes 320 * 64 * 4096 bytes, which is 80 MiB. Rounding down to MiB waits
    // for the sum.
    for (int i = 0; i < s_hiw_n; ++i) bytes += static_cast<u64>(s_hiw_t[i].x1 - s_hiw_t[i].x0) * k * k * 4096;
    r->window_mib = static_cast<s32>(bytes >> 20);
    return s_raster_ok ? 1 : 0;
}

// The counters may be written by the thread that owns the context while this copies them;
// each one is read whole, though two counters may come from different flushes.
void gl_renderer_runtime_diag(GlRuntimeUploadDiag *record) {
    if (!record) return;
    u64 v[6];
    // The index order of s_rt_up_diag must match the field order of GlRuntimeUploadDiag, because
    // the record is built by position.
    for (int i = 0; i < 6; ++i) v[i] = s_rt_up_diag[i].load(std::memory_order_relaxed);
    *record = GlRuntimeUploadDiag{v[0], v[1], v[2], v[3], v[4], v[5]};
}
}
