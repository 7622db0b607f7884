// Reprojection's classification geometry: per-view projection estimates, the class of each
// recorded triangle and rectangle, drawing order, the 2-D elements of both frames, HUD flags,
// primitives that move on their own, and the vertex array's growth.
#include <gtest/gtest.h>

#include <vector>

#include "framegen/rp_depth.h"
#include "framegen/rp_scene.h"

namespace {

using rpscene::World;

struct Built {
    std::vector<int> cls;   // per triangle
    std::vector<int> view;  // per triangle
    std::vector<float> v;   // all vertices
    u32 n = 0;
};

Built build(const World &w, const u8 *needles, bool with_other = false, float other_ox = 0) {
    float views[4][4];
    rp_view_estimates(&w.src, w.states.data(), views);
    const RpFrame src = w.src_frame();
    const RpFrame other = w.other_frame(other_ox);
    Built b;
    EXPECT_EQ(rp_depth_build(&src, with_other ? &other : nullptr, &w.fit, w.states.data(), views, needles, &b.n), 1);
    const float *v = rp_depth_vertices();
    b.v.assign(v, v + b.n * RP_VERTEX_FLOATS);
    for (u32 t = 0; t < b.n / 3; ++t) {
        b.cls.push_back(static_cast<int>(b.v[3 * t * RP_VERTEX_FLOATS + 3]));
        b.view.push_back(static_cast<int>(b.v[3 * t * RP_VERTEX_FLOATS + 4]));
    }
    return b;
}

const float kX[3] = {10, 30, 10}, kY[3] = {10, 10, 30};

TEST(RpDepth, ViewEstimatesRecoverTheProjection) {
    World w(64, 48);
    w.cx = 20;
    w.cy = 30;
    w.Hp = 250;
    w.plane(0, 0, 64, 48, 700);
    w.tri(kX, kY, 0.5f);                      // behind the projection plane: not counted
    w.tri(kX, kY, 900, FG_VERTEX_OBJECT, 0);  // not a camera vertex
    // Were they counted, these would move the centre.
    w.src.items[2].sx[0] += 40;
    w.src.items[3].sx[0] += 50;
    float e[4][4];
    rp_view_estimates(&w.src, w.states.data(), e);
    EXPECT_NEAR(e[0][0], 20, 1e-3);
    EXPECT_NEAR(e[0][1], 30, 1e-3);
    EXPECT_NEAR(e[0][2], 250, 1e-3);
    EXPECT_EQ(e[0][3], 1);
    for (int v = 1; v < 4; ++v) {
        const float none[4] = {0, 0, 1, 0};
        for (int c = 0; c < 4; ++c) EXPECT_EQ(e[v][c], none[c]) << v;
    }
}

TEST(RpDepth, TriangleClasses) {
    struct Case {
        const char *name;
        void (*setup)(World &);
        u8 needle;
        int cls;
    };
    const Case cases[] = {
        {"camera vertices of a fitted view", [](World &w) { w.tri(kX, kY, 500); }, 0, RP_CLASS_WORLD},
        {"view that failed its fit", [](World &w) { w.tri(kX, kY, 500); w.fit.view[0].ok = 0; }, 0, RP_CLASS_STILL},
        {"vertices of different views",
         [](World &w) {
             w.fit.views = 2;
             w.fit.view[1] = w.fit.view[0];
             w.fit.view[1].view = 1;
             w.tri(kX, kY, 500);
             w.states[1].view = 1;
         },
         0, RP_CLASS_STILL},
        {"depth below 1", [](World &w) { w.tri(kX, kY, 0.75f); }, 0, RP_CLASS_STILL},
        {"unchanged vertices", [](World &w) { w.tri(kX, kY, 500, FG_VERTEX_UNCHANGED); }, 0, RP_CLASS_STILL},
        // Camera vertices elsewhere give the view its projection.
        {"object that follows the camera",
         [](World &w) {
             w.tri(kX, kY, 500, FG_VERTEX_OBJECT);
             w.tri(kX, kY, 500);
         },
         0, RP_CLASS_WORLD},
        {"object moving on its own",
         [](World &w) {
             w.tri(kX, kY, 500, FG_VERTEX_OBJECT);
             w.tri(kX, kY, 500);
             w.states[2].older[0] += 40;
         },
         0, RP_CLASS_STILL},
        {"camera vertices of a view without projection",
         [](World &w) {
             w.tri(kX, kY, 500);
             for (float &h : w.src.items[0].h) h = 0;
         },
         0, RP_CLASS_STILL},
        {"HUD element that moves", [](World &w) { w.hud(5, 5, 8, 2); }, 1, RP_CLASS_HUD},
        {"HUD element that stays", [](World &w) { w.hud(5, 5, 8, 0); }, 0, RP_CLASS_KEEP},
        {"drawing area below the view share",
         [](World &w) {
             w.tri(kX, kY, 500);
             w.src.items[0].view = 77;
             w.src.items[0].area[2] = 20;
             w.src.items[0].area[3] = 20;
             w.fit.view[0].ok = 0;
         },
         0, RP_CLASS_KEEP},
    };
    for (const Case &c : cases) {
        World w(64, 48);
        c.setup(w);
        const u8 needles[2] = {c.needle, 0};
        const Built b = build(w, needles);
        ASSERT_FALSE(b.cls.empty()) << c.name;
        EXPECT_EQ(b.cls[0], c.cls) << c.name;
        if (c.cls == RP_CLASS_WORLD) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_FLOAT_EQ(b.v[k * RP_VERTEX_FLOATS + 2], 1.0f / 500) << c.name;
                EXPECT_EQ(b.v[k * RP_VERTEX_FLOATS + 0], kX[k] * 2) << c.name;
                EXPECT_EQ(b.v[k * RP_VERTEX_FLOATS + 1], kY[k] * 2) << c.name;
            }
        } else {
            EXPECT_EQ(b.v[2], 0.0f) << c.name;
            EXPECT_EQ(b.view[0], 0) << c.name;
        }
        // A HUD element the match marked is not put back as a 2-D element.
        if (c.cls == RP_CLASS_HUD) {
            EXPECT_EQ(b.n, 3u) << c.name;
        }
    }
}

