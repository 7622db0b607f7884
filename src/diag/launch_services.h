// Diagnostics services the launcher starts and stops: crash handlers, the freeze watchdog and
// the debug server (started when PSX_DEBUG_SERVER asks for it).
#pragma once

extern "C" {
// Installs the crash, exit and console-signal handlers; once, early, before other threads.
void psx_crash_trace_install_handlers(void);
// 1 once a console signal asked the run to end: the host frame then shuts down in order.
int psx_crash_trace_quit_requested(void);
// Claims the end of the process for the ordered end on the emulation thread (the host frame
// taking a console signal's request, or any other normal end of the run): 1 when it is the
// ordered end's (now or already), 0 when the signal thread is ending the process because no
// frame took the request in time. While the ordered end runs, further signals do not cut it
// short.
int psx_crash_trace_claim_exit(void);
void freeze_heartbeat_start(const char *name);
void debug_server_shutdown(void);
}
