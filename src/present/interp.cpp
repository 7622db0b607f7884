// Temporal blending's configuration, switches, diagnostics and history reset.
#include "present/interp.h"

#include <cstdio>
#include <cstring>

#include "framegen/fg_state.h"
#include "framegen/pass_generations.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "platform/env.h"
#include "present/interp_state.h"

extern "C" {

// Set when the last configuration call passed its rate checks. Suspension and an OpenXR session
// don't clear it; they hold blending back separately, so the configured rates survive both.
s32 s_interp_enabled = 0;
s32 s_interp_diag = 0;
// The host rate is stored as given, while the target and source rates are 0 whenever blending is
// off.
double s_interp_host_hz = 0, s_interp_target_hz = 0, s_interp_source_hz = 0;
// Blend mode and hold are both derived from one mode number, so at most one of them is set; with
// both 0 the blend is linear.
s32 s_interp_blend_mode = 0, s_interp_hold = 0, s_interp_suspended = 0, s_interp_source = 0, s_interp_xr_gated = 0;
u64 s_interp_captures = 0, s_interp_duplicates = 0, s_interp_swaps = 0;

GLuint s_interp_fbo = 0;
s32 s_interp_valid = 0;
s32 s_interp_cur = 0, s_interp_prev = 0;
s32 s_interp_w = 0, s_interp_h = 0;
s32 s_interp_src_w = 0, s_interp_src_h = 0;
s32 s_interp_linear = 0, s_interp_force_4_3 = 0, s_interp_source_path = -1;
s32 s_interp_origin_x = -1, s_interp_origin_y = -1;
double s_interp_phase_lo = 0, s_interp_phase_hi = 1.0;
FrameFlipTracker s_interp_flip = {0, 1, 0};
FrameInterpolationSchedule s_interp_schedule = {};

s32 s_pgen_promote = -1;

u64 s_idle_ticks_accum = 0, s_present_ticks_accum = 0, s_pass_ticks_accum = 0;
u32 s_intervals_since_plan = 0;
double s_present_cost_ema = 0;

// Returns the history to its starting values, pass generations included, so that no later blend
// uses a picture from before the change. The framebuffer name, the switches and the counters stay
// as they are.
void interp_history_reset(void) {
    s_interp_valid = 0;
    s_interp_w = s_interp_h = 0;
    s_interp_src_w = s_interp_src_h = 0;
    s_interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_interp_schedule);
    frame_flip_tracker_reset(&s_interp_flip);
    s_interp_origin_x = s_interp_origin_y = -1;
    s_interp_phase_lo = 0;
    s_interp_phase_hi = 1.0;
    for (PassGeneration &g : s_pgen) g.valid = g.promoted = 0;
    s_pgen_promote = -1;
}

// Only zeroes the framebuffer name and makes no GL delete call, then drops the history that went
// with it.
void interp_forget_objects(void) {
    s_interp_fbo = 0;
    interp_history_reset();
}

// Resets the history only when the session state flips, on entry and on exit alike, so polling it
// repeatedly costs nothing more.
int interp_xr_gate(void) {
    const int session = psx_openxr_session_active() ? 1 : 0;
    if (session != s_interp_xr_gated) {
        s_interp_xr_gated = session;
        interp_history_reset();
    }
    return session;
}

