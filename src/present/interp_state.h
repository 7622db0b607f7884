// Temporal blending's state shared by its configuration, capture and present units. Touched
// only by the thread that owns the GL context.
#pragma once
#include "util/types.h"
#include "gl/context/gl_api.h"
#include "present/interp_schedule.h"

extern "C" {
extern s32 s_interp_diag;
extern double s_interp_host_hz, s_interp_target_hz, s_interp_source_hz;
extern s32 s_interp_blend_mode, s_interp_hold, s_interp_suspended, s_interp_source, s_interp_xr_gated;
extern u64 s_interp_captures, s_interp_duplicates, s_interp_swaps;

extern GLuint s_interp_fbo;
extern s32 s_interp_valid;  // 0 none, 1 one capture, 2 a pair
extern s32 s_interp_cur, s_interp_prev;
extern s32 s_interp_w, s_interp_h;          // capture texture size
extern s32 s_interp_src_w, s_interp_src_h;  // captured source size in output pixels
extern s32 s_interp_linear, s_interp_force_4_3, s_interp_source_path;
extern s32 s_interp_origin_x, s_interp_origin_y;
extern double s_interp_phase_lo, s_interp_phase_hi;
extern FrameFlipTracker s_interp_flip;
extern FrameInterpolationSchedule s_interp_schedule;

// The render-pass generation chosen at the last new frame (-1 none).
extern s32 s_pgen_promote;

// Host time the render-pass planner reads: counter ticks spent waiting for present slots,
// presenting and running render passes, source intervals begun, and the present cost average.
extern u64 s_idle_ticks_accum, s_present_ticks_accum, s_pass_ticks_accum;
extern u32 s_intervals_since_plan;
extern double s_present_cost_ema;

// The OpenXR gate: a change of the session state empties the history; 1 while a session runs.
int interp_xr_gate(void);
// Matches the render-pass generations against a new guest frame and picks the one to promote.
void interp_match_generations(int origin_x, int origin_y, int source_path, int capture_w, int capture_h);
}
