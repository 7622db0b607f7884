// Synthetic frame-generation scenes: point clouds in camera space at known poses, projected with
// a known projection distance into one or more views and written as two recorded primitive
// lists (first and second real frame). Shared by the tests and the benchmark.
#pragma once
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "framegen/fg_camfit.h"
#include "framegen/fg_prims.h"

namespace fgscene {

using Vec3 = std::array<double, 3>;

// second = R first + t, R from the unit quaternion q (w, x, y, z).
struct Motion {
    double q[4] = {1, 0, 0, 0};
    double t[3] = {0, 0, 0};
};

inline Motion motion(Vec3 axis, double angle, Vec3 t) {
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    Motion m;
    m.q[0] = std::cos(angle / 2);
    for (int i = 0; i < 3; ++i) {
        m.q[1 + i] = axis[i] / len * std::sin(angle / 2);
        m.t[i] = t[i];
    }
    return m;
}

inline Vec3 rotate(const double q[4], const Vec3 &p) {
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double R[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    return {R[0] * p[0] + R[1] * p[1] + R[2] * p[2], R[3] * p[0] + R[4] * p[1] + R[5] * p[2],
            R[6] * p[0] + R[7] * p[1] + R[8] * p[2]};
}

// The true pose part of the way: phase times the angle about the same axis, phase times t.
inline Vec3 partial(const Motion &m, double phase, const Vec3 &p) {
    const double half = std::acos(std::fmin(std::fabs(m.q[0]), 1.0));
    const double s = std::sin(half);
    double q[4] = {1, 0, 0, 0};
    if (s > 1e-12) {
        q[0] = std::cos(half * phase);
        for (int i = 1; i < 4; ++i) q[i] = m.q[i] / s * std::sin(half * phase);
    }
    Vec3 r = rotate(q, p);
    for (int i = 0; i < 3; ++i) r[i] += phase * m.t[i];
    return r;
}

inline Vec3 motion_apply(const Motion &m, const Vec3 &p) { return partial(m, 1.0, p); }

// Angle between two rotations, in radians.
inline double rotation_error(const double a[4], const double b[4]) {
    const double dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
    return 2 * std::acos(std::fmin(std::fabs(dot), 1.0));
}

// A drawing area with its projection.
struct View {
    s32 rect[4] = {0, 0, 320, 240};  // x0, y0, x1, y1
    float H = 300;
    float cx = 160, cy = 120;
    u32 shape = 0x1234;

    u32 hash() const { return fg_hash(FG_VIEW_SEED, reinterpret_cast<const u32 *>(rect), 4); }
    float sx(const Vec3 &p) const { return static_cast<float>(cx + H * p[0] / p[2]); }
    float sy(const Vec3 &p) const { return static_cast<float>(cy + H * p[1] / p[2]); }
};

inline FgPrim blank_prim(const View &v, u32 shape) {
    FgPrim p;
    std::memset(&p, 0, sizeof p);
    p.key = fg_hash(shape, reinterpret_cast<const u32 *>(v.rect), 4);
    p.view = v.hash();
    for (int i = 0; i < 4; ++i) p.area[i] = static_cast<float>(v.rect[i]);
    return p;
}

// A triangle of three projected points (camera space) with their source identities.
inline FgPrim projected_prim(const View &v, const Vec3 pts[3], const u32 ids[3]) {
    FgPrim p = blank_prim(v, v.shape);
    for (int k = 0; k < 3; ++k) {
        p.src[k] = ids[k];
        p.sx[k] = v.sx(pts[k]);
        p.sy[k] = v.sy(pts[k]);
        for (int i = 0; i < 3; ++i) p.pos[k][i] = static_cast<float>(pts[k][i]);
        p.h[k] = v.H;
    }
    return p;
}

// A 2-D (HUD) triangle at screen positions.
inline FgPrim hud_prim(const View &v, u32 shape, const float sx[3], const float sy[3]) {
    FgPrim p = blank_prim(v, shape);
    for (int k = 0; k < 3; ++k) {
        p.sx[k] = sx[k];
        p.sy[k] = sy[k];
    }
    return p;
}

// Deterministic numbers in [0, 1).
class Rng {
public:
    explicit Rng(u64 seed) : s_(seed) {}
    double next() {
        s_ = s_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(s_ >> 11) / 9007199254740992.0;
    }
    double range(double lo, double hi) { return lo + (hi - lo) * next(); }

private:
    u64 s_;
};

// Two recorded frames, with the truth behind every vertex of the second.
struct Scene {
    FgPrimList first{}, second{};
    std::vector<Vec3> older;       // per second-list vertex: first-frame camera-space position
    std::vector<int> truth_view;   // per second-list vertex: index into motions, -1 for 2-D
    std::vector<bool> moved;       // per second-list vertex: moved on its own
    std::vector<Motion> motions;   // per view added

    Scene() = default;
    Scene(const Scene &) = delete;
    Scene &operator=(const Scene &) = delete;
    ~Scene() {
        fg_prims_free(&first);
        fg_prims_free(&second);
    }

    void add_first(const FgPrim &p) { fg_prims_add(&first, &p); }
    void add_second(const FgPrim &p, const Vec3 older_pos[3], int view, const bool moved_k[3]) {
        fg_prims_add(&second, &p);
        for (int k = 0; k < 3; ++k) {
            older.push_back(older_pos ? older_pos[k] : Vec3{0, 0, 0});
            truth_view.push_back(view);
            moved.push_back(moved_k ? moved_k[k] : false);
        }
    }
    void add_both(const FgPrim &p) {
        add_first(p);
        add_second(p, nullptr, -1, nullptr);
    }
};

struct ViewSpec {
    View view;
    Motion motion;
    int points = 150;
    int prims = 50;         // primitive j uses points 3j, 3j + 1, 3j + 2 (modulo points)
    int moved = 0;          // the last this many points also move on their own ...
    double moved_by = 0.03;  // ... by this share of their depth, in a random direction
    double noise = 0;        // second-frame positions off by up to this much on each axis
    u32 first_id = 1;
    double z_min = 800, z_max = 1200;
};

// Adds one view's points to both frames. Returns the first-frame points.
inline std::vector<Vec3> add_view(Scene &s, const ViewSpec &spec, Rng &rng) {
    const int vi = static_cast<int>(s.motions.size());
    s.motions.push_back(spec.motion);
    std::vector<Vec3> a(spec.points), b(spec.points);
    std::vector<bool> own(spec.points);
    for (int i = 0; i < spec.points; ++i) {
        const double z = rng.range(spec.z_min, spec.z_max);
        a[i] = {rng.range(-0.35, 0.35) * z, rng.range(-0.35, 0.35) * z, z};
        b[i] = motion_apply(spec.motion, a[i]);
        for (int k = 0; k < 3 && spec.noise > 0; ++k) b[i][k] += rng.range(-spec.noise, spec.noise);
        own[i] = i >= spec.points - spec.moved;
        if (own[i]) {
            Vec3 d = {rng.range(-1, 1), rng.range(-1, 1), rng.range(-1, 1)};
            const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int k = 0; k < 3; ++k) b[i][k] += d[k] / len * spec.moved_by * z;
        }
    }
    for (int j = 0; j < spec.prims; ++j) {
        Vec3 pa[3], pb[3];
        u32 ids[3];
        bool mv[3];
        for (int k = 0; k < 3; ++k) {
            const int i = (3 * j + k) % spec.points;
            pa[k] = a[i];
            pb[k] = b[i];
            ids[k] = spec.first_id + static_cast<u32>(i);
            mv[k] = own[i];
        }
        s.add_first(projected_prim(spec.view, pa, ids));
        s.add_second(projected_prim(spec.view, pb, ids), pa, vi, mv);
    }
    return a;
}

// The scene of the fit's acceptance check: 300 points in two views, each view turned 0.1 rad
// about a tilted axis and shifted by 5 % of the median depth, a fifth of the points moved on
// their own by 3 % of their depth.
inline void two_view_scene(Scene &s, int prims_per_view = 50, int points_per_view = 150) {
    Rng rng(0x5eed);
    ViewSpec a;
    a.points = points_per_view;
    a.prims = prims_per_view;
    a.moved = points_per_view / 5;
    a.motion = motion({1, 2, 0.5}, 0.1, {30, -20, 34.64});  // |t| = 50
    ViewSpec b = a;
    b.view.rect[0] = 320;
    b.view.rect[2] = 640;
    b.view.cx = 480;
    b.first_id = 100000;
    b.motion = motion({-0.5, 1, 2}, 0.1, {-40, 10, 28.28});
    add_view(s, a, rng);
    add_view(s, b, rng);
}

}  // namespace fgscene
