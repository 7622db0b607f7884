// The frame latency ring: each host frame stamped at four points (input sampled, frame paced,
// swap begun, swap ended) with the monotonic clock, summarised as mean, minimum, maximum and
// percentiles. 4,096 frames; frame n sits in slot n AND 4,095.
#pragma once
#include "util/types.h"

extern "C" {
struct LatencyRingFrame {
    u64 t_input;
    u64 t_paced;
    u64 t_swap_begin;
    u64 t_swap_end;  // 0: not stamped
    u64 seq;
};

void latency_ring_frame_begin(void);
// Stamps point k of the latest frame: 1 paced, 2 swap begun, 3 swap ended.
void latency_ring_mark(int k);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char *name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char *buf, int size, int window);
int latency_ring_dump_json(char *buf, int size, int count);
int dcmp(const void *a, const void *b);
}
