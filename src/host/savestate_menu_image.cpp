// Placeholder of the save-state menu image: the state is kept, the panel is not drawn yet.
#include "host/savestate_menu_image.h"

#include <algorithm>

namespace {
bool s_open = false;
int s_selected = 0;
}  // namespace

extern "C" {

int psx_savestate_menu_set_state(int open, int slot) {
    s_selected = std::clamp(slot, 0, 11);
    s_open = open != 0;
    return s_selected;
}

void psx_savestate_menu_note_slots_changed(void) {}

int psx_savestate_menu_needs_present(void) { return s_open ? 1 : 0; }

int psx_savestate_menu_overlay_image(u32 **pixels, int *width, int *height) {
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}

}  // extern "C"
