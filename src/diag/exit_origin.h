// The exit origin recorded for the run report, and the freeze watchdog's paused flag that
// menus and pause loops raise while emulation stands still on purpose.
#pragma once

extern "C" {
// Records the token (for example "sdl_window_close"); null is ignored.
void psx_crash_trace_set_exit_origin(const char *origin);
// The recorded token; empty before any was recorded.
const char *psx_crash_trace_exit_origin(void);
void freeze_heartbeat_set_paused(int paused);
int freeze_heartbeat_paused(void);
}
