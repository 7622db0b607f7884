// HUD elements between two real frames. A HUD primitive (no projected vertex: text, icons, bars)
// does not follow the camera; it is paired with the same element of the other real frame, in
// list order, and moved linearly between its two screen positions. The same pairing flags the
// small HUD elements that move at all, so that reprojection can treat them apart.
#pragma once
#include "util/types.h"
#include "framegen/fg_prims.h"

extern "C" {

// Rewrites px, py (three floats per primitive of a) of the HUD primitives of a matched in b that
// moved by at most tol pixels on every coordinate, to a's position plus phase times the move.
// Nothing happens unless 0 < phase < 1.
void fg_hud_lerp(const FgPrimList *a, const FgPrimList *b, double phase, float *px, float *py, float tol);

// flags (one byte per primitive of a): 1 for primitives of at most 48 x 48 pixels that the HUD
// match at half way moves; 0 for all others, and for all when b is null or scratch memory is
// short.
void fg_hud_match(const FgPrimList *a, const FgPrimList *b, float tol, u8 *flags);

}  // extern "C"
