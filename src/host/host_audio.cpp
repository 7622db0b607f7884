// Sound output. The emulation thread pumps the SPU's 44.1 kHz stereo output once per guest
// frame (and at the mid-frame events the scheduler raises) through one static staging buffer:
// the frames get the fade-in after a mute and the host volume, then go either into the
// resampling buffer, which the SDL audio thread pulls at the device's rate, or, in legacy mode,
// straight onto the device's queue. Pushes into the resampler happen only under the device
// lock, which SDL also holds around its callback.
#include "host/host_audio.h"

#include <SDL2/SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "core/time/scheduled_events.h"
#include "core/trace/audio_trace.h"
#include "devices/spu/spu.h"
#include "host/host_osd.h"
#include "host/host_test_seams.h"
#include "platform/env.h"
#include "platform/thread.h"
#include "savestate/netplay/session.h"
#include "savestate/selfcheck.h"

extern "C" {
RabBuffer s_drc;
bool s_drc_ready = false;
u32 sdl_audio_device = 0;
int g_audio_freq = 44100;
int g_audio_host_rate = 44100;
int g_audio_buffer_ms = 180;
s16 sdl_audio_buf[2048 * 2];
int sdl_audio_fadein_left = 0;
int s_audio_gate = 0;
int g_audio_unmute_resync = 0;
u8 g_audio_cycle_resync = 0;
u64 g_turbo_audio_sink_frames = 0;
u64 g_legacy_underruns = 0;
}

