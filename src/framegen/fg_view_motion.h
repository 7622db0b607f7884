// The fitted camera motion of one view taken part of the way: the full rotation R, the rotation
// Rx by phase times the full angle about the same axis, and the partial translation. Placement
// and the per-view affine map build it the same way so that both give the same positions.
//
// fg_view_affine hands it to shaders: a second-frame camera-space point p lies at M p + c in the
// generated frame at the phase (the position placement computes for a camera vertex); phase 1
// gives the identity, phase 0 the inverse of the fitted motion.
#pragma once
#include "framegen/fg_camfit.h"

// Row-major rotation matrix of a unit quaternion w, x, y, z.
void fg_quat_matrix(const double q[4], double R[9]);

struct FgViewMotion {
    double R[9];   // full rotation, row-major
    double Rx[9];  // partial rotation, row-major
    double t[3];   // full translation
    double pt[3];  // phase x translation
};

void fg_view_motion(const FgCamView *view, double phase, FgViewMotion *out);

// The motion as an affine map of second-frame camera space, M p + c (M row-major).
void fg_view_motion_affine(const FgViewMotion *m, double M[9], double c[3]);

extern "C" {

// 1 with M (3 x 3, row-major) and c, or 0 when fit is null or view is not below fit->views.
int fg_view_affine(const FgCamFit *fit, int view, double phase, float M[9], float c[3]);

}  // extern "C"
