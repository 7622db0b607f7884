// The save-state menu's overlay image. Until the menu panel is drawn, only its open state and
// selected slot are kept: the image is never available.
#pragma once
#include "core/util/types.h"

extern "C" {

// Stores the open state and the selected slot (clamped to 0..11); returns the slot.
int psx_savestate_menu_set_state(int open, int slot);
void psx_savestate_menu_note_slots_changed(void);
// 1 while the menu is open.
int psx_savestate_menu_needs_present(void);
// 1 with a 640 × 480 ARGB panel while the menu is open and drawn; each output may be null.
int psx_savestate_menu_overlay_image(u32 **pixels, int *width, int *height);

}  // extern "C"
