// The last step of every OpenGL present: the on-screen-display images drawn over the back
// buffer, requested screenshots (single or bursts) written as PNG, then the swap (or, when
// frame generation keeps the real frame, a copy of it instead).
#pragma once
#include "util/types.h"

extern "C" {
// Swaps the window with the on-screen display; the result is the swap's (always 1 here).
int gl_swap_with_osd(void);
// Draws one 32-bit image (bytes blue, green, red, alpha, rows top down) scaled to a target
// rectangle whose top-left corner is (x, y) from the window's top-left corner.
void gl_draw_osd_image(const u32 *pixels, int width, int height, int target_w, int target_h, int x, int y,
                       int win_w, int win_h);
// Forgets the OSD texture (its object ends with the context).
void present_swap_forget(void);
}

extern "C" {
}
