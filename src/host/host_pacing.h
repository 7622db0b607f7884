// Frame pacing and present cadence: the guest's video-standard period, whether the driver's
// vsync owns the cadence, the cadence line, and the wall-clock pacer on the project clock.
#pragma once
#include "util/types.h"
#include "platform/host_clock.h"

extern "C" {

// vsync mode: 0 off, 1 on, -1 adaptive, 2 variable refresh.
extern int g_video_vsync;
extern double g_guest_frame_period_ms;  // 20.0 PAL, 1000/59.94 NTSC
extern double g_frame_period_ms;        // what the pacer waits for
extern int g_video_timing_generation_seen;
extern bool g_mod_native_vblank_rate;
extern int g_present_vsync_disabled;
extern bool g_netplay_vsync_forced_off;
extern int g_frame_interpolation, g_frame_interpolation_fps, g_frame_interpolation_blend;
extern double g_host_refresh_hz;
extern u64 s_frame_pacer;

// SDL's millisecond ticks on the platform clock, the fake counter in milliseconds under a test
// clock (platform/host_clock.h); the menus' deadlines and waits go through this and
// host_sleep_ms.
u64 host_ticks_ms(void);

int psx_present_vsync_owns_cadence(void);
int present_effective_swap_interval(void);
void apply_present_cadence(void);
// The cadence as configured again once a netplay session is over: vsync that the session
// forced off is allowed again, and every presenter takes the interval.
void present_cadence_restore(void);
void log_present_cadence(void);
void sync_guest_cadence_to_video_standard(void);
// Temporal blending as configured, on or off: for the host refresh, the interpolation rate
// (0: the refresh), the guest rate and the blend mode, and its source.
void host_gl_set_interpolation(void);
// The same when frame interpolation is on and OpenGL active in a window (a cadence change).
void host_gl_apply_interpolation(void);
int present_should_wall_pace(void);
void frame_pacer_wait(u64 *pacer, double period_ms);
unsigned frame_pacing_sleep_ms(u64 now, u64 due, u64 frequency, u64 cap);

}  // extern "C"
