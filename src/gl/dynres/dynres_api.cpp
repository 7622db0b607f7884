// Dynamic resolution's switch, entries and shared state: the step recorded for the render
// thread or applied here, the pending step, the statistics and the host ledger.
#include "gl/dynres/dynres_api.h"

#include <algorithm>
#include <atomic>

#include "gl/dynres/dynres.h"
#include "gl/dynres/dynres_stats.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gpu/display_readout.h"
#include "gpu/gpu_display.h"
#include "present/render_thread.h"

namespace {
DynresStepStats s_dyn_stats{};
// Spin lock over s_dyn_stats: 0 free, 1 held.
std::atomic<u8> s_dyn_stats_lock{0};

// The emulation side while the render thread runs and it does not hold the context.
bool recording_side() { return s_rth_on && !rt_on_render_thread() && !rt_held(); }
}  // namespace

extern "C" {

s32 s_dyn_on = 0;
s32 s_dyn_pending = 0;
s32 s_dyn_rth_disp[5] = {};
s32 s_dyn_rth_disp_valid = 0;
std::atomic<u64> s_dyn_ledger[6] = {};
std::atomic<u64> s_dyn_last_swap_ticks{0};

}  // extern "C"

// Returns with the lock held, so each call needs a dyn_stats_end once the reference is no longer
// used. A second call on the same thread before that would spin forever.
DynresStepStats &dyn_stats_begin(void) {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
    }
    return s_dyn_stats;
}

void dyn_stats_end(void) { s_dyn_stats_lock.store(0, std::memory_order_release); }

extern "C" {

void dyn_ledger_add(int index, u64 value) {
    if (!s_dyn_on || index < 0 || index >= 6) return;
    // Relaxed order is enough for separate running totals; the counters order no other data.
    s_dyn_ledger[index].fetch_add(value, std::memory_order_relaxed);
}

void gl_renderer_host_ledger(u64 out[6]) {
    if (!out) return;
    // Each counter is loaded on its own, so the six values need not belong to one instant.
    for (int i = 0; i < 6; ++i) out[i] = s_dyn_ledger[i].load(std::memory_order_relaxed);
}

int gl_renderer_set_dynamic_resolution(int on) {
    s_dyn_on = on ? 1 : 0;
    // Before the renderer is up only the switch is recorded.
    if (!s_ctx || !s_raster_ok) return s_dyn_on;
    gl_rth_acquire("set_dynamic_resolution");
    if (!s_dyn_on) {
        // Switching off queues a return to the ceiling, the scale the game had when stepping was
        // enabled. The ceiling itself stays set.
        if (s_alloc_scale) s_dyn_pending = s_alloc_scale;
        return s_alloc_scale;
    }
    // An existing ceiling is kept. At a scale below 2 there is no lower level to step to.
    if (s_alloc_scale || s_hiw || s_cpu_auth_dual || s_hr_scale < 2) return s_alloc_scale;
    if (!dyn_resources()) return 0;
    // The scale in force becomes the ceiling: at 4, later requests may pick 1 to 4.
    s_alloc_scale = s_hr_scale;
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return s_raster_ok && s_dyn_on ? s_alloc_scale : 0; }

int dyn_record_step(int level) {
    if (!recording_side()) return 0;
    if (gpu_display_is_depth24()) {
        gl_rth_acquire("depth24");
        return 0;
    }
    // s_rthm_scale holds the last level recorded, so repeating a request queues no second step.
    if (level == s_rthm_scale) return 1;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // After the level, the words follow the order of s_dyn_rth_disp: disabled flag, x, y, width,
    // height.
    const u32 words[6] = {static_cast<u32>(level),     d.disabled ? 1u : 0u,      static_cast<u32>(d.display_x),
                          static_cast<u32>(d.display_y), static_cast<u32>(d.width), static_cast<u32>(d.height)};
    if (rth_record_words(RT_OP_DYNRES, 0, words, 6)) {
        s_rthm_scale = level;
        return 1;
    }
    gl_rth_acquire("dyn_step");
    return 0;
}

int gl_renderer_step_internal_scale_now(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    // Clamped to 1 up to the ceiling: with a ceiling of 4, 9 becomes 4 and 0 becomes 1.
    level = std::max(std::min(level, static_cast<int>(s_alloc_scale)), 1);
    if (dyn_record_step(level)) return 1;
    // An immediate step replaces a pending one, which would otherwise change the level again at
    // the next present.
    s_dyn_pending = 0;
    return dyn_apply(level) && s_hr_scale == level ? 1 : 0;
}

int gl_renderer_request_internal_scale(int level) {
    if (!s_alloc_scale || !s_raster_ok) return 0;
    level = std::min(std::max(level, 1), static_cast<int>(s_alloc_scale));
    // Asking for the level already in force cancels an earlier pending step.
    if (!dyn_record_step(level)) s_dyn_pending = level == s_hr_scale ? 0 : level;
    return 1;
}

void dyn_apply_pending(void) {
    if (!s_dyn_pending || recording_side()) return;
    const int level = s_dyn_pending;
    // Cleared before applying, so a step that fails is not retried at every present.
    s_dyn_pending = 0;
    dyn_apply(level);
}

void gl_renderer_dynres_stats(DynresStepStats *out) {
    if (!out) return;
    *out = dyn_stats_begin();
    dyn_stats_end();
    const bool emu = recording_side();
    // The recording side reports the level it last recorded, which the render thread may not have
    // applied yet.
    out->level = !s_raster_ok ? 0 : emu ? s_rthm_scale : s_hr_scale;
    out->ceiling = gl_renderer_dynamic_resolution_ceiling();
    out->pending = emu ? 0 : s_dyn_pending;
}
}

// The member pointer picks the counter, and the increment happens under the lock so that
// concurrent counts are not lost.
void dyn_stats_count(u64 DynresStepStats::*counter) {
    ++(dyn_stats_begin().*counter);
    dyn_stats_end();
}
