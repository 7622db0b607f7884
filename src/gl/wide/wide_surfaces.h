// Native-wide surfaces: wider-than-VRAM copies of the framebuffers for native widescreen.
// Not built yet: no surface is ever allocated.
#pragma once

extern "C" {
// All four surfaces unallocated with base -1; current wide width, offset and surface 0.
void wide_reset_surfaces(void);
}
