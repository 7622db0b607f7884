// A view's fitted camera motion at a phase between the two real frames.
#include "framegen/fg_view_motion.h"

#include <algorithm>
#include <cmath>

// Turns a view's fitted quaternion and translation into the motion at a phase, and that motion
// into one affine map. The full and the partial rotation are built first, then combined, all in
// double; only the final map is narrowed to float. The quaternion must have unit length, since no
// step here normalises it.
void fg_quat_matrix(const double q[4], double R[9]) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    R[0] = 1 - 2 * (y * y + z * z);
    R[1] = 2 * (x * y - w * z);
    R[2] = 2 * (x * z + w * y);
    R[3] = 2 * (x * y + w * z);
    R[4] = 1 - 2 * (x * x + z * z);
    R[5] = 2 * (y * z - w * x);
    R[6] = 2 * (x * z - w * y);
    R[7] = 2 * (y * z + w * x);
    R[8] = 1 - 2 * (x * x + y * y);
}

void fg_view_motion(const FgCamView *view, double phase, FgViewMotion *out) {
    const double *q = view->rotation;
    fg_quat_matrix(q, out->R);

    // The same axis, phase times the angle.
    const double cw = std::min(std::fabs(q[0]), 1.0);
    const double s = std::sqrt(1 - cw * cw);
    double part[4] = {1, 0, 0, 0};
    if (s > 1e-9) {
        const double half = std::acos(cw) * phase;
        // The sign makes the vector part fit the positive w used above, which gives the shorter
        // turn. At phase 0.5 a 40 degree rotation has acos(cw) = 20 degrees and half = 10, so part
        // turns by 20. Without a measurable angle there is no axis to divide by, and part stays
        // the identity.
        const double k = (q[0] < 0 ? -1.0 : 1.0) * std::sin(half) / s;
        part[0] = std::cos(half);
        part[1] = q[1] * k;
        part[2] = q[2] * k;
        part[3] = q[3] * k;
    }
    fg_quat_matrix(part, out->Rx);

    for (int i = 0; i < 3; ++i) {
        out->t[i] = view->translation[i];
        out->pt[i] = phase * view->translation[i];
    }
}

// With p2 = R p1 + t, the first-frame point is R^T (p2 - t); applying Rx and adding the partial
// translation gives M p2 + c.
void fg_view_motion_affine(const FgViewMotion *m, double M[9], double c[3]) {
    // M = Rx R^T (row r of Rx with row k of R); c = phase t - M t.
    auto dot = [](const double *a, const double *b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; };
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) M[3 * r + k] = dot(m->Rx + 3 * r, m->R + 3 * k);
        c[r] = m->pt[r] - dot(M + 3 * r, m->t);
    }
}

extern "C" int fg_view_affine(const FgCamFit *fit, int view, double phase, float M[9], float c[3]) {
    if (!fit || view < 0 || static_cast<u32>(view) >= fit->views || view >= FG_CAM_MAX_VIEWS) return 0;
    FgViewMotion m;
    fg_view_motion(&fit->view[view], phase, &m);
    double Md[9], cd[3];
    fg_view_motion_affine(&m, Md, cd);
    for (int i = 0; i < 9; ++i) M[i] = static_cast<float>(Md[i]);
    for (int i = 0; i < 3; ++i) c[i] = static_cast<float>(cd[i]);
    return 1;
}
