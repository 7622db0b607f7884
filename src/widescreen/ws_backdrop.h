// Classification of the GP0 primitive being drawn as part of the 2D backdrop that the
// native-wide pass stretches across the wide screen.
#pragma once

extern "C" {
// Nonzero (1, or 2 for a textured polygon in one tagging mode) when the primitive now being
// drawn belongs to the backdrop; 0 otherwise. No effect on the caller's state (a primitive
// judged backdrop widens the frame's source range, g_bdg_src_lo and g_bdg_src_hi).
int psx_ws_prim_in_backdrop(void);
}
