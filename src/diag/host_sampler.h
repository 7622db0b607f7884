// The host profiler's sample ring: where the emulation thread's host code was running, kept for
// the host_profile command to bin. No profiler in this system takes samples, so the sampler is
// not supported, has no image base and its ring stays empty; the queries still answer by their
// contract, so the command bins whatever the ring holds.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 { HOST_SAMPLER_RING = 65536 };

struct HostSample {
    u64 addr;   // code address relative to the image base
    u32 frame;  // host frame
    u32 pass;   // render-pass number
};

// Starts the sampler; there is none to start, so nothing happens.
void host_sampler_start(void);
int host_sampler_supported(void);
u64 host_sampler_image_base(void);
// Samples ever taken.
u64 host_sampler_seq(void);
// Copies sample seq and returns 1 while the ring still holds it (below the count and at most
// HOST_SAMPLER_RING behind it); else 0 and out is untouched.
int host_sampler_get(u64 seq, HostSample *out);
}
