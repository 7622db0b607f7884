// Diagnostics services the launcher starts and stops: crash handlers, the freeze watchdog and
// the debug server (started when PSX_DEBUG_SERVER asks for it).
#pragma once

extern "C" {
// Installs the crash, exit and console-signal handlers; once, early, before other threads.
void psx_crash_trace_install_handlers(void);
// 1 once a console signal asked the run to end: the host frame then shuts down in order.
int psx_crash_trace_quit_requested(void);
// 1 for the first caller only: the one that ends the process after a console signal (the host
// frame, or the signal thread when no frame takes the request in time).
int psx_crash_trace_claim_exit(void);
void freeze_heartbeat_start(const char *name);
void debug_server_shutdown(void);
}
