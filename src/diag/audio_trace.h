// Audio trace: the audio event ring and the per-tap PCM accounting (tap 0 SPU output, 1 CD
// input, 2 host, 3 the SPU's voice-only mix). Inert until the diagnostics are built.
#pragma once
#include "core/util/types.h"

extern "C" {
// One audio event (the SPU uses kind 1 register write, 7 CD push, 8 DMA write, 11 DMA read).
void audio_trace_event(u32 kind, int a, u32 b);
// Accounts count interleaved stereo frames at a tap; null samples, a tap above 3 or a count
// of 0 or less are ignored.
void audio_trace_pcm(u32 tap, const s16 *samples, int count);
}