void gl_renderer_set_interpolation(int on, double host_hz, double target_hz, double source_hz, int mode) {
    gl_rth_acquire("set_interpolation");
    // With no target the host rate is used, and a faster source raises the result: host 60, target
    // 0, source 75 gives 75.
    double t = target_hz > 0 ? target_hz : host_hz;
    if (source_hz > t) t = source_hz;
    // Written so that a NaN rate fails every comparison and leaves blending off.
    const int active = on && t <= 1000 && source_hz >= 1 && source_hz <= 1000 && source_hz <= t ? 1 : 0;
    // Read again on each call; unset, empty or starting with 0 means off.
    const char *diag = platform_env_get("PSX_GL_INTERP_DIAG");
    s_interp_diag = diag && diag[0] && diag[0] != '0' ? 1 : 0;
    const double stored_t = active ? t : 0, stored_source = active ? source_hz : 0;
    // Must run before the assignments below, since it compares against the old values. Disabling
    // twice with different rates resets nothing, because both store 0; a change of mode alone
    // keeps the history too.
    if (active != s_interp_enabled || stored_source != s_interp_source_hz || stored_t != s_interp_target_hz)
        interp_history_reset();
    s_interp_enabled = active;
    s_interp_host_hz = host_hz;
    s_interp_target_hz = stored_t;
    s_interp_source_hz = stored_source;
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    if (!active) {
        std::printf("quillmere: GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    } else {
        const char *how = s_interp_hold         ? "hold, in-between frames from render passes"
                          : s_interp_blend_mode ? "change-adaptive blend"
                                                : "linear blend";
        std::printf("quillmere: GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                    "render thread (%s; no motion vectors)\n",
                    t, source_hz, how);
    }
    std::fflush(stdout);
}

// Answers 1 only for mode 2, and keeps the history.
int gl_renderer_set_interpolation_blend(int mode) {
    gl_rth_acquire("set_interpolation_blend");
    s_interp_blend_mode = mode == 1;
    s_interp_hold = mode == 2;
    return s_interp_hold;
}

void gl_renderer_set_interpolation_suspended(int suspended) {
    if (rth_record_mode()) {
        const u32 w = static_cast<u32>(static_cast<s32>(suspended));
        // Once recorded, the change is left to the queued command and the flag is untouched here;
        // if recording fails, the call acquires and applies it directly.
        if (rth_record_words(RT_OP_INTERP_SUSPEND, 0, &w, 1)) return;
        gl_rth_acquire("set_interpolation_suspended");
    }
    const s32 flag = suspended ? 1 : 0;
    // Both suspending and resuming reset the history, but repeating the current state does not.
    if (flag != s_interp_suspended) interp_history_reset();
    s_interp_suspended = flag;
}

void gl_renderer_set_interpolation_source(int source) {
    gl_rth_acquire("set_interpolation_source");
    const s32 flip = source == 1 ? 1 : 0;
    if (flip != s_interp_source) interp_history_reset();
    s_interp_source = flip;
    if (flip && s_interp_enabled) {
        std::printf("quillmere: GL temporal blending follows guest frame flips (flip-aware source)\n");
        std::fflush(stdout);
    }
}

int gl_renderer_interpolation_owns_cadence(void) {
    if (!s_ctx || !s_interp_enabled) return 0;
    // The gate comes first so that a session change is noticed even while suspended. This query
    // can therefore reset the history.
    return !interp_xr_gate() && !s_interp_suspended ? 1 : 0;
}

void gl_renderer_interpolation_source_diag(int *flip_source, int *vblanks_per_frame, u64 *captures,
                                           u64 *duplicates) {
    gl_rth_acquire("interpolation_source_diag");
    if (flip_source) *flip_source = s_interp_source;
    if (vblanks_per_frame) *vblanks_per_frame = static_cast<int>(s_interp_flip.learned);
    if (captures) *captures = s_interp_captures;
    if (duplicates) *duplicates = s_interp_duplicates;
}

void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, u64 *host_hz_bits, double *target_hz,
                                    u64 *swaps) {
    gl_rth_acquire("interpolation_diag");
    if (enabled) *enabled = s_interp_enabled;
    if (suspended) *suspended = s_interp_suspended;
    if (valid) *valid = s_interp_valid;
    // Copies the double's bit pattern, not its rounded value: 60.0 arrives as 0x404E000000000000.
    if (host_hz_bits) std::memcpy(host_hz_bits, &s_interp_host_hz, sizeof *host_hz_bits);
    if (target_hz) *target_hz = s_interp_target_hz;
    if (swaps) *swaps = s_interp_swaps;
}
}
