// Levers for the tests and benchmarks of diag/: a shorter wait of the debug server and one
// watchdog pass without its file. The program never calls these; they are kept out of the
// subsystem's own headers, which declare only its interface.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

// How long one step of the I/O thread's 30-step wait for the emulation thread lasts (1,000 ms
// unless set here).
void debug_server_set_wait_step_ms(u32 ms);

// One watchdog pass without the file write: returns the heartbeat length.
size_t freeze_watchdog_pass_for_bench(char *buf, size_t size);

}  // extern "C"
