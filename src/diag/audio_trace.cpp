// Placeholder of the audio trace: records nothing.
#include "diag/audio_trace.h"

extern "C" {
void audio_trace_event(u32, int, u32) {}
void audio_trace_pcm(u32, const s16 *, int) {}
}
