// The pacer's clock: a counter, its frequency and a millisecond sleep, which presentation, the
// host frame and the menus read. The default is the platform monotonic clock (frequency 1e9)
// and its sleep; tests install a fake (platform_test_seams.h).
#pragma once
#include "util/types.h"

extern "C" {

u64 host_clock_counter(void);
u64 host_clock_frequency(void);
void host_sleep_ms(u32 ms);
// 1 while the platform clock is installed (no test clock).
int host_clock_is_platform(void);

}  // extern "C"