namespace {

constexpr int kFadeFrames = 1764;
// More than 200 ms of 44.1 kHz stereo 16-bit frames waiting: legacy mode drops the pump.
constexpr u32 kLegacyQueueLimit = 35281;

const HostAudioSpuPort k_spu = {spu_catch_up, spu_output_available, spu_output_pop, spu_output_drop,
                                 spu_output_flush};
HostAudioSpuPort s_spu = k_spu;

SDL_AudioDeviceID s_audio_device = 0;
void (*s_audio_callback)(void *, u8 *, int) = nullptr;
void *s_audio_userdata = nullptr;
int s_legacy = -1;  // -1 not read yet
// Statics of the pump: legacy mode queued something before; resampler mode's underruns
// already reported.
bool s_had_audio = false;
u64 s_prev_underruns = 0;

// Legacy mode cuts the sound in two places: a pump dropped because the queue is full, and a
// load that clears the queue. Each cut fades out over 3 ms what would have played next, and the
// sound queued after it fades in over 3 ms, as the first sound of the run does, so the queue
// never jumps from one sample to an unrelated one. The frames queued lately are kept, so that a
// clear can fade out the sound that was waiting; the history holds more than the queue ever
// does (its limit, one pump of 2048 frames and a fade). (An empty queue found by a pump says
// nothing of the device, which may still be playing its last buffer, so it is no cut.)
constexpr int kCutFrames = 132;  // 3 ms at 44.1 kHz
constexpr u64 kLegacyHistory = 16384;
s16 s_legacy_history[kLegacyHistory * 2];
u64 s_legacy_queued = 0;   // frames ever queued
bool s_legacy_cut = true;  // the sound queued last ends in silence (nothing queued yet, too)

// SDL2's callback must fill exactly len bytes, so the stored callback is called once.
void SDLCALL psx_sdl_audio_feed(void *, Uint8 *stream, int len) {
    void (*cb)(void *, u8 *, int) = s_audio_callback;
    if (cb && len > 0) cb(s_audio_userdata, stream, len);
    else if (len > 0) std::memset(stream, 0, static_cast<size_t>(len));
}

// Samples times the factor in float, truncated toward zero.
inline s16 scale(s16 v, float factor) { return static_cast<s16>(static_cast<float>(v) * factor); }

// Frame k of the first n scaled by (n - k) / n falling to silence, or by (k + 1) / n rising
// from it, in float, truncated toward zero.
void ramp(s16 *frames, int n, bool rising) {
    for (int k = 0; k < n; ++k) {
        const float f = static_cast<float>(rising ? k + 1 : n - k) / static_cast<float>(n);
        frames[2 * k] = scale(frames[2 * k], f);
        frames[2 * k + 1] = scale(frames[2 * k + 1], f);
    }
}

void legacy_queue(const s16 *frames, int n) {
    audio_trace_pcm(2, frames, n);
    if (psx_sdl_audio_queue(sdl_audio_device, frames, static_cast<u32>(n) * 4) == 0) {
        for (int k = 0; k < n; ++k) {
            s16 *slot = &s_legacy_history[((s_legacy_queued + static_cast<u64>(k)) % kLegacyHistory) * 2];
            slot[0] = frames[2 * k];
            slot[1] = frames[2 * k + 1];
        }
        s_legacy_queued += static_cast<u64>(n);
    }
    s_had_audio = true;
}

// Legacy mode: the first frames of a pump that is dropped (at most 3 ms of them), faded out, so
// that the sound queued before ends in silence instead of breaking off.
void legacy_cut_pump(int frames) {
    ramp(sdl_audio_buf, frames, false);
    legacy_queue(sdl_audio_buf, frames);
    s_legacy_cut = true;
}

// Legacy mode, a load: the queue is cleared, and the first frames that were waiting in it are
// queued again faded out, so the sound the device is playing runs into silence. The lock keeps
// the device from taking more of the queue meanwhile.
void legacy_clear_with_fade() {
    psx_sdl_audio_lock(sdl_audio_device);
    const u64 waiting = psx_sdl_audio_queued_size(sdl_audio_device) / 4;
    psx_sdl_audio_clear(sdl_audio_device);
    const u64 kept = s_legacy_queued < kLegacyHistory ? s_legacy_queued : kLegacyHistory;
    if (!s_legacy_cut && waiting > 0 && waiting <= kept) {
        s16 tail[kCutFrames * 2];
        const int m = waiting < static_cast<u64>(kCutFrames) ? static_cast<int>(waiting) : kCutFrames;
        for (int k = 0; k < m; ++k) {
            const s16 *slot = &s_legacy_history[((s_legacy_queued - waiting + static_cast<u64>(k)) % kLegacyHistory) * 2];
            tail[2 * k] = slot[0];
            tail[2 * k + 1] = slot[1];
        }
        ramp(tail, m, false);
        legacy_queue(tail, m);
    }
    s_legacy_cut = true;
    psx_sdl_audio_unlock(sdl_audio_device);
}

// Legacy queueing or a locked push into the resampler.
void hand_to_device(int frames) {
    if (audio_legacy_mode()) {
        if (s_legacy_cut) {
            ramp(sdl_audio_buf, frames < kCutFrames ? frames : kCutFrames, true);
            s_legacy_cut = false;
        }
        legacy_queue(sdl_audio_buf, frames);
    } else if (s_drc_ready) {
        psx_sdl_audio_lock(sdl_audio_device);
        rab_push(&s_drc, sdl_audio_buf, frames);
        psx_sdl_audio_unlock(sdl_audio_device);
    }
}

// SDL's reason for a start that failed. Where it is a thread of SDL's that could not be made and
// a thread cannot be made now for the limit on processes, the limit is named: "Couldn't create
// audio thread" alone sends the player to their sound settings.
std::string sdl_start_reason() {
    std::string why = SDL_GetError();
    std::string lower = why;
    for (char &c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.find("thread") == std::string::npos) return why;
    std::thread probe;
    if (platform_thread_start(probe, [] {})) {
        probe.join();
        return why;
    }
    if (errno == EAGAIN) why += ": " + platform_start_error_text(EAGAIN);
    return why;
}

}  // namespace

