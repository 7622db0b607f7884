// Starting and stopping the debug server, and the switches tests and start-up use.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {
// Arms the diagnostics from the environment, listens on 127.0.0.1 at port (0: a port the
// kernel picks; the LISTENING line names the port bound) and starts the I/O thread. Once per
// process; returns 1 when listening.
int debug_server_init(int port);
// The opt-in start: PSX_DEBUG_SERVER unset, empty or "0" leaves the server off; a port 1-65535
// listens there; "any" on a port the kernel picks. Returns 1 when listening.
int debug_server_start_from_env(void);
int debug_server_is_connected(void);
// The ordered shutdown quit runs before the process ends (start-up registers its own); it must
// call debug_server_shutdown, which delivers quit's reply. Without one quit stops the server
// alone.
void debug_server_set_shutdown(void (*fn)(void));
void debug_server_run_registered_shutdown(void);
// Counts one host frame (s_frame_count), for hosts other than the runtime's host frame.
void debug_server_count_host_frame(void);
// "PSX_FN_FILTER": lo, one of ",-:;" and hi (any base, blanks allowed) switches the function
// filter on when hi > lo.
void debug_server_fn_filter_from_env(void);
// Allocates the function entry and exit rings (the server's start does).
void debug_server_function_rings_create(void);
// The phase sampler: a thread that notes the emulation thread's phase every millisecond (the
// server's start starts it, its shutdown stops it).
void debug_phase_sampler_start(void);
void debug_phase_sampler_stop(void);

// PSX_WTRACE_BOOT_RANGES: up to max ranges "lo-hi" in hex separated by ","; returns their
// number, or -1 with the refusal text in error.
int debug_parse_wtrace_boot_ranges(const char *text, u32 *lo, u32 *hi, int max, char *error, size_t error_size);
extern char g_wtrace_env_error[96];
extern u32 g_wtrace_env_ranges;
}
