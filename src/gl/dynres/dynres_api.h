// The OpenGL renderer's side of dynamic resolution as the host sees it: the ceiling of the
// internal scale, the statistics of the level steps and the step itself. The renderer has no
// step resources in this build: the ceiling is 0 (no headroom) and nothing steps.
#pragma once
#include "core/util/types.h"

extern "C" {
struct GlDynresStats {
    int ceiling, level;
    u64 steps, deferred;
    int last_from, last_to;
    double last_ms, last_prep_ms, last_seed_ms, last_rects_ms, last_wide_ms;
    u64 hr_reallocs, wide_reallocs;
};
int gl_renderer_dynamic_resolution_ceiling(void);
void gl_renderer_dynres_stats(GlDynresStats *out);
// 1 when the renderer took the level.
int gl_renderer_step_internal_scale_now(int level);
// The host ledger (six tick counters of host-side renderer work; all 0 here), whether the render
// thread runs, and the render thread's cost measurement switch (both kept by the render thread).
void gl_renderer_host_ledger(u64 out[6]);
int gl_renderer_render_thread_active(void);
int gl_renderer_render_thread_measure(int on);
// Test stand-in: the host sees a render thread running (or not) without one.
void gl_renderer_dynres_stub_render_thread(int active);
extern int s_rth_stub_active;
// Test stand-in for a renderer with headroom: ceiling (0 restores none); steps are taken
// within 1..ceiling.
void gl_renderer_dynres_stub(int ceiling);
}
