// Linked into the launcher's test program with --wrap=savestate_menu_host_pause_loop: with
// QM_TEST_PAUSE_NOTE set, the save-state menu's pause loop creates that file (in the working
// folder) as it starts, so a test knows the menu holds the run before it acts.
#include <cstdio>
#include <cstdlib>

extern "C" void __real_savestate_menu_host_pause_loop(void);

extern "C" void __wrap_savestate_menu_host_pause_loop(void) {
    if (const char *note = std::getenv("QM_TEST_PAUSE_NOTE"))
        if (std::FILE *f = std::fopen(note, "w")) std::fclose(f);
    __real_savestate_menu_host_pause_loop();
}
