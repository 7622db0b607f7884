/*
 * Holds one exit token, copied and cut to 63 characters so the caller's text need not outlive the
 * call, and a pause flag another thread may poll.
 */
#include "diag/exit_origin.h"

#include <atomic>
#include <cstdio>

namespace {
char s_origin[64];
std::atomic<int> s_paused{0};
}  // namespace

extern "C" {
void psx_crash_trace_set_exit_origin(const char *origin) {
    if (origin) std::snprintf(s_origin, sizeof s_origin, "%s", origin);
}
const char *psx_crash_trace_exit_origin(void) { return s_origin; }
void freeze_heartbeat_set_paused(int paused) { s_paused.store(paused ? 1 : 0, std::memory_order_relaxed); }
int freeze_heartbeat_paused(void) { return s_paused.load(std::memory_order_relaxed); }
}
