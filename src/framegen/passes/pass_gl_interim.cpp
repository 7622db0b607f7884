// Interim stand-ins for the GL side of render passes, until it is built: the planning clock
// (the monotonic clock in nanoseconds), passes never ready, and no GL objects made for them.
// The GL side's own definitions replace this whole file.
#include "framegen/passes/pass_plan.h"
#include "platform/clock.h"

extern "C" {

u64 s_pass_allocs = 0, s_pass_allocs_begin = 0;

u64 gl_renderer_perf_ticks(void) { return platform_mono_ns(); }
u64 gl_renderer_perf_frequency(void) { return 1000000000ull; }
int gl_renderer_pass_ready(void) { return 0; }
}
