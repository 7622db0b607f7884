// Audio trace: per-tap PCM accounting (tap 0 SPU output, 1 CD input, 2 host, 3 the SPU's
// voice-only mix) and a ring of 524,288 audio events with per-kind counters. It keeps counts
// only, never sample data.
#pragma once
#include "util/types.h"

extern "C" {
struct AudioTraceTap {
    u64 frames;
    u64 nonzero;  // frames whose magnitude is not 0
    u64 audible;  // frames whose magnitude is above 256
    s32 peak;     // largest magnitude seen (0 to 32,768)
};

struct AudioTraceEvent {
    u64 seq;
    u64 smp;    // tap 0's frames when recorded
    u32 frame;  // host frame last noted
    u16 kind;   // 1 REG ... 10 SINK_DROP, 11 DMA read
    u16 reserved;
    s32 a;
    u32 b;
};

struct AudioTraceStats {
    u64 frames[4];
    u64 nonzero[4];
    u64 audible[4];
    s32 peak[4];
    u64 pump_calls, pump_skips, underruns;
    u32 queue_hiwater, queue_lowater;  // low water 0 while no RENDER event was seen
    u64 mute_events, unmute_events;
    u64 events_total;
};

// Zeroes the taps' counters (not their rates), the events' head, the noted frame and the kind
// counters. The ring's entries stay as they are.
void audio_trace_init(void);
void audio_trace_set_tap_rate(u32 tap, int rate);
int audio_trace_tap_rate(u32 tap);
void audio_trace_note_frame(int frame);
// Accounts count interleaved stereo frames at a tap; null samples, a tap above 3 or a count
// of 0 or less are ignored.
void audio_trace_pcm(u32 tap, const s16 *samples, int count);
// One audio event (the SPU uses kind 1 register write, 7 CD push, 8 DMA write, 11 DMA read).
void audio_trace_event(u32 kind, int a, u32 b);
void audio_trace_get_stats(AudioTraceStats *out);
u64 audio_trace_tap_total(u32 tap);
u64 audio_trace_events_total(void);
// Copies the newest events, oldest first; returns how many.
u64 audio_trace_events_get(AudioTraceEvent *out, u32 max);
const char *audio_trace_kind_name(u32 kind);
// The trace keeps no samples: nothing is written and the answer is -1.
s64 audio_trace_dump_wav(int tap, const char *path, s64 start, u64 count);
}
