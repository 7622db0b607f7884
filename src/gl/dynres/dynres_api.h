// The OpenGL renderer's side of dynamic resolution as the host sees it: the switch, the
// ceiling of the internal scale, the step, the statistics of the steps and the host ledger.
#pragma once
#include "util/types.h"

extern "C" {
struct DynresStepStats {
    int level;     // current level (0 without the drawing pipeline)
    int ceiling;   // while dynamic resolution is on, else 0
    int pending;   // level left for the end of the next present, 0 none
    u64 steps, deferred, refused;
    int last_from, last_to;
    // The last completed step: whole, drain, 1x snapshot with the rectangles and the reseed,
    // rectangles back, wide surfaces (ms).
    double last_ms, last_drain_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    int rects;     // rectangles kept at high resolution by the last step (0..2)
    u64 hr_reallocs, wide_reallocs;
};
// On or off; the ceiling (0 when unavailable), or before a context exists the stored switch.
int gl_renderer_set_dynamic_resolution(int on);
int gl_renderer_dynamic_resolution_ceiling(void);
// Null is ignored.
void gl_renderer_dynres_stats(DynresStepStats *out);
// 1 when the step was recorded for the render thread or the level is now in force.
int gl_renderer_step_internal_scale_now(int level);
// Leaves a step for the end of the next present; 1 accepted, 0 unavailable.
int gl_renderer_request_internal_scale(int level);
// The host ledger: pacing idle ticks, render-pass ticks, present ticks, swap ticks, presents,
// swaps (performance-counter ticks and counts).
void gl_renderer_host_ledger(u64 out[6]);
// Whether the render thread runs, and its cost measurement switch (kept by the render thread).
int gl_renderer_render_thread_active(void);
int gl_renderer_render_thread_measure(int on);
}
