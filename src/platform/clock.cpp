#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace {

constexpr u64 kNsPerSec = 1000000000ull;
constexpr u64 kMaxSleepMs = 1000000ull;

}  // namespace

extern "C" u64 platform_mono_ns(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * kNsPerSec + static_cast<u64>(ts.tv_nsec);
}

extern "C" u64 platform_mono_ms(void) { return platform_mono_ns() / 1000000ull; }

extern "C" void platform_sleep_micros(u64 us) {
    if (us == 0) return;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Seconds fit time_t for any u64 count of microseconds.
    deadline.tv_sec += static_cast<time_t>(us / 1000000ull);
    deadline.tv_nsec += static_cast<long>((us % 1000000ull) * 1000ull);
    if (deadline.tv_nsec >= static_cast<long>(kNsPerSec)) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= static_cast<long>(kNsPerSec);
    }
    // An absolute deadline makes resuming after a signal exact: the remaining time is not
    // recomputed, so repeated interruptions cannot stretch or shorten the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

extern "C" void platform_sleep_ms(u64 ms) {
    if (ms == 0) return;
    if (ms > kMaxSleepMs) ms = kMaxSleepMs;
    platform_sleep_micros(ms * 1000ull);
}
