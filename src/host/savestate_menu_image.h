// The save-state menu's overlay image: one 640 × 480 ARGB panel drawn in software (a header,
// three slot rows with thumbnails and dates around the selection, a footer with a button legend)
// and redrawn only when the open state, the selection or the slot files change. The presenters
// stretch it over the window.
#pragma once
#include <ctime>

#include "util/types.h"

extern "C" {

// Stores the open state and the selected slot (clamped to 0..11); a change asks for a redraw.
// Returns the slot.
int psx_savestate_menu_set_state(int open, int slot);
// The slot files changed: redraw on the next request.
void psx_savestate_menu_note_slots_changed(void);
// 1 while the menu is open.
int psx_savestate_menu_needs_present(void);
// While open: redraws when due and gives the panel, 640, 480 and 1; closed: null, 0, 0 and 0.
// Each output may be null.
int psx_savestate_menu_overlay_image(const u32 **pixels, int *width, int *height);

// The rows of the panel (from top, to bottom exclusive) that stay empty between the last slot
// row and the footer: a notice drawn there over the open menu covers nothing of it.
void psx_savestate_menu_notice_rows(int *top, int *bottom);

// The 8 × 8 glyph of character c (8 rows from the top, bit 0 leftmost): lower case as upper
// case, codes outside 32..90 as '?'. The toasts draw with it too.
const u8 *osd_font8_glyph(int c);
// The drawing kit, into the panel. Text: capitals, codes outside 32..90 as '?', 8 × scale per
// character, clipped at the panel's edges.
void draw_text(unsigned x, unsigned y, const char *text, u32 colour, unsigned scale);
void stroke_rect(unsigned x, int y, unsigned width, int height, u32 colour);
// A PS1 button icon in the footer: 'd' d-pad, 'x' cross, 's' square, 'o' circle.
void draw_psx_button(unsigned x, char kind);

}  // extern "C"
