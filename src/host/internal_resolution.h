// Internal resolution: what the player asked for (a preset name, a number of lines or the
// display's height, times a supersampling factor) turned into the OpenGL renderer's integer
// scale, and the set-up of dynamic resolution between a floor and a ceiling.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
// Requests: 0 none, 1 native, -1 match the display, 2..8640 lines.
extern int g_video_internal_res, g_video_internal_res_env;
// Supersampling in thousandths (1000..4000) and the lines of the guest picture at scale 1.
extern int g_video_ss_milli, g_video_ref_lines;
// The scale asked of the renderer (after the renderer's cap); g_video_scale is what it gave.
extern int g_video_requested_scale;
extern int g_video_dynres, g_video_dynres_env, g_video_dynres_min, g_video_dynres_min_env;

// "2", "1.5x", "2.25X": thousandths 1000..4000; 0 when not recognised.
int psx_ss_parse_milli(const char *text);
// The preset label of a request value; null for values without one.
const char *psx_ir_label_for(int value);
// The request in force: environment, else the mod's, else the configuration's.
int psx_effective_internal_resolution(void);
int psx_resolve_internal_scale_ss(int request, int ref_lines, int display_h, int max_scale, int ss_milli);
// Sets g_video_scale from the request in force (nothing without one).
void apply_internal_resolution(int display_h);

// Start-up: PSX_INTERNAL_RESOLUTION and PSX_SUPERSAMPLE, then (after the post anti-aliasing
// mode) PSX_DYNRES and PSX_DYNRES_MIN, over the configured values, each unparsable one
// reported and ignored.
void internal_resolution_read_env(void);
void dynres_read_env(void);
// Sets up dynamic resolution once the OpenGL context exists.
void dynres_setup(void);
void dynres_apply_level(int level);
// -1 while dynamic resolution is off; else forces (or for 0 releases) a level and returns the
// level applied.
int psx_dynres_force(int level);
void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling);
// The status object's members; returns the length written (at most size - 1).
int psx_dynres_status_json(char *buffer, size_t size);
// The per-vblank sampling (with dynamic resolution on and OpenGL active): measures the
// interval, decides the reason, hold and representativeness, switches controllers with the
// render thread, feeds the controller in use, traces and applies its level.
void dynres_frame_sample(void);
// A save-state load asks the next sample to hold for 2 s; the host frame's pacer waits add up.
void dynres_note_savestate_load(void);
void dynres_add_pacer_wait(u64 ticks);
// The controller in use's last load (0 before any decision).
double dynres_last_load(void);
// Whether it is asked for (environment switch, else configuration).
int psx_dynres_requested(void);
}