extern "C" {

u32 psx_sdl_audio_open(const PsxAudioSpec *request, PsxAudioSpec *obtained) {
    if (!request || s_audio_device) return 0;
    s_audio_callback = request->callback;
    s_audio_userdata = request->userdata;
    SDL_AudioSpec want{};
    want.freq = request->rate;
    want.format = static_cast<SDL_AudioFormat>(request->format);
    want.channels = request->channels;
    want.samples = request->buffer_frames;
    want.callback = request->callback ? psx_sdl_audio_feed : nullptr;
    SDL_AudioSpec have{};
    s_audio_device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!s_audio_device) {
        s_audio_callback = nullptr;
        s_audio_userdata = nullptr;
        return 0;
    }
    if (obtained) {
        *obtained = PsxAudioSpec{};
        obtained->rate = request->rate;
        obtained->format = request->format;
        obtained->channels = request->channels;
        obtained->buffer_frames = request->buffer_frames;
    }
    return s_audio_device;
}

int psx_sdl_audio_resume(u32) {
    if (!s_audio_device) return -1;
    SDL_PauseAudioDevice(s_audio_device, 0);
    return 0;
}

void psx_sdl_audio_close(u32) {
    if (s_audio_device) SDL_CloseAudioDevice(s_audio_device);
    s_audio_device = 0;
    s_audio_callback = nullptr;
    s_audio_userdata = nullptr;
}

void psx_sdl_audio_clear(u32) {
    if (s_audio_device) SDL_ClearQueuedAudio(s_audio_device);
}

u32 psx_sdl_audio_queued_size(u32) { return s_audio_device ? SDL_GetQueuedAudioSize(s_audio_device) : 0; }

