// Headset pose mathematics (see vr_pose.h). Headset space has y up and z towards the viewer;
// the GTE's has y down and z into the screen, hence the S = diag(1, -1, -1) around each change.
#include "framegen/passes/vr_pose.h"

#include <cmath>
#include <initializer_list>

#include "framegen/fg_view_motion.h"

namespace {

constexpr double kMaxAngle = 1.56;     // radians, just below a right angle
constexpr double kMinSpan = 0.05;      // smallest tangent span of a field of view
constexpr double kMaxProjection = 32767.0;
constexpr double kMaxTranslation = 65536.0;

using Mat = double[9];

bool finite(const double *v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

// A headset quaternion's (x, y, z, w) rotation matrix, row by row, once it is normalised;
// false for one too far from unit length to trust.
bool matrix(const double q[4], double out[9]) {
    if (!q || !finite(q, 4)) return false;
    const double n = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (!(n >= 0.5 && n <= 1.5)) return false;
    const double k = 1.0 / std::sqrt(n);
    const double wxyz[4] = {q[3] * k, q[0] * k, q[1] * k, q[2] * k};
    fg_quat_matrix(wxyz, out);
    return true;
}

// S · Xᵀ · Y · S with S = diag(1, -1, -1).
void relative(const double x[9], const double y[9], double out[9]) {
    static constexpr double s[3] = {1, -1, -1};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += x[k * 3 + r] * y[k * 3 + c];
            out[r * 3 + c] = s[r] * v * s[c];
        }
}

// S · Xᵀ · d × units; false when a component is not finite or too large.
bool offset(const double x[9], const double d[3], double units, double out[3]) {
    static constexpr double s[3] = {1, -1, -1};
    for (int r = 0; r < 3; ++r) {
        double v = 0;
        for (int k = 0; k < 3; ++k) v += x[k * 3 + r] * d[k];
        out[r] = s[r] * v * units;
        if (!std::isfinite(out[r]) || std::fabs(out[r]) > kMaxTranslation) return false;
    }
    return true;
}

bool units_ok(double units) { return std::isfinite(units) && units >= 1.0 && units <= 65536.0; }

}  // namespace

extern "C" {

int vr_pose_to_view(const double qa[4], const double pa[3], const double qb[4], const double pb[3], const VrFov *fov,
                    double units, int width, int height, PSXRenderPose *out) {
    Mat a, b;
    if (!out || !fov || !pa || !pb || !matrix(qa, a) || !matrix(qb, b)) return 0;
    if (height < 1 || height > 512 || width < 1 || width > 1024 || !units_ok(units)) return 0;
    if (!finite(pa, 3) || !finite(pb, 3)) return 0;
    const double angles[4] = {fov->left, fov->right, fov->up, fov->down};
    for (double v : angles)
        if (!std::isfinite(v) || std::fabs(v) >= kMaxAngle) return 0;
    const double tl = std::tan(fov->left), tr = std::tan(fov->right), tu = std::tan(fov->up), td = std::tan(fov->down);
    if (tr - tl <= kMinSpan || tu - td <= kMinSpan) return 0;

    Mat m;
    relative(a, b, m);
    const double d[3] = {pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
    double t[3];
    if (!offset(a, d, units, t)) return 0;

    const double sx = width / (tr - tl), sy = height / (tu - td);
    const double ox = -tl * sx - width / 2.0, oy = tu * sy - height / 2.0;
    for (double v : {sx, sy, ox, oy})
        if (!std::isfinite(v) || std::fabs(v) > kMaxProjection) return 0;

    PSXRenderPose p{};
    p.struct_size = sizeof(PSXRenderPose);
    for (int i = 0; i < 9; ++i) p.rotation[i] = static_cast<s32>(std::lround(m[i] * 4096.0));
    for (int i = 0; i < 3; ++i) p.translation[i] = static_cast<s32>(std::lround(t[i]));
    p.mode = 1;
    p.projection_distance = 0;
    p.scale_x = static_cast<s32>(std::lround(sx * 65536.0));
    p.scale_y = static_cast<s32>(std::lround(sy * 65536.0));
    p.offset_x = static_cast<s32>(std::lround(ox * 65536.0));
    p.offset_y = static_cast<s32>(std::lround(oy * 65536.0));
    *out = p;
    return 1;
}

int vr_pose_to_transform(const double qa[4], const double pa[3], const double qb[4], const double pb[3],
                         double units, double rotation[9], double translation[3]) {
    Mat a, b;
    if (!rotation || !translation || !pa || !pb || !matrix(qa, a) || !matrix(qb, b)) return 0;
    if (!units_ok(units) || !finite(pa, 3) || !finite(pb, 3)) return 0;
    const double d[3] = {pa[0] - pb[0], pa[1] - pb[1], pa[2] - pb[2]};
    double t[3];
    if (!offset(b, d, units, t)) return 0;
    relative(b, a, rotation);
    for (int i = 0; i < 3; ++i) translation[i] = t[i];
    return 1;
}
}
