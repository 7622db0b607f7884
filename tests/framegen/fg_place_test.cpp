// Vertex placement: agreement with the affine map and with the true in-between pose, the phase
// limits, depth clamping, neighbour search and hash, welding, small-view hold, edge margins and
// positions that cannot be keyed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "fg_scene.h"
#include "framegen/fg_camfit.h"
#include "framegen/fg_place.h"
#include "framegen/fg_view_motion.h"

namespace {

using namespace fgscene;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Placed {
    std::vector<float> px, py;
    float margins[16];
    Placed(const FgPrimList &l, FgCamFit &fit, const std::vector<FgVertexPlace> &st, double phase) {
        px.assign(3 * l.count, -1);
        py.assign(3 * l.count, -1);
        std::fill(margins, margins + 16, -1.0f);
        fg_cam_place(&l, &fit, st.data(), phase, px.data(), py.data(), margins);
    }
    float dx(const FgPrimList &l, u32 v) const { return px[v] - l.items[v / 3].sx[v % 3]; }
    float dy(const FgPrimList &l, u32 v) const { return py[v] - l.items[v / 3].sy[v % 3]; }
};

struct FittedScene {
    Scene s;
    FgCamFit fit;
    std::vector<FgVertexPlace> st;
    FittedScene() {
        two_view_scene(s);
        FgCamParams p;
        fg_cam_defaults(&p);
        st.resize(3 * s.second.count);
        EXPECT_EQ(fg_cam_fit(&s.first, &s.second, &p, &fit, st.data()), 1);
    }
};

TEST(FgPlace, LimitsLeaveRecordedPositions) {
    FittedScene f;
    const Placed at1(f.s.second, f.fit, f.st, 1.0);
    const Placed nan(f.s.second, f.fit, f.st, std::nan(""));
    for (u32 v = 0; v < 3 * f.s.second.count; ++v) {
        EXPECT_EQ(at1.dx(f.s.second, v), 0);
        EXPECT_EQ(nan.dx(f.s.second, v), 0);
    }
    for (float m : at1.margins) EXPECT_EQ(m, 0);

    f.fit.ok = 0;
    const Placed failed(f.s.second, f.fit, f.st, 0.5);
    for (u32 v = 0; v < 3 * f.s.second.count; ++v) EXPECT_EQ(failed.dy(f.s.second, v), 0);

    f.fit.ok = 1;
    const Placed neg(f.s.second, f.fit, f.st, -0.5), zero(f.s.second, f.fit, f.st, 0.0);
    EXPECT_EQ(neg.px, zero.px);
    EXPECT_EQ(neg.py, zero.py);
}

TEST(FgPlace, SceneVerticesMeetTheAffineMapAndTheTruePose) {
    FittedScene f;
    const FgPrimList &l = f.s.second;
    const View views[2] = {View{}, [] {
                               View b;
                               b.cx = 480;
                               return b;
                           }()};
    for (double phase : {0.0, 0.25, 0.5, 0.75}) {
        SCOPED_TRACE(phase);
        const Placed out(l, f.fit, f.st, phase);
        EXPECT_EQ(f.fit.clamped, 0u);
        EXPECT_EQ(f.fit.guessed, 0u);
        float M[2][9], c[2][3];
        for (int v = 0; v < 2; ++v) ASSERT_EQ(fg_view_affine(&f.fit, v, phase, M[v], c[v]), 1);
        for (u32 i = 0; i < 3 * l.count; ++i) {
            const FgPrim &p = l.items[i / 3];
            const int k = i % 3, v = f.st[i].view;
            const View &view = views[f.s.truth_view[i]];
            ASSERT_EQ(v, f.s.truth_view[i]);
            const float *pos = p.pos[k];
            if (f.st[i].state == FG_VERTEX_OBJECT) {
                // Objects move linearly between their two known positions.
                Vec3 q;
                for (int r = 0; r < 3; ++r) q[r] = f.s.older[i][r] + (pos[r] - f.s.older[i][r]) * phase;
                EXPECT_NEAR(out.px[i], view.sx(q), 1e-3) << i;
                EXPECT_NEAR(out.py[i], view.sy(q), 1e-3) << i;
                continue;
            }
            ASSERT_EQ(f.st[i].state, FG_VERTEX_CAMERA);
            // The affine map's position, projected with the vertex's own offset and distance.
            double q[3];
            for (int r = 0; r < 3; ++r) {
                const float *row = M[v] + 3 * r;
                q[r] = row[0] * pos[0] + row[1] * pos[1] + row[2] * pos[2] + c[v][r];
            }
            const double ax = p.sx[k] + p.h[k] * (q[0] / q[2] - pos[0] / pos[2]);
            const double ay = p.sy[k] + p.h[k] * (q[1] / q[2] - pos[1] / pos[2]);
            EXPECT_NEAR(out.px[i], ax, 1e-3) << i;
            EXPECT_NEAR(out.py[i], ay, 1e-3) << i;
            // The true in-between pose of the scene.
            const Vec3 truth = partial(f.s.motions[v], phase, f.s.older[i]);
            EXPECT_NEAR(out.px[i], view.sx(truth), 0.05) << i;
            EXPECT_NEAR(out.py[i], view.sy(truth), 0.05) << i;
        }
    }
}

// A fit and vertex states written by hand: views with known motions and areas.
struct Hand {
    Scene s;
    FgCamFit fit{};
    std::vector<FgVertexPlace> st;
    View view[2];

