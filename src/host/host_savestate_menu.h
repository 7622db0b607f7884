// The save-state menu's state and the input guard that follows every host menu and dialog.
// The menu overlay and its pause loop are not part of this build: opening the menu only
// records it.
#pragma once
#include "core/util/types.h"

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
// Arms the guard: at least 90 ms, then until the confirming keys and buttons are released,
// at most 700 ms.
void savestate_input_guard_arm(void);
// Whether host input to the game is still held back after a menu.
int savestate_input_guard_active(void);
void savestate_menu_host_pause_loop(void);
void rewind_host_pause_loop(void);
}
