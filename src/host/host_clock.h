// The host's high-resolution clock.
#pragma once
#include "core/util/types.h"

extern "C" {
// The performance counter in nanoseconds (counter x 1e9 / its frequency); any thread.
u64 host_now_ns_rthf(void);
}
