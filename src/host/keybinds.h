// Keyboard (and mouse-button) bindings of up to five keyboard players: a primary and an
// alternate control for each of the 24 pad rows, kept in keybinds.ini. Control codes: 0
// unbound, 1..511 SDL scancodes, 513..517 mouse buttons 1..5. Players are numbered 1..5.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

// Sets the file path from a hint (a directory ending in a separator, a directory name without
// "." in its last component, or a file whose directory is used) and loads the file, writing it
// from the current bindings when there is none. A file of a newer format ("format = N" before
// its first section, N above this release's) is not read: the default keys play, and one line
// says so.
int psx_keybinds_init(const char *path_hint);
// Writes the bindings into the file: an existing file keeps its comments and every line this
// release does not know, in their places; a newer release's file is not written. 0 when nothing
// was written.
int psx_keybinds_save(void);
// Active-low pad word of rows 0..15; -1 for a player outside 1..5 or a null state.
int psx_keybinds_pad_word(const u8 *keyboard_state, int player);
// Overrides stick bytes (lx, ly, rx, ry) from the eight stick rows; others stay.
void psx_keybinds_sticks(const u8 *keyboard_state, unsigned player, u8 out[4]);
int psx_keybinds_dpad_active(const u8 *keyboard_state, unsigned player);
// SDL's 512-entry keyboard state with player 1's suppressed scancodes cleared.
void psx_keybinds_host_keys(const u8 *src, u8 *dst);
void psx_keybinds_suppress_control(int player, int code);
void psx_keybinds_release_control(int player, int code);
int psx_keybinds_control_suppressed(int player, int code);
// A key press that completed a hotkey (with its modifier held, or a key bound to a hotkey) is
// the hotkey's alone: no pad reads the key as held until it is released (seen up by the held
// test, or its release reported). A key held before, as a pad button, is not taken.
void psx_keybinds_hotkey_took(int scancode);
void psx_keybinds_hotkey_released(int scancode);
int psx_keybinds_get_button(int player, int row);
void psx_keybinds_set_button(int player, int row, int code);
int psx_keybinds_get_button_alt(int player, int row);
void psx_keybinds_set_button_alt(int player, int row, int code);
void psx_keybinds_reset_player(int player);
int psx_keybinds_button_count(void);
const char *psx_keybinds_button_name(int row);
const char *psx_keybinds_button_label(int row);
// The primary table, 5 players x 24 rows.
const u32 *psx_keybinds_get(void);
}

int name_to_scancode(const char *name);
// Whether row of player (0-based) is held, with the suppression latch.
int held(const u8 *keyboard_state, int player_index, int row);
