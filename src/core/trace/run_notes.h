// What the run notes for its end and for the freeze watchdog, from whichever layer knows it: how
// the run is ending (the exit origin the run report names), whether emulation stands still on
// purpose, whether a present is under way, and the request that stops the watchdog at the run's
// end. The watchdog and the run report above read these notes; the watchdog arms its stop when
// it starts.
#pragma once
#include "util/types.h"

extern "C" {
// Keeps the token (not a copy: pass texts that live for the whole run); null is ignored.
void psx_crash_trace_set_exit_origin(const char *token);
const char *psx_crash_trace_exit_origin(void);

// Raised by menus and pause loops while emulation stands still on purpose.
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);
// The host frame brackets its present with 1 and 0 (how long a present may last before it counts
// as a freeze: freeze_present_excused).
void freeze_heartbeat_note_present(int presenting);
// Monotonic milliseconds at which the present under way began; 0 outside a present.
u64 freeze_heartbeat_present_since(void);

// Stops the watchdog and waits until its thread has left its loop (the run's end, before the
// process exits); nothing when it never started.
void freeze_heartbeat_stop(void);
// The watchdog's stop, armed by freeze_heartbeat_start (null disarms it).
void freeze_heartbeat_set_stopper(void (*stop)(void));
}
