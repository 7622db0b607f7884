// Camera fit: the rigid solve, source ordering and gathering, the acceptance scene, failure
// reasons, pairing ambiguity and partial acceptance.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fg_scene.h"
#include "framegen/fg_camfit.h"

namespace {

using namespace fgscene;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct FitRun {
    FgCamFit fit;
    std::vector<FgVertexPlace> states;
    int result;

    FitRun(const Scene &s, const FgCamParams *params = nullptr) {
        FgCamParams p;
        fg_cam_defaults(&p);
        if (params) p = *params;
        states.resize(3 * std::max<u32>(s.second.count, 1));
        result = fg_cam_fit(&s.first, &s.second, &p, &fit, states.data());
    }
    std::string reason() const { return fit.reason ? fit.reason : ""; }
};

TEST(FgCamFit, RigidSolveRecoversMotion) {
    const Motion truth = motion({0.3, -1, 0.7}, 0.3, {12, -7, 40});
    Rng rng(7);
    std::vector<float> a, b;
    std::vector<u32> idx;
    for (u32 i = 0; i < 40; ++i) {
        const Vec3 p = {rng.range(-300, 300), rng.range(-300, 300), rng.range(500, 1500)};
        const Vec3 q = motion_apply(truth, p);
        for (int k = 0; k < 3; ++k) {
            a.push_back(static_cast<float>(p[k]));
            b.push_back(static_cast<float>(q[k]));
        }
        if (i % 2 == 0) idx.push_back(i);  // only the chosen pairs count
    }
    a[3 * 1] = 1e6f;  // an unchosen pair may be anything
    double out[7];
    ASSERT_EQ(fit_rigid(a.data(), b.data(), idx.data(), static_cast<u32>(idx.size()), out), 1);
    EXPECT_GE(out[0], 0);
    EXPECT_LT(rotation_error(out, truth.q), 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(out[4 + k], truth.t[k], 1e-3);

    // A rotation with w < 0 in the truth comes back with w >= 0 (the same rotation).
    const Motion half_turn = motion({0, 0, 1}, 3.0, {0, 0, 0});
    for (u32 i : idx) {
        const Vec3 p = {a[3 * i], a[3 * i + 1], a[3 * i + 2]};
        const Vec3 q = motion_apply(half_turn, p);
        for (int k = 0; k < 3; ++k) b[3 * i + k] = static_cast<float>(q[k]);
    }
    ASSERT_EQ(fit_rigid(a.data(), b.data(), idx.data(), static_cast<u32>(idx.size()), out), 1);
    EXPECT_GE(out[0], 0);
    EXPECT_LT(rotation_error(out, half_turn.q), 1e-6);

    // NaN input is a degenerate solution, not a rotation.
    a[0] = kNaN;
    const u32 first[3] = {0, 2, 4};
    EXPECT_EQ(fit_rigid(a.data(), b.data(), first, 3, out), 0);
    EXPECT_EQ(fit_rigid(a.data(), b.data(), first, 0, out), 0);
}

TEST(FgCamFit, SourceOrderIsStrictWithNaN) {
    struct Case {
        FgSourceVertex a, b;
        int want;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, -1},
        {{0x80000000u, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 1},  // ids unsigned
        {{1, 0, 5, 0, 0}, {1, 1, 0, 0, 0}, -1},           // x before y
        {{1, 0, 0, 2, 0}, {1, 0, 0, 1, 0}, 1},
        {{1, 0, 0, 0, 9}, {1, 0, 0, 0, 3}, 0},            // h takes no part
        {{1, -0.0f, 0, 0, 0}, {1, 0.0f, 0, 0, 0}, 0},
        {{1, kNaN, 0, 0, 0}, {1, 1e30f, 0, 0, 0}, 1},     // NaN after every number
        {{1, -1e30f, 0, 0, 0}, {1, kNaN, 0, 0, 0}, -1},
        {{1, kNaN, 0, 0, 0}, {1, kNaN, 0, 0, 0}, 0},      // NaNs equal among themselves
        {{1, kNaN, 1, 0, 0}, {1, kNaN, 2, 0, 0}, -1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(src_cmp(&c.a, &c.b), c.want);
        EXPECT_EQ(src_cmp(&c.b, &c.a), -c.want);
    }

    // gather: sorted, exact duplicates collapsed (to the first), 2-D vertices and other views left
    // out; NaN positions sort last and are never equal to anything.
    Scene s;
    View v, other;
    other.rect[2] = 100;
    const Vec3 p0 = {1, 2, 900}, p1 = {3, 4, 800}, p2 = {5, 6, 700};
    const Vec3 pts[3] = {p0, p1, p2};
    const u32 ids_a[3] = {7, 3, 7}, ids_b[3] = {3, 0, 9};
    const FgPrim a = projected_prim(v, pts, ids_a);
    const FgPrim b = projected_prim(v, pts, ids_b);  // id 3 at another position than a's
    const FgPrim c = projected_prim(other, pts, ids_a);
    FgPrim d = projected_prim(v, pts, ids_a);
    d.pos[0][0] = d.pos[2][0] = kNaN;
    s.add_both(a);
    s.add_both(a);  // exact duplicates
    s.add_both(b);
    s.add_both(c);
    s.add_both(d);
    std::vector<FgSourceVertex> out(3 * s.second.count);
    const u32 n = gather(&s.second, v.hash(), out.data());
    ASSERT_EQ(n, 7u);
    const u32 ids[7] = {3, 3, 7, 7, 7, 7, 9};
    const float xs[7] = {1, 3, 1, 5, kNaN, kNaN, 5};
    for (u32 i = 0; i < n; ++i) {
        EXPECT_EQ(out[i].id, ids[i]) << i;
        if (std::isnan(xs[i]))
            EXPECT_TRUE(std::isnan(out[i].x)) << i;
        else
            EXPECT_EQ(out[i].x, xs[i]) << i;
    }
    EXPECT_EQ(out[4].y, 2);
    EXPECT_EQ(out[5].y, 6);
    for (u32 i = 1; i < n; ++i) EXPECT_LE(src_cmp(&out[i - 1], &out[i]), 0);
}

TEST(FgCamFit, TwoViewSceneFitsEachViewAndFindsObjects) {
    Scene s;
    two_view_scene(s);
    const FitRun run(s);
    ASSERT_EQ(run.result, 1) << run.reason();
    EXPECT_EQ(run.fit.ok, 1);
    EXPECT_EQ(run.fit.views, 2u);
    EXPECT_EQ(run.fit.prims, 100u);
    for (u32 v = 0; v < 2; ++v) {
        SCOPED_TRACE(v);
        const FgCamView &view = run.fit.view[v];
        const Motion &truth = s.motions[v];
        EXPECT_EQ(view.ok, 1);
        EXPECT_EQ(view.sources, 150u);
        EXPECT_EQ(view.pairs, 150u);
        EXPECT_EQ(view.inliers, 120u);
        EXPECT_LT(rotation_error(view.rotation, truth.q), 1e-4);
        const double dt = std::hypot(view.translation[0] - truth.t[0], view.translation[1] - truth.t[1],
                                     view.translation[2] - truth.t[2]);
        EXPECT_LT(dt, 1e-3 * 1000);
    }
    // Every vertex of a point moved on its own is an object with its first-frame position;
    // the others move with the camera.
    u32 objects = 0;
    for (size_t i = 0; i < run.states.size(); ++i) {
        const FgVertexPlace &st = run.states[i];
        EXPECT_EQ(st.paired, 1);
        EXPECT_EQ(st.view, s.truth_view[i]);
        if (s.moved[i]) {
            ++objects;
            ASSERT_EQ(st.state, FG_VERTEX_OBJECT) << i;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(st.older[k], s.older[i][k], 1e-3);
        } else {
            EXPECT_EQ(st.state, FG_VERTEX_CAMERA) << i;
        }
    }
    EXPECT_EQ(run.fit.n_object, objects);
    EXPECT_EQ(run.fit.n_camera + run.fit.n_object, 300u);

    // The same lists give the same fit, bit for bit.
    const FitRun again(s);
    EXPECT_EQ(std::memcmp(&run.fit, &again.fit, sizeof run.fit), 0);
    // Field by field: the record's padding byte holds whatever the compiler left there.
    ASSERT_EQ(run.states.size(), again.states.size());
    for (size_t i = 0; i < run.states.size(); ++i) {
        const FgVertexPlace &a = run.states[i], &b = again.states[i];
        EXPECT_TRUE(a.state == b.state && a.view == b.view && a.paired == b.paired &&
                    std::memcmp(a.older, b.older, sizeof a.older) == 0)
            << i;
    }
}

TEST(FgCamFit, RefinementAveragesOutNoise) {
    // Positions a third of a camera-space unit off (a tenth of the inlier tolerance here): a
    // three-point sample alone is off by over 1e-3 rad, the fit refined on all inliers by about 1e-4.
    Scene s;
    Rng rng(11);
    ViewSpec spec;
    spec.motion = motion({1, 2, 0.5}, 0.1, {30, -20, 34.64});
    spec.noise = 0.3;
    add_view(s, spec, rng);
    const FitRun run(s);
    ASSERT_EQ(run.result, 1) << run.reason();
    EXPECT_EQ(run.fit.view[0].inliers, 150u);
    EXPECT_LT(rotation_error(run.fit.view[0].rotation, spec.motion.q), 3e-4);
}

// One view of n points at a motion; prims primitives cycling over the points.
void one_view(Scene &s, const Motion &m, int points, int prims, int moved = 0, u32 first_id = 1, View view = View{}) {
    Rng rng(first_id * 977u + static_cast<u32>(points));
    ViewSpec spec;
    spec.view = view;
    spec.motion = m;
    spec.points = points;
    spec.prims = prims;
    spec.moved = moved;
    spec.first_id = first_id;
    add_view(s, spec, rng);
}

const Motion kSmall = motion({1, 1, 0}, 0.05, {10, 0, 5});

// 40 points all at depth 1000 (so that is the median depth), shifted sideways.
void flat_view(Scene &s, double shift) {
    Rng rng(3);
    ViewSpec spec;
    spec.motion = motion({0, 1, 0}, 0, {shift, 0, 0});
    spec.points = spec.prims = 40;
    spec.z_min = spec.z_max = 1000;
    add_view(s, spec, rng);
}

TEST(FgCamFit, FailureReasons) {
    struct Case {
        const char *what;
        void (*build)(Scene &);
        const char *reason;
        u32 pairs = 0, inliers = 0;  // of view 0, when not 0
    };
    const Case cases[] = {
        {"empty list", [](Scene &) {}, "no projections"},
        {"only 2-D primitives",
         [](Scene &s) {
             const float x[3] = {0, 10, 0}, y[3] = {0, 0, 10};
             s.add_both(hud_prim(View{}, 1, x, y));
         },
         "no projections"},
        {"five views",
         [](Scene &s) {
             for (int v = 0; v < 5; ++v) {
                 View view;
                 view.rect[2] = 100 + v;
                 one_view(s, kSmall, 30, 30, 0, 1 + 100 * v, view);
             }
         },
         "too many views"},
        {"23 pairs", [](Scene &s) { one_view(s, kSmall, 23, 24); }, "few pairs", 23},
        {"24 pairs, 23 inliers", [](Scene &s) { one_view(s, kSmall, 24, 24, 1); }, "few inliers", 24, 23},
        {"60 pairs, 29 inliers", [](Scene &s) { one_view(s, kSmall, 60, 60, 31); }, "few inliers", 60, 29},
        {"0.4 rad turn", [](Scene &s) { one_view(s, motion({0, 1, 0}, 0.4, {0, 0, 0}), 40, 40); },
         "camera turned too far"},
        {"shift above half the median depth", [](Scene &s) { one_view(s, motion({0, 1, 0}, 0, {520, 0, 0}), 40, 40); },
         "camera moved too far"},
        {"shift above half of one shared depth", [](Scene &s) { flat_view(s, 501); }, "camera moved too far"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        c.build(s);
        const FitRun run(s);
        EXPECT_EQ(run.result, 0);
        EXPECT_EQ(run.fit.ok, 0);
        EXPECT_EQ(run.reason(), c.reason);
        if (c.pairs) {
            EXPECT_EQ(run.fit.view[0].pairs, c.pairs);
        }
        if (c.inliers) {
            EXPECT_EQ(run.fit.view[0].inliers, c.inliers);
        }
        for (u32 i = 0; i < 3 * s.second.count; ++i) {
            const FgVertexPlace &st = run.states[i];
            EXPECT_EQ(st.state, FG_VERTEX_UNCHANGED);
            EXPECT_EQ(st.view, -1);
        }
    }

    // The limits themselves pass: 24 pairs all inliers, 60 with 30, a 0.34 rad turn, a shift
    // just below half of one shared depth.
    void (*const limits[])(Scene &) = {
        [](Scene &s) { one_view(s, kSmall, 24, 24); },
        [](Scene &s) { one_view(s, kSmall, 60, 60, 30); },
        [](Scene &s) { one_view(s, motion({0, 1, 0}, 0.34, {0, 0, 0}), 40, 40); },
        [](Scene &s) { flat_view(s, 499); },
    };
    for (auto build : limits) {
        Scene s;
        build(s);
        const FitRun run(s);
        EXPECT_EQ(run.result, 1) << run.reason();
    }
}

TEST(FgCamFit, PairsOnlyClearlyNearestCandidates) {
    // A vertex whose id appears twice in the first frame is paired only when the nearer
    // candidate is at most half as far as the other.
    for (float second : {1.9f, 2.0f}) {
        SCOPED_TRACE(second);
        Scene s;
        one_view(s, motion({0, 1, 0}, 0, {0, 0, 0}), 30, 30);
        // Point 1's second-frame position, its first-frame position 1 away, and another
        // first-frame candidate of the same id at 1.9 or 2.
        const u32 id = s.second.items[0].src[0];
        auto place = [id](FgPrimList &list, float x, float y) {
            for (u32 i = 0; i < list.count; ++i)
                for (int k = 0; k < 3; ++k)
                    if (list.items[i].src[k] == id) {
                        list.items[i].pos[k][0] = x;
                        list.items[i].pos[k][1] = y;
                        list.items[i].pos[k][2] = 1000;
                    }
        };
        place(s.second, 100, 50);
        place(s.first, 101, 50);
        FgPrim far = s.first.items[0];
        far.pos[0][0] = 100;
        far.pos[0][1] = 50 + second;
        s.add_first(far);
        const FitRun run(s);
        ASSERT_EQ(run.result, 1) << run.reason();
        const bool paired = second >= 2.0f;
        EXPECT_EQ(run.fit.view[0].pairs, paired ? 30u : 29u);
        EXPECT_EQ(run.states[0].paired, paired ? 1 : 0);
        EXPECT_EQ(run.states[0].state, FG_VERTEX_CAMERA);
    }
}

TEST(FgCamFit, FailingViewSpoilsTheFitOnlyWhenLarge) {
    // View 0 fits; view 1 turns too far with 10 or 24 counted primitives.
    for (int prims : {10, 24}) {
        for (int partial : {0, 1}) {
            SCOPED_TRACE(testing::Message() << prims << " primitives, partial " << partial);
            Scene s;
            one_view(s, kSmall, 40, 40);
            View side;
            side.rect[0] = 320;
            side.rect[2] = 400;
            one_view(s, motion({1, 0, 0}, 0.5, {0, 0, 0}), 30, prims, 0, 1000, side);
            FgCamParams p;
            fg_cam_defaults(&p);
            p.accept_partial = partial;
            const FitRun run(s, &p);
            const bool ok = prims < 24 || partial;
            EXPECT_EQ(run.result, ok ? 1 : 0);
            EXPECT_EQ(run.fit.views, 2u);
            EXPECT_EQ(run.fit.view[0].ok, 1);
            EXPECT_EQ(run.fit.view[1].ok, 0);
            EXPECT_STREQ(run.fit.view[1].reason, "camera turned too far");
            EXPECT_EQ(run.reason(), prims < 24 ? "" : "camera turned too far");
            // The good view's vertices move with the camera; the failed view's stay.
            EXPECT_EQ(run.fit.n_camera, ok ? 120u : 0u);
            EXPECT_EQ(run.states[3 * 40].state, FG_VERTEX_UNCHANGED);
            EXPECT_EQ(run.states[3 * 40].view, -1);
        }
    }
}

TEST(FgCamFit, NeighbourClassesAndCounts) {
    Scene s;
    one_view(s, kSmall, 40, 40, 8);
    // A primitive with an object vertex and two projected vertices seen only in the second frame
    // (unpaired): those become neighbours. A primitive of two camera vertices and a 2-D vertex:
    // the 2-D vertex becomes a neighbour of the primitive's view.
    FgPrim obj = s.second.items[39];  // vertices of points 39 (moved), 0, 1
    ASSERT_TRUE(s.moved[3 * 39]);
    obj.src[1] = 5000;
    obj.src[2] = 5001;
    Vec3 none[3] = {};
    s.add_second(obj, none, 0, nullptr);
    FgPrim mixed = s.second.items[1];
    mixed.src[0] = 0;
    s.add_second(mixed, none, 0, nullptr);
    const FitRun run(s);
    ASSERT_EQ(run.result, 1) << run.reason();
    const FgVertexPlace *o = &run.states[3 * 40], *m = &run.states[3 * 41];
    EXPECT_EQ(o[0].state, FG_VERTEX_OBJECT);
    EXPECT_EQ(o[1].state, FG_VERTEX_NEIGHBOUR);
    EXPECT_EQ(o[2].state, FG_VERTEX_NEIGHBOUR);
    EXPECT_EQ(m[0].state, FG_VERTEX_NEIGHBOUR);
    EXPECT_EQ(m[0].view, 0);
    EXPECT_EQ(m[1].state, FG_VERTEX_CAMERA);
    const FgCamFit &f = run.fit;
    EXPECT_EQ(f.n_camera + f.n_object + f.n_neighbour + f.n_unchanged, 3 * s.second.count);
    EXPECT_EQ(f.n_neighbour, 3u);
    EXPECT_EQ(f.n_object, 3u * 8 + 1);
}

}  // namespace
