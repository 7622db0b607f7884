// Rewind without an engine: constant answers, and the block flag the game mode sets.
#include "savestate/netplay/rewind.h"

namespace {
// The only state kept here; the other calls neither read nor change it.
int s_rewind_title_blocked = 0;
}  // namespace

extern "C" {

void psx_rewind_set_depth(void) {}
void psx_rewind_set_interval(void) {}
void psx_rewind_set_enabled(void) {}
void psx_rewind_shutdown(void) {}
void psx_rewind_note_frame(void) {}
void psx_rewind_configure(u32) {}
void psx_rewind_move(void) {}
void psx_rewind_nav_held(int, int, int, int, unsigned) {}
void psx_rewind_present_tick(unsigned) {}
int psx_rewind_snap_count(void) { return 0; }
int psx_rewind_enabled(void) { return 0; }
int psx_rewind_is_open(void) { return 0; }
int psx_rewind_needs_present(void) { return 0; }
int psx_rewind_toggle(void) { return 0; }
int psx_rewind_cancel(void) { return 0; }
int psx_rewind_accept(void) { return 0; }
float psx_rewind_slide(void) { return 0.0f; }
int psx_rewind_overlay_image(const u32 **pixels, int *width, int *height) {
    // Each output is optional and is cleared despite the 0 result, so a caller that ignores the
    // result finds a null image of size 0 by 0, not leftover values.
    if (pixels) *pixels = nullptr;
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
}
// Any non-zero value is stored as 1, so setting 5 reads back as 1.
void psx_rewind_set_title_blocked(int blocked) { s_rewind_title_blocked = blocked ? 1 : 0; }
int psx_rewind_title_blocked(void) { return s_rewind_title_blocked; }

}  // extern "C"
