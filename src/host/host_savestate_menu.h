// The save-state menu's state, its pause loop (and the rewind browser's twin) and the input
// guard that follows every host menu, dialog and pause loop.
#pragma once
#include "util/types.h"

extern "C" {
extern bool savestate_menu_open;
extern int savestate_menu_slot;
extern int savestate_menu_open_key;
extern bool savestate_menu_ignore_toggle_release;
// Input guard deadlines in SDL milliseconds; max 0 means no guard.
extern u32 g_savestate_input_guard_min_until, g_savestate_input_guard_max_until;

// Opens the menu (remembering the keycode that opened it, 0 for a gamepad) or closes it with
// its toast.
void savestate_menu_toggle(int open_key);
// A key-up: the key that opened the menu counts again once it has been released. The event
// pump passes its key-ups here too, since a quick tap delivers the press and the release in
// the same batch, before the pause loop runs.
void savestate_menu_key_up(int keycode);
// Arms the guard: at least 90 ms, then until the confirming keys and buttons are released,
// at most 700 ms.
void savestate_input_guard_arm(void);
// Whether host input to the game is still held back after a menu.
int savestate_input_guard_active(void);
// Runs the menu until it closes; the host frame calls it while the menu is open. Tells the
// freeze watchdog emulation is paused and arms the guard when it ends.
void savestate_menu_host_pause_loop(void);
// Saves into (1) or loads from (0) the selected slot; an accepted request closes the menu.
void savestate_menu_submit(int save);
// The rewind browser's pause loop, one paused re-present with the overlays, and its held
// navigation (left, right, accept, cancel) handed to the rewind engine.
void rewind_host_pause_loop(void);
void rewind_pause_present(void);
void rewind_poll_nav(unsigned now_ms);
// A menu choice as a texture filter number: the index below 4, else 0.
int psx_texture_filter_from_ui(unsigned index);
}
