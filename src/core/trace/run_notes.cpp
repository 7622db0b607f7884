// The run's notes for its end and for the freeze watchdog. Written from the emulation thread,
// the host frame and the signal thread, read by the watchdog's thread and the run report (also
// from a signal handler): plain loads and stores only.
#include "core/trace/run_notes.h"

#include <algorithm>
#include <atomic>

#include "platform/clock.h"

namespace {
const char *volatile s_exit_origin = "unknown";
std::atomic<int> s_paused{0};
std::atomic<u64> s_present_since{0};
std::atomic<void (*)(void)> s_stopper{nullptr};
}  // namespace

extern "C" {

void psx_crash_trace_set_exit_origin(const char *token) {
    if (token) s_exit_origin = token;
}

const char *psx_crash_trace_exit_origin(void) { return s_exit_origin; }

void freeze_heartbeat_set_paused(int paused) { s_paused = paused ? 1 : 0; }

int freeze_heartbeat_paused(void) { return s_paused.load(); }

void freeze_heartbeat_note_present(int presenting) {
    // 0 means "none", so a present that begins at the clock's first millisecond counts from 1.
    s_present_since.store(presenting ? std::max<u64>(platform_mono_ms(), 1) : 0);
}

u64 freeze_heartbeat_present_since(void) { return s_present_since.load(); }

void freeze_heartbeat_stop(void) {
    if (void (*stop)(void) = s_stopper.load()) stop();
}

void freeze_heartbeat_set_stopper(void (*stop)(void)) { s_stopper.store(stop); }
}