TEST(RpDepth, DrawingOrderAndTwoDimensionalElements) {
    World w(64, 48);
    w.tri(kX, kY, 500);
    w.rect(40, 4, 50, 14);  // small: again in the 2-D pass
    w.tri(kX, kY, 500);
    w.rect(-100, -50, 150, 120);  // large: only in drawing order
    w.other_rects.push_back(RpRect{0, 2, 2, 12, 12});
    w.other_rects.push_back(RpRect{1, 0, 0, 200, 200});
    w.hud(30, 30, 6, 3);
    const u8 needles[3] = {0, 0, 0};
    const Built b = build(w, needles, true, 8);
    // Drawing order: triangle, quad, triangle, quad, HUD; then the 2-D pass: the small quad and
    // the unmarked HUD triangle of the newer frame, then the older frame's small quad and HUD.
    const std::vector<int> cls = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(b.cls, cls);
    ASSERT_EQ(b.n, 3u * cls.size());
    const float *quad = &b.v[3 * RP_VERTEX_FLOATS];
    EXPECT_EQ(quad[0], 80);
    EXPECT_EQ(quad[1], 8);
    EXPECT_EQ(quad[5 * 4 + 0], 100);
    EXPECT_EQ(quad[5 * 4 + 1], 28);
    // The older frame sits at its own wide offset.
    const float *older_quad = &b.v[(3 * 10) * RP_VERTEX_FLOATS];
    EXPECT_EQ(older_quad[0], (2 + 8) * 2);
    const float *older_hud = &b.v[(3 * 12) * RP_VERTEX_FLOATS];
    EXPECT_EQ(older_hud[0], (33 + 8) * 2);
}

TEST(RpDepth, NeedlesFlagMovingHudElements) {
    World w(64, 48);
    w.hud(5, 5, 8, 3);    // moves: flagged
    w.hud(20, 5, 8, 0);   // still
    w.hud(40, 5, 8, 30);  // beyond the tolerance
    u32 n = 0;
    const u8 *f = rp_needle_fill(&w.src, &w.other, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(f[0], 1);
    EXPECT_EQ(f[1], 0);
    EXPECT_EQ(f[2], 0);
    f = rp_needle_fill(&w.src, nullptr, &n);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(f[0], 0);
    u32 m = 0;
    EXPECT_EQ(rp_needle_data(&m), f);
    EXPECT_EQ(m, 3u);
}

TEST(RpDepth, MovesOnItsOwnAgainstTheCameraMotion) {
    // The camera moved by (10, 0, 0): a vertex whose older position is where the camera alone
    // puts it follows the camera; one clearly away from it moves on its own.
    struct Case {
        float off;    // older position offset on x
        u8 state;     // of every vertex
        int moves;
    } const cases[] = {{0, FG_VERTEX_OBJECT, 0}, {0.03f * 501, FG_VERTEX_OBJECT, 0}, {0.05f * 501, FG_VERTEX_OBJECT, 1},
                       {40, FG_VERTEX_CAMERA, 0}};
    for (const Case &c : cases) {
        World w(64, 48, 10, 0, 0);
        w.tri(kX, kY, 500, c.state);
        for (int k = 0; k < 3; ++k) w.states[k].older[0] = w.src.items[0].pos[k][0] - 10;
        w.states[1].older[0] += c.off;
        EXPECT_EQ(rp_prim_moves(&w.src, w.states.data(), &w.fit, 0), c.moves) << c.off;
    }
}

TEST(RpDepth, VertexArrayGrowsAndKeepsItsContents) {
    u32 n = 0;
    for (u32 i = 0; i < 20000; ++i) ASSERT_EQ(rp_push_quad(&n, float(i), 1, float(i + 1), 2), 1);
    ASSERT_EQ(n, 120000u);
    const float *v = rp_depth_vertices();
    const float first[6][2] = {{0, 1}, {1, 1}, {0, 2}, {1, 1}, {1, 2}, {0, 2}};
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(v[k * RP_VERTEX_FLOATS], first[k][0]);
        EXPECT_EQ(v[k * RP_VERTEX_FLOATS + 1], first[k][1]);
        EXPECT_EQ(v[k * RP_VERTEX_FLOATS + 3], RP_CLASS_KEEP);
    }
    EXPECT_EQ(v[(n - 1) * RP_VERTEX_FLOATS], 19999.0f);
    rp_depth_free();
}

}  // namespace
