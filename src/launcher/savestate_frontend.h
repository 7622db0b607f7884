// The front end's save-state callbacks: refusals and outcomes for the on-screen notices, and
// the reset of presentation and input after a full state load.
#pragma once

extern "C" {
// op: 0 save, 1 load; slot, or -1 for a staged in-memory load.
void psx_frontend_on_savestate_refused(int op, int slot, const char *text);
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
void psx_frontend_on_savestate_loaded(void);
// After the determinism self-check reloaded its window snapshot.
void psx_frontend_on_rb_snap_loaded(void);
// A netplay session ends: vsync it forced off comes back.
void psx_frontend_on_netplay_ended(void);
}
