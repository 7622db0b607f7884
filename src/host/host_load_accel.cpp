// Load acceleration, the movie skip and the audio hand-off of the host frame (emulation thread
// only). Acceleration begins with the fourth consecutive loading vblank and lasts the release
// frames after the load; every change of the loading state lands in a 512-entry ring. A movie
// counts as playing while MDEC decodes continue (with an XA stream, or without one when the
// game's configuration says so) and for a short hold after them. Skipping mutes the output
// with a fade-out, and sound returns with a fade-in 8 vblanks after the skip ends.
#include "host/host_load_accel.h"

#include <SDL2/SDL.h>

#include "cdrom/cdrom.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "core/dispatch/fntrace.h"
#include "core/trace/audio_trace.h"
#include "devices/mdec/mdec.h"
#include "devices/sio/sio.h"
#include "host/host_audio.h"
#include "host/host_test_seams.h"
#include "savestate/netplay/session.h"
#include "savestate/selfcheck.h"

extern "C" {
int g_turbo_loads_enabled = 0;
int g_turbo_load_release_frames = 0;
int g_turbo_load_wall_multiplier = 0;
u64 g_turbo_loads_frames = 0;
int g_auto_skip_fmv = 0;
int g_fmv_skip_no_xa = 0;
int g_fmv_skip_no_xa_hold = 4;
u32 g_fmv_skip_total_table = 0;
u32 g_fmv_skip_movie_id = 0;
u16 g_fmv_skip_end_total = 0;
int g_turbo_audio_sink_enabled = 0;
int g_turbo_audio_sink_active = 0;
u64 s_load_transition_total = 0;
}

namespace {

constexpr int kFadeFrames = 1764;
constexpr int kMuteHangover = 8;
constexpr u32 kRingSize = 512;

const HostLoadProbes k_machine = {fntrace_is_game_started, cdrom_load_in_progress, cdrom_savestate_cd_wait_active,
                                  cdrom_data_read_active,  psx_bios_hle_boot_turbo_active, mdec_get_decode_count,
                                  cdrom_xa_stream_active};
HostLoadProbes s_probe = k_machine;

int s_load_run = 0;
int s_release_run = 0;
LoadTransition s_load_transitions[kRingSize];
int s_prev_read = -1, s_prev_loading = -1, s_prev_accel = -1;
u32 s_fmv_skip_last_mdec = 0;
int s_fmv_skip_hold = 0;
bool s_muted = false;
int s_hangover = 0;
bool s_sink_was_active = false;

bool resimulating() { return psx_netplay_is_resimulating() != 0 || psx_selfcheck_resim_active() != 0; }

void record_transition(int read, int loading, int accel) {
    if (read == s_prev_read && loading == s_prev_loading && accel == s_prev_accel) return;
    LoadTransition &e = s_load_transitions[s_load_transition_total % kRingSize];
    e.frame = static_cast<u32>(s_frame_count);
    e.ms = SDL_GetTicks();
    e.load_run = static_cast<u16>(s_load_run < 0xFFFF ? s_load_run : 0xFFFF);
    e.read = static_cast<u8>(read);
    e.loading = static_cast<u8>(loading);
    e.acceleration = static_cast<u8>(accel);
    ++s_load_transition_total;
    s_prev_read = read;
    s_prev_loading = loading;
    s_prev_accel = accel;
}

void skip_movie() {
    if (g_fmv_skip_total_table) {
        const u32 movie = psx_read_byte(g_fmv_skip_movie_id) & 0xFFu;
        psx_host_write_half(g_fmv_skip_total_table + 2 * movie, g_fmv_skip_end_total);
    } else {
        sio_set_pad_state_slot(0, 0xFFF7);
    }
}

}  // namespace

extern "C" {

int host_load_acceleration_step(void) {
    const int loading =
        s_probe.game_started() && (s_probe.load_in_progress() || s_probe.savestate_cd_wait()) ? 1 : 0;
    int accel = 0;
    if (g_turbo_loads_enabled && !resimulating()) {
        if (loading) {
            if (s_load_run < 0x100000) ++s_load_run;
            if (s_load_run >= 4 || s_release_run > 0) {
                accel = 1;
                s_release_run = g_turbo_load_release_frames;
            }
        } else {
            s_load_run = 0;
            if (s_release_run > 0) {
                --s_release_run;
                accel = 1;
            }
        }
    } else {
        s_load_run = 0;
        s_release_run = 0;
    }
    if (s_probe.boot_turbo()) accel = 1;
    record_transition(s_probe.data_read_active() ? 1 : 0, loading, accel);
    return accel;
}

int host_movie_skip_step(void) {
    if (!g_auto_skip_fmv || resimulating()) return 0;
    const u32 count = s_probe.decode_count();
    const bool decoded = count != s_fmv_skip_last_mdec;
    s_fmv_skip_last_mdec = count;
    const bool xa = s_probe.xa_stream_active() != 0;
    const bool playing = xa || g_fmv_skip_no_xa;
    bool skip = false;
    if (decoded) {
        if (playing) {
            s_fmv_skip_hold = xa ? 4 : g_fmv_skip_no_xa_hold;
            skip = s_fmv_skip_hold > 0;
        }
    } else if (s_fmv_skip_hold > 0) {
        --s_fmv_skip_hold;
        skip = s_fmv_skip_hold > 0 && playing;
    }
    if (skip) skip_movie();
    return skip ? 1 : 0;
}

void host_audio_handoff_step(int acceleration, int movie_skip) {
    if (resimulating()) return;
    audio_trace_note_frame(static_cast<int>(s_frame_count));
    if (movie_skip) {
        if (!s_muted) {
            host_audio_fade_out();
            s_muted = true;
        }
        s_audio_gate = 1;
        s_hangover = kMuteHangover;
        return;
    }
    if (s_muted) {
        if (s_hangover > 0) {
            --s_hangover;
            return;
        }
        s_muted = false;
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, 0);
        g_audio_unmute_resync = 1;
    }
    if (g_turbo_audio_sink_enabled && acceleration) {
        s_audio_gate = 2;
        g_turbo_audio_sink_active = 1;
        if (!s_sink_was_active) audio_trace_event(5, 0, 2);
        s_sink_was_active = true;
        sdl_audio_pump(true);
        return;
    }
    s_audio_gate = 0;
    g_turbo_audio_sink_active = 0;
    if (s_sink_was_active) {
        sdl_audio_fadein_left = kFadeFrames;
        audio_trace_event(6, kFadeFrames, 2);
        g_audio_unmute_resync = 1;
    }
    s_sink_was_active = false;
    sdl_audio_pump(false);
}

void host_load_accel_set_probes(const HostLoadProbes *probes) { s_probe = probes ? *probes : k_machine; }

u64 load_transition_total(void) { return s_load_transition_total; }

int load_transition_get(u64 index, LoadTransition *out) {
    if (!out || index >= s_load_transition_total || s_load_transition_total - index > kRingSize) return 0;
    *out = s_load_transitions[index % kRingSize];
    return 1;
}

void host_handoff_session_reset(void) {
    s_fmv_skip_last_mdec = 0;
    s_fmv_skip_hold = 0;
    sdl_audio_fadein_left = 0;
}

void host_handoff_forget_state(void) {
    host_handoff_session_reset();
    s_load_run = s_release_run = 0;
    s_prev_read = s_prev_loading = s_prev_accel = -1;
    s_load_transition_total = 0;
    s_muted = false;
    s_hangover = 0;
    s_sink_was_active = false;
    g_turbo_audio_sink_active = 0;
    s_audio_gate = 0;
}

}  // extern "C"
