// The hotkey map: the host's ten keyboard actions bound to keys by the [KeyMap] section of
// config.ini, with built-in defaults for every action the file leaves out. Keys are SDL key
// codes and scancodes; modifiers are compared by class (Shift, Ctrl, Alt).
#pragma once
#include <cstddef>

#include "util/types.h"

enum : unsigned {
    HOTKEY_FULLSCREEN = 0,
    HOTKEY_TURBO,
    HOTKEY_VOLUME_UP,
    HOTKEY_VOLUME_DOWN,
    HOTKEY_DISPLAY_PERF,
    HOTKEY_REWIND,
    HOTKEY_SAVE_STATE_MENU,
    HOTKEY_SCANLINES,
    HOTKEY_TURBO_TOGGLE,
    HOTKEY_CAPTURE_MARK,
    HOTKEY_ACTIONS
};

extern "C" {
// Clears the table, reads path's [KeyMap] section when path names a readable file, then
// applies the defaults of every action the file did not name.
void host_keymap_load(const char *path);
int host_keymap_match_event(unsigned action, int keycode, int scancode, unsigned modifiers);
int host_keymap_match(unsigned action, int keycode, unsigned modifiers);
// Whether one of the action's keys is held in SDL's keyboard state with these modifiers.
int host_keymap_down(unsigned action, const unsigned char *keyboard_state, unsigned modifiers);
// Printable label of the action's first key ("Alt+RETURN"); always terminated.
const char *host_keymap_label(unsigned action, char *buffer, size_t size);
}

int ieq(const char *a, const char *b);
