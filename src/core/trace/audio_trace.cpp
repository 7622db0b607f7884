// The audio trace. Taps 0, 1 and 3 and every event are recorded on the emulation thread; tap 2
// is also counted by the host audio thread without a lock, so its counters are plain
// read-modify-writes, with a block's frame total published after its other counters.
#include "core/trace/audio_trace.h"

#include <cstring>

#include "core/trace/ring_storage.h"
#include "util/debug_rings.h"

namespace {

// Keeps running totals for PCM blocks and a log of audio events, linked by tap 0's frame total,
// which stamps each logged event with its place in the output stream. Event logging depends on the
// debug-ring switch, while the counters by kind run regardless. Readers receive copies, and the
// event head serves both as the next sequence number and as the measure of how much of the ring is
// valid.
constexpr u32 kTaps = 4;
constexpr u64 kEvents = 524288;
// Masking replaces a modulo, which works only while kEvents is a power of two.
constexpr u64 kEventMask = kEvents - 1;
constexpr int kDefaultRate = 44100;
constexpr u32 kAudibleAbove = 256;
// Starts above any real depth so that the first RENDER event lowers it; the stats turn it into 0
// if none came.
constexpr u32 kNoLowWater = 0xFFFFFFFFu;

AudioTraceTap s_tap[kTaps];
int s_rate[kTaps] = {kDefaultRate, kDefaultRate, kDefaultRate, kDefaultRate};
RingStorage<AudioTraceEvent, kEvents> s_ring;
u64 s_head = 0;
s32 s_frame = 0;
u64 s_pump_calls = 0, s_pump_skips = 0, s_underruns = 0, s_mutes = 0, s_unmutes = 0;
u32 s_hiwater = 0;
u32 s_lowater = kNoLowWater;

const char *const kKindNames[] = {"?",    "REG",    "RENDER",  "SKIP",    "UNDERRUN", "MUTE",
                                  "UNMUTE", "CD_PUSH", "DMA",  "XA_ZERO", "SINK_DROP"};

// Negates in 32 bits because -32768 has no positive s16 counterpart; the result 32768 still fits
// the u16.
inline u32 magnitude(s16 v) { return static_cast<u16>(v < 0 ? -static_cast<s32>(v) : v); }

}  // namespace

extern "C" {

void audio_trace_init(void) {
    std::memset(s_tap, 0, sizeof s_tap);
    // With the head at 0, events_get reaches none of the old entries, so the ring needs no
    // clearing.
    s_head = 0;
    s_frame = 0;
    s_pump_calls = s_pump_skips = s_underruns = s_mutes = s_unmutes = 0;
    s_hiwater = 0;
    s_lowater = kNoLowWater;
}

void audio_trace_set_tap_rate(u32 tap, int rate) {
    if (tap < kTaps && rate != 0) s_rate[tap] = rate;
}

int audio_trace_tap_rate(u32 tap) { return tap < kTaps ? s_rate[tap] : kDefaultRate; }

void audio_trace_note_frame(int frame) { s_frame = frame; }

void audio_trace_pcm(u32 tap, const s16 *samples, int count) {
    if (!samples || tap >= kTaps || count <= 0) return;
    AudioTraceTap &t = s_tap[tap];
    u64 nonzero = 0, audible = 0;
    u32 peak = static_cast<u32>(t.peak);
    for (int i = 0; i < count; ++i) {
        const u32 l = magnitude(samples[2 * i]);
        const u32 r = magnitude(samples[2 * i + 1]);
        // A stereo frame counts once, by its louder channel: -300 and 200 give 300, which is
        // audible, while a magnitude of exactly 256 is not.
        const u32 m = l > r ? l : r;
        nonzero += m != 0;
        audible += m > kAudibleAbove;
        peak = m > peak ? m : peak;
    }
    t.nonzero += nonzero;
    t.audible += audible;
    t.peak = static_cast<s32>(peak);
    t.frames += static_cast<u64>(count);
}

void audio_trace_event(u32 kind, int a, u32 b) {
    // With rings off the head stands still, so events_total counts logged events only.
    if (g_psx_debug_rings) {
        const u64 h = s_head;
        AudioTraceEvent &e = s_ring[h & kEventMask];
        e.seq = h;
        e.smp = s_tap[0].frames;
        e.frame = static_cast<u32>(s_frame);
        e.kind = static_cast<u16>(kind);
        e.reserved = 0;
        e.a = a;
        e.b = b;
        s_head = h + 1;
    }
    // Narrowed as in the stored record, so the counter and the log agree on the kind.
    switch (static_cast<u16>(kind)) {
    case 2:
        ++s_pump_calls;
        // For a RENDER event b is the queue depth, tracked here as highest and lowest values.
        if (b > s_hiwater) s_hiwater = b;
        if (b < s_lowater) s_lowater = b;
        break;
    case 3: ++s_pump_skips; break;
    case 4: ++s_underruns; break;
    case 5: ++s_mutes; break;
    case 6: ++s_unmutes; break;
    default: break;
    }
}

void audio_trace_get_stats(AudioTraceStats *out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    for (u32 i = 0; i < kTaps; ++i) {
        out->frames[i] = s_tap[i].frames;
        out->nonzero[i] = s_tap[i].nonzero;
        out->audible[i] = s_tap[i].audible;
        out->peak[i] = s_tap[i].peak;
    }
    out->pump_calls = s_pump_calls;
    out->pump_skips = s_pump_skips;
    out->underruns = s_underruns;
    out->queue_hiwater = s_hiwater;
    out->queue_lowater = s_lowater == kNoLowWater ? 0 : s_lowater;
    out->mute_events = s_mutes;
    out->unmute_events = s_unmutes;
    out->events_total = s_head;
}

u64 audio_trace_tap_total(u32 tap) { return tap < kTaps ? s_tap[tap].frames : 0; }

u64 audio_trace_events_total(void) { return s_head; }

u64 audio_trace_events_get(AudioTraceEvent *out, u32 max) {
    if (!out || max == 0) return 0;
    // Limited by what was recorded, by the caller's room and by the ring size. With a head of
    // 600,000 and max 1,000, copying starts at sequence 599,000.
    u64 n = s_head < max ? s_head : max;
    if (n > kEvents) n = kEvents;
    const u64 first = s_head - n;
    for (u64 i = 0; i < n; ++i) out[i] = s_ring[(first + i) & kEventMask];
    return n;
}

const char *audio_trace_kind_name(u32 kind) { return kind <= 10 ? kKindNames[kind] : "?"; }

s64 audio_trace_dump_wav(int, const char *, s64, u64) { return -1; }

}  // extern "C"
