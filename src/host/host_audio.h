// Sound output: the one SDL audio device (callback mode feeding the resampling buffer, or the
// legacy queue mode selected by QUILLMERE_AUDIO_LEGACY), the pumps that move the SPU's output
// to it once per guest frame and at mid-frame events, the SPU output gate, and the audio parts
// of the front end's start-up and shutdown.
#pragma once
#include "util/types.h"
#include "host/audio_resampler.h"

extern "C" {

// The request handed to psx_sdl_audio_open and the record it fills back.
struct PsxAudioSpec {
    int rate;
    u32 format;  // 0x8010: signed 16-bit little-endian
    u8 channels;
    u16 buffer_frames;
    int callback_mode;  // written by the start-up, not read by the wrapper
    void (*callback)(void *user, u8 *buffer, int bytes);
    void *userdata;
};

extern RabBuffer s_drc;
extern bool s_drc_ready;
extern u32 sdl_audio_device;
extern int g_audio_freq;
extern int g_audio_host_rate;
// Target fill of the resampler in ms ([audio] buffer_ms).
extern int g_audio_buffer_ms;
extern s16 sdl_audio_buf[2048 * 2];
extern int sdl_audio_fadein_left;
// 0 open, 1 closed (muted), 2 turbo sink.
extern int s_audio_gate;
extern int g_audio_unmute_resync;
// Set when a save state (AUDIO_RESYNC_STATE_LOAD) or a snapshot of the self-check
// (AUDIO_RESYNC_SNAPSHOT) was loaded: the next pump drops what the SPU still held of the sound
// before. After a save state it drops the sound the device had queued too, so the old game's
// sound stops at once and the loaded game's fades in.
enum : u8 { AUDIO_RESYNC_STATE_LOAD = 1, AUDIO_RESYNC_SNAPSHOT = 2 };
extern u8 g_audio_cycle_resync;
extern u64 g_turbo_audio_sink_frames;
extern u64 g_legacy_underruns;

// The SDL wrapper; it serves one device, so device arguments are ignored.
u32 psx_sdl_audio_open(const PsxAudioSpec *request, PsxAudioSpec *obtained);
int psx_sdl_audio_resume(u32 device);
void psx_sdl_audio_close(u32 device);
void psx_sdl_audio_clear(u32 device);
u32 psx_sdl_audio_queued_size(u32 device);
int psx_sdl_audio_queue(u32 device, const void *data, u32 bytes);
void psx_sdl_audio_lock(u32 device);
void psx_sdl_audio_unlock(u32 device);

// The resampler mode's device callback: pulls bytes / 4 stereo frames from s_drc.
void sdl_drc_callback(void *user, u8 *buffer, int bytes);
// Moves what the SPU has mixed to the device; turbo discards it into the sink count.
void sdl_audio_pump(bool turbo);
void sdl_audio_pump_midframe(void);
// The SPU's output gate: 1 (mix, do not queue) while resimulating or muted.
int spu_output_suppressed(void);
// QUILLMERE_AUDIO_LEGACY set, non-empty and not starting with "0"; read once.
int audio_legacy_mode(void);
// Output figures for the debug server; 1 with a device (or a ready resampler).
int psx_audio_out_stats(double *fill_ms, double *target_ms, u64 *underruns, u64 *overruns, double *correction,
                        int *legacy, int *host_rate);

// The start-up's audio step: the trace, the device and resampler (not headless), then the
// mid-frame pump, the output gate and the first pump.
void host_audio_start(int headless);
// Shutdown: the device closes before the resampler's buffers are freed.
void host_audio_close(void);
void host_resampler_free(void);
// Fades out what the SPU still holds (at most 1764 frames) from the current level to silence
// and hands it to the device: the host frame's mute.
void host_audio_fade_out(void);

}  // extern "C"