    explicit Hand(const Motion &m0, const Motion &m1 = Motion{}) {
        fit.ok = 1;
        fit.views = 2;
        const Motion *m[2] = {&m0, &m1};
        view[1].rect[0] = 320;
        view[1].rect[2] = 640;
        view[1].cx = 480;
        for (int v = 0; v < 2; ++v) {
            std::copy(m[v]->q, m[v]->q + 4, fit.view[v].rotation);
            std::copy(m[v]->t, m[v]->t + 3, fit.view[v].translation);
            for (int i = 0; i < 4; ++i) fit.view[v].area[i] = static_cast<float>(view[v].rect[i]);
            fit.view[v].ok = 1;
        }
    }
    // A primitive of view v; a zero id marks a 2-D vertex at the given screen position.
    u32 add(int v, const Vec3 pts[3], const u32 ids[3], const u8 states[3], const float (*screen)[2] = nullptr) {
        FgPrim p = projected_prim(view[v], pts, ids);
        for (int k = 0; k < 3; ++k) {
            if (ids[k] == 0 && screen) {
                p.sx[k] = screen[k][0];
                p.sy[k] = screen[k][1];
            }
            st.push_back(FgVertexPlace{states[k], static_cast<s8>(states[k] ? v : -1), 1, {0, 0, 0}});
        }
        s.add_second(p, nullptr, v, nullptr);
        return s.second.count - 1;
    }
    Placed place(double phase) { return Placed(s.second, fit, st, phase); }
};

constexpr u8 kCam[3] = {1, 1, 1};

TEST(FgPlace, DepthClampAndNearVertices) {
    // Moving 1600 forward between the frames: half way, vertices at depth 1000 would be at 200,
    // below a quarter of their depth.
    Hand h(motion({0, 1, 0}, 0, {0, 0, 1600}));
    const Vec3 deep[3] = {{100, 0, 1000}, {-100, 50, 1000}, {0, -80, 1000}};
    const Vec3 near[3] = {{0.1, 0, 0.5}, {-0.1, 0.05, 0.5}, {0, -0.08, 0.5}};
    const u32 ids[3] = {1, 2, 3};
    h.add(0, deep, ids, kCam);
    h.add(0, near, ids, kCam);
    const Placed out = h.place(0.5);
    EXPECT_EQ(h.fit.clamped, 3u);
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(out.dx(h.s.second, k), 300 * (deep[k][0] / 250 - deep[k][0] / 1000), 1e-3);
        EXPECT_EQ(out.dx(h.s.second, 3 + k), 0);  // depth below 1: unmoved
        EXPECT_EQ(out.dy(h.s.second, 3 + k), 0);
    }
    h.fit.clamped = 99;
    h.place(0.99);  // 1000 - 16 = 984: no clamp
    EXPECT_EQ(h.fit.clamped, 0u);
}

