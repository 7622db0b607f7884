// Native-wide surfaces: wider-than-VRAM copies of the framebuffers for native widescreen.
// Not built yet: no surface is ever allocated or current, and the wide configuration is 0.
#pragma once

extern "C" {
// All four surfaces unallocated with base -1; current wide width, offset and surface 0.
void wide_reset_surfaces(void);
// The current wide surface's framebuffer (0 none) and its framebuffer base x.
unsigned wide_current_surface(void);
int wide_current_base(void);
// Wide width and offset in VRAM pixels, and the view shift.
int wide_width(void);
int wide_offset(void);
int wide_view_shift(void);
}
