// The project's one clock, and sleeps. Everything that measures or paces time reads this
// monotonic clock; no other clock (SDL's runs on a different base) is mixed with it.
#pragma once
#include "util/types.h"

extern "C" {
// Monotonic time in nanoseconds and in milliseconds (64-bit: no wrap in deadlines).
u64 platform_mono_ns(void);
u64 platform_mono_ms(void);
// Sleeps the calling thread for at least us microseconds; 0 returns at once. Each call keeps
// its own absolute deadline, so sleeps on different threads never disturb each other, and a
// signal that interrupts the sleep does not shorten it.
void platform_sleep_micros(u64 us);
// Sleeps for ms milliseconds, at most 1,000,000 ms; 0 returns at once.
void platform_sleep_ms(u64 ms);
}