TEST(FgPlace, NeighboursFromEdgesOrFromTheirPrimitive) {
    // A sideways move: displacements depend on depth, so the vertices below all differ.
    Hand h(motion({0, 1, 0}, 0.05, {40, 0, 0}));
    const u32 ids[3] = {1, 2, 3}, two_d[3] = {0, 4, 5};
    const Vec3 abc[3] = {{-200, 0, 1000}, {200, 0, 600}, {0, 300, 800}};
    const u32 a = h.add(0, abc, ids, kCam);
    const FgPrim &pa = h.s.second.items[a];
    // P a quarter along A-B, 0.5 px off the edge; Q a quarter along F-G, 0.8 px off it.
    auto off_edge = [](const FgPrim &p, int e0, int e1, double t, double off, float out[2]) {
        const double ex = p.sx[e1] - p.sx[e0], ey = p.sy[e1] - p.sy[e0], len = std::hypot(ex, ey);
        out[0] = static_cast<float>(p.sx[e0] + t * ex - ey / len * off);
        out[1] = static_cast<float>(p.sy[e0] + t * ey + ex / len * off);
    };
    const Vec3 de[3] = {{0, 0, 1}, {-300, -300, 900}, {-250, -320, 1100}};
    float sp[3][2];
    off_edge(pa, 0, 1, 0.25, 0.5, sp[0]);
    const u8 nb[3] = {3, 1, 1};
    const u32 p = h.add(0, de, two_d, nb, sp);

    const Vec3 fg[3] = {{0, 0, 1}, {300, -300, 500}, {400, -200, 2000}};
    const u32 q_ids[3] = {0, 6, 7};
    const u32 q = h.add(0, fg, q_ids, nb);  // screen position of Q set below
    FgPrim &pq = h.s.second.items[q];
    float sq[2];
    off_edge(pq, 1, 2, 0.25, 0.8, sq);
    pq.sx[0] = sq[0];
    pq.sy[0] = sq[1];

    // R, away from every edge, in a primitive whose placed vertices agree: not a guess.
    const Vec3 hi[3] = {{0, 0, 1}, {-600, 600, 1000}, {-590, 600, 1000}};
    const u32 r_ids[3] = {0, 8, 9};
    const float sr[3][2] = {{-30, 320}, {0, 0}, {0, 0}};
    h.add(0, hi, r_ids, nb, sr);

    const Placed out = h.place(0.5);
    const FgPrimList &l = h.s.second;
    auto d = [&](u32 prim, int k) { return std::array<float, 2>{out.dx(l, 3 * prim + k), out.dy(l, 3 * prim + k)}; };
    const auto dA = d(a, 0), dB = d(a, 1), dF = d(q, 1), dG = d(q, 2);
    ASSERT_GT(std::hypot(dF[0] - dG[0], dF[1] - dG[1]), 2.0f);
    EXPECT_NEAR(d(p, 0)[0], dA[0] + (dB[0] - dA[0]) * 0.25, 1e-3);
    EXPECT_NEAR(d(p, 0)[1], dA[1] + (dB[1] - dA[1]) * 0.25, 1e-3);
    EXPECT_NEAR(d(q, 0)[0], (dF[0] + dG[0]) / 2, 1e-3);
    EXPECT_NEAR(d(q, 0)[1], (dF[1] + dG[1]) / 2, 1e-3);
    EXPECT_EQ(h.fit.guessed, 1u);  // only Q: F and G disagree by more than a pixel

    // Mid-edge exactly: the mean of the edge ends.
    float mid[2];
    off_edge(pa, 0, 1, 0.5, 0, mid);
    h.s.second.items[p].sx[0] = mid[0];
    h.s.second.items[p].sy[0] = mid[1];
    const Placed out2 = h.place(0.5);
    EXPECT_NEAR(out2.dx(l, 3 * p), (dA[0] + dB[0]) / 2, 1e-3);
}

TEST(FgPlace, CoincidentVerticesOfOneViewWeld) {
    Hand h(motion({0, 1, 0}, 0.05, {40, 0, 0}), motion({1, 0, 0}, 0.05, {0, 30, 0}));
    const u32 ids[3] = {1, 2, 3};
    const Vec3 abc[3] = {{-200, 0, 1000}, {200, 0, 600}, {0, 300, 800}};
    const u32 a = h.add(0, abc, ids, kCam);
    // A neighbour vertex at A's screen position (its primitive's placed vertices move otherwise),
    // and a camera vertex of the other view there too.
    const FgPrim &pa = h.s.second.items[a];
    const float at_a[3][2] = {{pa.sx[0], pa.sy[0]}, {0, 0}, {0, 0}};
    const Vec3 other[3] = {{0, 0, 1}, {-300, -300, 900}, {-250, -320, 1100}};
    const u32 two_d[3] = {0, 4, 5};
    const u8 nb[3] = {3, 1, 1};
    const u32 n = h.add(0, other, two_d, nb, at_a);
    Hand alone(motion({0, 1, 0}, 0.05, {40, 0, 0}), motion({1, 0, 0}, 0.05, {0, 30, 0}));
    alone.add(0, abc, ids, kCam);
    const Placed before = alone.place(0.5);

    const u32 ids2[3] = {8, 9, 10};
    const Vec3 far[3] = {{0, 0, 1000}, {10, 0, 1000}, {0, 10, 1000}};
    const u32 o = h.add(1, far, ids2, kCam);
    h.s.second.items[o].sx[0] = pa.sx[0];
    h.s.second.items[o].sy[0] = pa.sy[0];
    Hand solo(motion({0, 1, 0}, 0.05, {40, 0, 0}), motion({1, 0, 0}, 0.05, {0, 30, 0}));
    solo.add(1, far, ids2, kCam);
    solo.s.second.items[0].sx[0] = pa.sx[0];
    solo.s.second.items[0].sy[0] = pa.sy[0];
    const Placed other_view = solo.place(0.5);

    const Placed out = h.place(0.5);
    const FgPrimList &l = h.s.second;
    EXPECT_EQ(out.px[3 * a], out.px[3 * n]);
    EXPECT_EQ(out.py[3 * a], out.py[3 * n]);
    EXPECT_NE(out.dx(l, 3 * a), before.dx(alone.s.second, 0));  // both moved to their average
    EXPECT_EQ(out.px[3 * o], other_view.px[0]);                  // the other view is left alone
    EXPECT_EQ(out.py[3 * o], other_view.py[0]);
}

