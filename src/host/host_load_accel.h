// The host frame's per-vblank decisions that feed each other: load acceleration (the guest runs
// ahead of its video cadence while the disc loads), the movie skip (a playing full-motion video
// is ended through the game's frame-total table or a held START) and the audio hand-off (the
// SPU's output moves to the device, is muted with a fade-out and a hangover while a movie is
// skipped, or is sunk while loads are accelerated).
#pragma once
#include "util/types.h"

extern "C" {

// One change of the loading state.
struct LoadTransition {
    u32 frame;     // low bits of the host frame count
    u32 ms;        // host milliseconds
    u16 load_run;  // consecutive loading vblanks, capped at 0xFFFF
    u8 read;       // a data read was active
    u8 loading;
    u8 acceleration;
};

extern int g_turbo_loads_enabled;
extern int g_turbo_load_release_frames;
extern int g_turbo_load_wall_multiplier;
extern u64 g_turbo_loads_frames;
extern int g_auto_skip_fmv;
extern int g_fmv_skip_no_xa;
extern int g_fmv_skip_no_xa_hold;
extern u32 g_fmv_skip_total_table;
extern u32 g_fmv_skip_movie_id;
extern u16 g_fmv_skip_end_total;
extern int g_turbo_audio_sink_enabled;
extern int g_turbo_audio_sink_active;
extern u64 s_load_transition_total;

// The three steps, in the order the host frame runs them.
int host_load_acceleration_step(void);
int host_movie_skip_step(void);
void host_audio_handoff_step(int acceleration, int movie_skip);
// All three; fills the frame's two flags.
void host_audio_handoff(int *acceleration, int *movie_skip);

// The load-transition ring (512 entries): entries ever written, and entry index (mod 512).
u64 load_transition_total(void);
int load_transition_get(u64 index, LoadTransition *out);

// The hand-off's part of present_session_reset: the decode count, the hold and the fade-in.
void host_handoff_session_reset(void);

}  // extern "C"
