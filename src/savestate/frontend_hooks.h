// What save states tell the front end: refusals and outcomes for the on-screen notices, the
// reset of presentation, GPU depth and input after a full state load or the self-check's
// snapshot reload, and a netplay session's barrier and end. A table savestate owns and the
// launcher fills as the program loads (launcher/savestate_frontend_hooks.cpp, pulled into every
// program by the link, so the headless runner and the machine tests get the reset too);
// unarmed, each does nothing.
#pragma once

extern "C" {

struct SavestateFrontendHooks {
    // op: 0 save, 1 load; slot, or -1 for a staged in-memory load.
    void (*refused)(int op, int slot, const char *text);
    void (*notify)(int op, int slot, int ok);
    void (*loaded)(void);
    // After the determinism self-check reloaded its window snapshot.
    void (*rb_snap_loaded)(void);
    // A netplay session ends: the present cadence it changed (vsync forced off) comes back.
    void (*netplay_ended)(void);
    // The netplay start barrier the host frame waits in while a session admits frames, with the
    // button word it forces (-1 none); returns at once without a session.
    void (*netplay_admit)(int forced_buttons);
};

// The table in force (never holds a null entry).
extern SavestateFrontendHooks g_savestate_frontend;
// Copies the table in (the armed table fills every entry); null returns to doing nothing.
void savestate_set_frontend_hooks(const SavestateFrontendHooks *hooks);

}  // extern "C"
