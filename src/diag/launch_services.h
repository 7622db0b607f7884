// Diagnostics services the launcher starts and stops: crash handlers, the freeze watchdog and
// the debug server. Inert in this build.
#pragma once

extern "C" {
void psx_crash_trace_install_handlers(void);
void freeze_heartbeat_start(const char *name);
void debug_server_shutdown(void);
}
