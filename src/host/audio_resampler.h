// The resampling audio buffer between the SPU's 44.1 kHz output and the host device: a ring of
// pushed frames, a windowed-sinc polyphase filter the device's pulls read through, and a rate
// controller that trims the filter's step so the ring's fill stays near a target latency while
// the guest clock and the device clock drift apart.
#pragma once
#include <atomic>
#include <vector>

#include "util/types.h"

extern "C" {

struct RabConfig {
    int channels;              // 1 or 2, interleaved
    double input_rate;         // Hz of the pushed frames
    double output_rate;        // Hz of the pulled frames
    int taps;                  // filter length in input frames; even, at least 4
    int phases;                // sub-sample positions of the filter table; at least 16
    double target_fill_ms;     // buffered input the controller aims at
    double capacity_floor_ms;  // lower bound of the ring's length
    double proportional_gain;  // on the filtered relative error
    double integral_gain;      // on the integral, per second
    double max_correction;     // limit of the rate correction
    double smoothing_ms;       // time constant of the error filter
    double slew_pct_per_s;     // how fast the applied correction may move
    double dead_band_ms;       // fill error below which the controller sees zero
};

struct RabStats {
    u64 frames_pushed;
    u64 frames_pulled;
    u64 underrun_frames;
    u64 overrun_frames;
    double fill_ms;     // at the last pull
    double correction;  // applied at the last pull
};

// The emulation thread pushes under the device lock and the audio thread pulls; the statistics
// are also read by the emulation thread outside the lock, so they are relaxed atomics.
struct RabBuffer {
    RabConfig config{};
    int half = 0;
    std::vector<float> filter;  // phases rows of taps coefficients
    std::vector<float> ring;    // slots × channels samples, each s16 / 32768
    u64 capacity = 0;  // the most frames queued: the fill stays below it
    // Frames the ring holds: capacity and a filter's length more, so that the frames a filter
    // window reads behind the read position are never written over, even with the ring full.
    u64 slots = 0;
    u64 write = 0;    // frames ever pushed
    double read = 0;  // in input frames on the same count
    double step = 0;  // input frames per output frame
    double filtered_error = 0, applied_correction = 0, integral = 0;
    double gain = 0;  // output fade, ramps over 3 ms
    int primed = 0;
    int splice = 0;   // frames of the crossfade where a full ring drops frames (about 5 ms)
    float last[2] = {0, 0};
    std::atomic<u64> frames_pushed{0}, frames_pulled{0}, underrun_frames{0}, overrun_frames{0};
    std::atomic<double> fill_ms{0}, correction{0};
};

void rab_config_defaults(RabConfig *out);
// 0, or 1 null argument, 2 channels not 1 or 2, 3 taps below 4 or odd, 4 phases below 16,
// 5 a rate not above 0, 6 filter table not allocated, 7 ring not allocated.
int rab_init(RabBuffer *b, const RabConfig *config);
void rab_free(RabBuffer *b);
double rab_fill_ms(const RabBuffer *b);
// Stores count interleaved frames, dropping the oldest once the ring is full; returns count.
// The frames dropped leave no step: the sound before them fades into the sound after them.
int rab_push(RabBuffer *b, const s16 *frames, int count);
// Drops every frame queued (a save state was loaded): the output fades out what it was playing
// within 3 ms, then is silent until the fill reaches the target again, and fades in from there.
void rab_discard(RabBuffer *b);
// Fills exactly count output frames (held and faded when starved); returns count.
int rab_pull(RabBuffer *b, s16 *out, int count);
void rab_get_stats(const RabBuffer *b, RabStats *out);

}  // extern "C"