TEST(FgPlace, SmallViewsHeldAndEdgeMargins) {
    // Content moves right by 3 px half way at depth 1000.
    const Motion right = motion({0, 1, 0}, 0, {-20, 0, 0});
    for (int hold : {0, 1}) {
        Hand h(right, right);
        h.view[1].rect[2] = 320 + 32;  // a tenth of view 0's area
        h.view[1].rect[3] = 240;
        for (int i = 0; i < 4; ++i) h.fit.view[1].area[i] = static_cast<float>(h.view[1].rect[i]);
        h.fit.hold_small_views = hold;
        const u32 ids[3] = {1, 2, 3};
        // Vertex 0 half a pixel inside the left edge of view 0.
        const Vec3 edge[3] = {{-159.5 * 1000 / 300, 0, 1000}, {0, 0, 1000}, {0, 50, 1000}};
        h.add(0, edge, ids, kCam);
        const Vec3 small[3] = {{10, 0, 1000}, {20, 0, 1000}, {10, 10, 1000}};
        h.add(1, small, ids, kCam);
        const Placed out = h.place(0.5);
        const FgPrimList &l = h.s.second;
        EXPECT_NEAR(out.dx(l, 0), 3, 1e-4);
        EXPECT_NEAR(out.dx(l, 3), hold ? 0 : 3, 1e-4) << hold;
        EXPECT_NEAR(out.margins[0], 3.5, 1e-3);  // left of view 0: moved inwards
        // Nothing else lies at an edge, or it moved outwards (view 1's right edge).
        for (int i = 1; i < 16; ++i) EXPECT_EQ(out.margins[i], 0) << i;
    }
}

TEST(FgPlace, UnkeyablePositionsAreSkipped) {
    Hand h(motion({0, 1, 0}, 0.05, {40, 0, 0}));
    const u32 ids[3] = {1, 2, 3};
    const Vec3 abc[3] = {{-200, 0, 1000}, {200, 0, 600}, {0, 300, 800}};
    // A copy of the primitive listed first, with an infinite screen x and a NaN depth.
    const u32 c = h.add(0, abc, ids, kCam);
    h.s.second.items[c].sx[1] = std::numeric_limits<float>::infinity();
    h.s.second.items[c].pos[2][2] = kNaN;
    h.add(0, abc, ids, kCam);
    Hand ref(motion({0, 1, 0}, 0.05, {40, 0, 0}));
    ref.add(0, abc, ids, kCam);
    const Placed want = ref.place(0.5);
    // Neighbours and camera vertices at NaN, infinite and huge screen positions and depths.
    const float bad[3][2] = {{kNaN, 0}, {3e38f, -3e38f}, {1e12f, 5}};
    const u32 two_d[3] = {0, 0, 0};
    const Vec3 any[3] = {{0, 0, 1000}, {0, 0, 1000}, {0, 0, 1000}};
    const u8 nb[3] = {3, 3, 3};
    h.add(0, any, two_d, nb, bad);
    const Placed out = h.place(0.5);
    const FgPrimList &l = h.s.second;
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(out.px[3 + k], want.px[k]) << k;
        EXPECT_EQ(out.py[3 + k], want.py[k]) << k;
    }
    // The camera vertex without a usable depth takes the motion of the vertex it coincides with,
    // though that one comes later in the list.
    EXPECT_EQ(out.px[2], want.px[2]);
    EXPECT_EQ(out.py[2], want.py[2]);
    EXPECT_EQ(out.px[0], want.px[0]);
    // Unkeyed neighbours stay where they were recorded.
    EXPECT_TRUE(std::isnan(out.px[6]));
    EXPECT_EQ(out.dx(l, 7), 0);
    EXPECT_EQ(out.dx(l, 8), 0);
}

}  // namespace
