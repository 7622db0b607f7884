// The end of a run as the layers below the launcher ask for it (the window closed, a menu quit,
// a console signal, a netplay session ended): the ordered shutdown and the process exit are the
// launcher's, which arms them as it starts and whenever it chooses the exit (launcher_set_exit).
// Unarmed, the shutdown does nothing and the exit is the process's own.
#pragma once

extern "C" {

struct PsxRunEndHooks {
    // The ordered shutdown shared by every normal end of a run.
    void (*shutdown)(void);
    // Ends the process (after the shutdown).
    void (*exit)(int status);
};

// Copies the table in (null disarms it).
void psx_run_end_set_hooks(const PsxRunEndHooks *hooks);
void psx_run_shutdown(void);
void psx_run_exit(int status);

}  // extern "C"