int psx_sdl_audio_queue(u32, const void *data, u32 bytes) {
    if (!s_audio_device) return -1;
    return SDL_QueueAudio(s_audio_device, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(u32) {
    if (s_audio_device) SDL_LockAudioDevice(s_audio_device);
}

void psx_sdl_audio_unlock(u32) {
    if (s_audio_device) SDL_UnlockAudioDevice(s_audio_device);
}

void sdl_drc_callback(void *, u8 *buffer, int bytes) {
    if (!buffer || bytes <= 0) return;
    const int frames = bytes / 4;
    if (!s_drc_ready) {
        std::memset(buffer, 0, static_cast<size_t>(bytes));
        return;
    }
    s16 *out = reinterpret_cast<s16 *>(buffer);
    rab_pull(&s_drc, out, frames);
    if (bytes % 4) std::memset(buffer + frames * 4, 0, static_cast<size_t>(bytes % 4));
    audio_trace_pcm(2, out, frames);
}

int audio_legacy_mode(void) {
    if (s_legacy < 0) s_legacy = platform_env_flag_on("QUILLMERE_AUDIO_LEGACY") ? 1 : 0;
    return s_legacy;
}

void sdl_audio_pump(bool turbo) {
    const bool legacy = audio_legacy_mode() != 0;
    bool keep = false, legacy_full = false;
    u32 aux = 0;
    if (!turbo) {
        if (legacy && sdl_audio_device) {
            const u32 queued = psx_sdl_audio_queued_size(sdl_audio_device);
            if (queued == 0 && s_had_audio) {
                ++g_legacy_underruns;
                audio_trace_event(4, 0, 0);
            }
            if (queued >= kLegacyQueueLimit) {
                audio_trace_event(3, static_cast<int>(queued), 0);
                legacy_full = true;
            } else {
                keep = true;
            }
            aux = queued;  // the RENDER event carries the queue in bytes, as SKIP does
        } else if (!legacy && sdl_audio_device && s_drc_ready) {
            const u64 underruns = s_drc.underrun_frames.load(std::memory_order_relaxed);
            if (g_audio_unmute_resync) {
                s_prev_underruns = underruns;
                g_audio_unmute_resync = 0;
            } else if (underruns > s_prev_underruns) {
                audio_trace_event(4, static_cast<int>(underruns - s_prev_underruns), 1);
                s_prev_underruns = underruns;
            }
            keep = true;
            aux = static_cast<u32>(s_drc.fill_ms.load(std::memory_order_relaxed));
        }
    }
    s_spu.catch_up();
    if (g_audio_cycle_resync) {
        const bool state_load = g_audio_cycle_resync == AUDIO_RESYNC_STATE_LOAD;
        s_spu.flush();
        g_audio_cycle_resync = 0;
        if (legacy && sdl_audio_device) {
            legacy_clear_with_fade();
        } else {
            if (state_load && s_drc_ready) {
                psx_sdl_audio_lock(sdl_audio_device);
                rab_discard(&s_drc);
                psx_sdl_audio_unlock(sdl_audio_device);
            }
            g_audio_unmute_resync = 1;
        }
        return;
    }
    u32 n = s_spu.available();
    if (n == 0) return;
    if (n > 2048) {
        s_spu.drop(n - 2048);
        if (turbo) g_turbo_audio_sink_frames += n - 2048;
        n = 2048;
    }
    audio_trace_event(2, static_cast<int>(n), turbo ? 0 : aux);
    const int got = s_spu.pop(sdl_audio_buf, static_cast<int>(n));
    if (got <= 0) return;
    if (turbo) {
        g_turbo_audio_sink_frames += static_cast<u64>(got);
        audio_trace_event(10, got, 0);
        return;
    }
    // A pump the full queue drops hands on only the fade-out that ends the sound queued before
    // (once: the sound after it is silence until a pump is queued again).
    const bool cut = legacy_full && !s_legacy_cut;
    if (!keep && !cut) return;
    const int used = keep || got < kCutFrames ? got : kCutFrames;
    if (sdl_audio_fadein_left > 0) {
        const int left = sdl_audio_fadein_left;
        const int m = left < used ? left : used;
        for (int k = 0; k < m; ++k) {
            const float f = static_cast<float>(kFadeFrames - left + k) / kFadeFrames;
            sdl_audio_buf[2 * k] = scale(sdl_audio_buf[2 * k], f);
            sdl_audio_buf[2 * k + 1] = scale(sdl_audio_buf[2 * k + 1], f);
        }
        sdl_audio_fadein_left = left - m;
    }
    const int volume = host_volume_get();
    if (volume < 100) {
        const float f = static_cast<float>(volume) / 100.0f;
        for (int i = 0; i < 2 * used; ++i) sdl_audio_buf[i] = scale(sdl_audio_buf[i], f);
    }
    if (cut) legacy_cut_pump(used);
    else hand_to_device(got);
}

void sdl_audio_pump_midframe(void) {
    if (s_audio_gate == 1) return;
    sdl_audio_pump(s_audio_gate == 2);
}

int spu_output_suppressed(void) {
    return psx_netplay_is_resimulating() || psx_selfcheck_resim_active() || s_audio_gate == 1 ? 1 : 0;
}

void host_audio_fade_out(void) {
    const int volume = host_volume_get();
    const int fading = sdl_audio_fadein_left;
    sdl_audio_fadein_left = 0;
    s_spu.catch_up();
    const int n = s_spu.pop(sdl_audio_buf, kFadeFrames);
    if (n > 0) {
        const float g0 = (1.0f - static_cast<float>(fading) / kFadeFrames) * static_cast<float>(volume) / 100.0f;
        for (int k = 0; k < n; ++k) {
            const float g = g0 * (1.0f - static_cast<float>(k) / static_cast<float>(n));
            sdl_audio_buf[2 * k] = scale(sdl_audio_buf[2 * k], g);
            sdl_audio_buf[2 * k + 1] = scale(sdl_audio_buf[2 * k + 1], g);
        }
    }
    audio_trace_event(5, n > 0 ? n : 0, 0);
    if (n > 0 && sdl_audio_device) hand_to_device(n);
}

int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overruns, double *correction,
                        int *legacy, int *host_rate) {
    const int is_legacy = audio_legacy_mode();
    if (legacy) *legacy = is_legacy;
    if (host_rate) *host_rate = g_audio_host_rate;
    if (!is_legacy && s_drc_ready) {
        RabStats s{};
        rab_get_stats(&s_drc, &s);
        if (fill_ms) *fill_ms = s.fill_ms;
        if (target_ms) *target_ms = s_drc.config.target_fill_ms;
        if (underruns) *underruns = s.underrun_frames;
        if (overruns) *overruns = s.overrun_frames;
        if (correction) *correction = s.correction;
        return 1;
    }
    if (fill_ms) *fill_ms = sdl_audio_device ? psx_sdl_audio_queued_size(sdl_audio_device) / 176400.0 * 1000.0 : 0.0;
    if (target_ms) *target_ms = 0;
    if (underruns) *underruns = g_legacy_underruns;
    if (overruns) *overruns = 0;
    if (correction) *correction = 0;
    return sdl_audio_device ? 1 : 0;
}

void host_audio_start(int headless) {
    audio_trace_init();
    // A run that would have sound and has none says so once, with the reason.
    const bool audio_up = !headless && SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!headless && !audio_up)
        std::fprintf(stderr, "quillmere: sound is off: audio output could not start (%s)\n", sdl_start_reason().c_str());
    if (audio_up) {
        const int legacy = audio_legacy_mode();
        PsxAudioSpec want{};
        want.rate = g_audio_freq;
        want.format = AUDIO_S16LSB;
        want.channels = 2;
        want.buffer_frames = 1024;
        want.callback_mode = legacy ? 0 : 1;
        want.callback = legacy ? nullptr : sdl_drc_callback;
        PsxAudioSpec have{};
        sdl_audio_device = psx_sdl_audio_open(&want, &have);
        if (sdl_audio_device) {
            if (!legacy) {
                RabConfig c{};
                c.channels = 2;
                c.input_rate = 44100;
                c.output_rate = have.rate;
                c.taps = 32;
                c.phases = 512;
                c.target_fill_ms = g_audio_buffer_ms;
                c.capacity_floor_ms = 280;
                c.proportional_gain = 0.02;
                c.integral_gain = 0;
                c.max_correction = 0.005;
                c.smoothing_ms = 75;
                c.slew_pct_per_s = 0.75;
                c.dead_band_ms = 1.0;
                s_drc_ready = rab_init(&s_drc, &c) == 0;
            }
            g_audio_host_rate = have.rate;
            audio_trace_set_tap_rate(2, have.rate);
            psx_sdl_audio_resume(sdl_audio_device);
            if (!legacy && !s_drc_ready)
                std::fprintf(stderr, "quillmere: sound is off: no resampler for an output of %d Hz\n", have.rate);
        } else {
            std::fprintf(stderr, "quillmere: sound is off: the audio device could not be opened (%s)\n",
                         sdl_start_reason().c_str());
        }
    }
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    if (s_audio_gate != 1) sdl_audio_pump(s_audio_gate == 2);
}

void host_audio_close(void) {
    if (!sdl_audio_device) return;
    psx_sdl_audio_clear(sdl_audio_device);
    psx_sdl_audio_close(sdl_audio_device);
    sdl_audio_device = 0;
}

void host_resampler_free(void) {
    if (!s_drc_ready) return;
    rab_free(&s_drc);
    s_drc_ready = false;
}

void host_audio_set_spu_port(const HostAudioSpuPort *port) { s_spu = port ? *port : k_spu; }

void host_audio_forget_state(void) {
    s_legacy = -1;
    s_had_audio = false;
    s_prev_underruns = 0;
    s_legacy_queued = 0;
    s_legacy_cut = true;
}

}  // extern "C"
