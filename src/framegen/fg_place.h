// Vertex placement for a generated frame: where each vertex of the second real frame's primitive
// list lies at a phase between the two real frames (0 = the first, 1 = the second), from the
// camera fit's classification. Camera vertices follow the partial camera motion, object vertices
// move linearly between their two known positions, neighbour vertices borrow the motion of
// nearby placed vertices, coincident vertices of one view are welded so that no cracks open, and
// views that are too small can be held still.
#pragma once
#include "util/types.h"
#include "framegen/fg_camfit.h"

extern "C" {

// Fills px, py (three floats per primitive of list) with the placed screen positions and stores
// clamped and guessed in fit. margins, when given (4 floats per view: left, top, right, bottom,
// for up to 4 views), receive how far content at each view edge moved inwards. Phase 1 or more,
// or a fit that is not ok, leaves the recorded positions; a negative phase counts as 0.
void fg_cam_place(const FgPrimList *list, FgCamFit *fit, const FgVertexPlace *states, double phase, float *px,
                  float *py, float *margins);

}  // extern "C"
