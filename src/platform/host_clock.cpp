// The pacer's clock over the platform monotonic clock, replaceable by a test clock.
#include "platform/host_clock.h"

#include "platform/clock.h"
#include "platform/platform_test_seams.h"

namespace {

u64 platform_counter() { return platform_mono_ns(); }
u64 platform_frequency() { return 1000000000ull; }
// Widened before multiplying: 5,000,000 ms is 5,000,000,000 microseconds, more than 32 bits hold.
void platform_sleep(u32 ms) { platform_sleep_micros(static_cast<u64>(ms) * 1000u); }

const HostClock k_platform_clock = {platform_counter, platform_frequency, platform_sleep};
HostClock s_clock = k_platform_clock;

}  // namespace

extern "C" {

// The struct is copied, so the caller's may go away afterwards, but the functions it points to
// must stay callable for as long as the clock is installed.
void host_clock_set(const HostClock *clock) { s_clock = clock ? *clock : k_platform_clock; }
u64 host_clock_counter(void) { return s_clock.counter(); }
u64 host_clock_frequency(void) { return s_clock.frequency(); }
void host_sleep_ms(u32 ms) { s_clock.sleep_ms(ms); }
int host_clock_is_platform(void) { return s_clock.counter == platform_counter ? 1 : 0; }

}  // extern "C"
