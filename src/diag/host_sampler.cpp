// The host profiler's sample ring, empty: nothing in this system samples host code. Its pages
// are never written, so the ring costs address space only.
#include "diag/host_sampler.h"

namespace {

HostSample s_samples[HOST_SAMPLER_RING];
u64 s_sample_count = 0;

}  // namespace

extern "C" {

void host_sampler_start(void) {}
int host_sampler_supported(void) { return 0; }
u64 host_sampler_image_base(void) { return 0; }
u64 host_sampler_seq(void) { return s_sample_count; }

int host_sampler_get(u64 seq, HostSample *out) {
    if (!out || seq >= s_sample_count || s_sample_count - seq > HOST_SAMPLER_RING) return 0;
    *out = s_samples[seq % HOST_SAMPLER_RING];
    return 1;
}

}  // extern "C"
