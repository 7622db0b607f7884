// Netplay presentation glue that needs no window: the hold interval of a stalled session, the
// catch-up live-present decision, the local-viewport half of a vertical split screen and the
// per-frame queries of the host frame. Netplay is never active in this build, so the host
// frame's queries answer "no local view" and the rules live in pure helpers.
#pragma once
#include "util/types.h"

struct GpuDisplayInfo;

extern "C" {
struct NetplayViewRect {
    s32 x, y, w, h;
};

// The frame period rounded to whole milliseconds and kept within 8..33.
u32 netplay_hold_interval_ms(double frame_period_ms);
// Whether a replayed catch-up frame with frames_left to the confirmed frontier is shown live
// at now_ms, given the last live present (updated when it is); prints the line once per tick.
int netplay_catchup_live_decide(u32 frames_left, u32 sim_tick, double now_ms, double *last_live_ms);
int netplay_replay_catchup_should_live_present(u32 frames_left);
// Crops rows of ARGB pixels in place to port 0's or 1's half of a vertical split: each row
// keeps width/2 pixels from column 0 or width - width/2, packed; 1 when it cropped.
int netplay_crop_to_half(u32 *pixels, int *width, int rows, int port);
int crop_present_to_netplay_local_viewport(u32 *pixels, int *width, int rows);

int netplay_game_local_view(const GpuDisplayInfo *info, NetplayViewRect *out);
int netplay_local_viewport_slot(void);
// With a session running and timing on, notes the gap since the previous present.
void netplay_note_present(void);

// Netplay frame timing for the game-rate line, kept while PSX_NETPLAY_TIMING is on (read once:
// set, not empty, not starting with "0"): the guest and admit milliseconds of each admitted
// netplay frame and whether it was re-simulated, and the gaps between presents (the first 128).
struct NetplayFrameTiming {
    double guest_ms_per_frame, admit_ms_per_frame, replay_percent;
    u32 gap_p95_ms, gap_max_ms;  // the 95th percentile of the sorted gaps and the largest
    u64 gaps;
};
void netplay_timing_note_frame(double guest_ms, double admit_ms, int replayed);
void netplay_timing_note_present(double now_ms);
// With timing on and netplay frames noted: fills out, clears the totals and the gap list and
// returns 1; otherwise 0 and nothing changes.
int netplay_timing_take(NetplayFrameTiming *out);
// The mod profile's split-screen local-viewport mode (1: each player sees their half).
extern int g_netplay_local_viewport;
}
