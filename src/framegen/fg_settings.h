// Frame generation's public face: the switches the host sets (on/off, method, display and
// guest rates, holds asked for by dynamic resolution), the projection sources the precise
// triangle path feeds, and the read-outs (counts, costs, real share, status JSON). The driver
// on the render thread reads what these set.
#pragma once
#include <atomic>

#include "util/types.h"
#include "framegen/fg_pacing.h"

extern "C" {

// Switching frame generation on (1) or off (0). Off also frees the generation surfaces, the
// held real frame and the reprojection resources. Either way the recorded frames are reset.
void gl_renderer_set_frame_generation(int on);
// 1: reprojection; any other value: replay.
void gl_renderer_set_frame_generation_method(int method);
int gl_renderer_frame_generation_method(void);
void gl_renderer_frame_gen_configure(double refresh_hz, double guest_hz);
// kind 1: the frame ran over budget; any other kind: dynamic resolution stepped down.
void gl_renderer_frame_gen_hold(int kind, double seconds);
// The guest frame that just ended was re-simulated (emulation thread, at the frame boundary):
// its frames come unpaced. No generated frame is planned (hold "resim") and no late, backed-up
// or behind signal trips generation until 0.5 s after the last such frame, and the guest-late
// pacer starts again with the next frame played at its pace.
void gl_renderer_frame_gen_resim(void);
void gl_renderer_frame_gen_counts(u64 *generated, u64 *real);
void gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns);
// The share of a guest frame left to real drawing after the generated frames, 0.35 to 1.
double gl_renderer_frame_gen_real_share(void);
// The status members (an object without its braces); the length the formatted print reports.
int gl_renderer_frame_gen_json(char *buf, int size);
// Releases the reprojection resources (nothing without a context).
void rp_free(void);

// Releases frame generation's GL objects (surfaces, held frame, reprojection resources, timer
// queries) before the context goes away, and resets the recorded frames.
void fg_gl_release(void);
// The recorded frames reset: every slot invalid, the recording slot restarted from the
// renderer's draw state, triangle records and pending source dropped.
void fg_reset(void);
// The cost model and the ceiling, made on first use (spike clamp follows the method).
FgCostModel *fg_cost_model(void);
FgCeiling *fg_ceiling_model(void);
// Publishes one measured generated-frame cost (ns) under the sequence counter.
void fg_cost_publish(u64 cost_ns);
// Which breaker set-up is in force: 0 none yet, 1 replay, 2 reprojection.
extern s32 s_fg_brk_method;

// Counters of the driver (render thread writes; the status and the host read).
extern std::atomic<u64> s_fg_generated, s_fg_real_presents;
extern u64 s_fg_reprojected, s_fg_rp_fallback, s_fg_end_ahead, s_fg_end_bp, s_fg_end_phase, s_fg_swaps;
extern u32 s_fg_trips_late, s_fg_trips_bp, s_fg_rp_zn;
extern double s_fg_rp_ms[2];  // reprojection depth pass and warp, milliseconds
}
