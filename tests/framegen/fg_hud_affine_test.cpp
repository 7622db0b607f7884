// HUD pairing between real frames (interpolation and moving-element flags) and the per-view
// affine map of the fitted camera motion.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fg_scene.h"
#include "framegen/fg_hud.h"
#include "framegen/fg_view_motion.h"

namespace {

using namespace fgscene;

// A HUD triangle of the given size at (x, y).
FgPrim hud(u32 shape, float x, float y, float size = 10) {
    const float sx[3] = {x, x + size, x}, sy[3] = {y, y, y + size};
    return hud_prim(View{}, shape, sx, sy);
}

FgPrim solid() {
    const Vec3 pts[3] = {{0, 0, 500}, {50, 0, 500}, {0, 50, 500}};
    const u32 ids[3] = {1, 2, 3};
    return projected_prim(View{}, pts, ids);
}

struct Screen {
    std::vector<float> px, py;
    explicit Screen(const FgPrimList &l) {
        for (u32 i = 0; i < l.count; ++i)
            for (int k = 0; k < 3; ++k) {
                px.push_back(l.items[i].sx[k]);
                py.push_back(l.items[i].sy[k]);
            }
    }
};

TEST(FgHud, LerpFollowsTheCursorAndTolerance) {
    Scene s;
    s.add_first(hud(1, 10, 10));
    s.add_first(solid());
    s.add_first(hud(2, 100, 100));
    s.add_second(hud(2, 105, 100), nullptr, -1, nullptr);  // an earlier element of the same key
    s.add_second(hud(1, 40, 10), nullptr, -1, nullptr);    // moved 30: over the tolerance
    s.add_second(solid(), nullptr, -1, nullptr);
    s.add_second(hud(2, 100, 110), nullptr, -1, nullptr);  // moved 10

    for (double phase : {0.0, 1.0, -0.5, 1.5}) {
        Screen out(s.first);
        fg_hud_lerp(&s.first, &s.second, phase, out.px.data(), out.py.data(), 24);
        EXPECT_EQ(out.px, Screen(s.first).px) << phase;
        EXPECT_EQ(out.py, Screen(s.first).py) << phase;
    }

    Screen out(s.first);
    fg_hud_lerp(&s.first, &s.second, 0.25, out.px.data(), out.py.data(), 24);
    const Screen rec(s.first);
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(out.px[k], rec.px[k]);  // element 1 not moved, and the solid primitive neither
        EXPECT_EQ(out.py[k], rec.py[k]);
    }
    // Element 2 is searched after element 1's match, so it pairs with the later instance.
    for (int k = 6; k < 9; ++k) {
        EXPECT_EQ(out.px[k], rec.px[k]);
        EXPECT_FLOAT_EQ(out.py[k], rec.py[k] + 2.5f);
    }
}

TEST(FgHud, SearchGivesUpAfterEightOtherElements) {
    for (int others : {7, 8}) {
        Scene s;
        s.add_first(hud(1, 10, 10));
        for (int i = 0; i < others; ++i) {
            s.add_second(solid(), nullptr, -1, nullptr);  // not counted
            s.add_second(hud(100 + i, 50, 50), nullptr, -1, nullptr);
        }
        s.add_second(hud(1, 14, 10), nullptr, -1, nullptr);
        Screen out(s.first);
        fg_hud_lerp(&s.first, &s.second, 0.5, out.px.data(), out.py.data(), 24);
        EXPECT_EQ(out.px[0], others < 8 ? 12.0f : 10.0f) << others;
    }
}

TEST(FgHud, MatchFlagsSmallMovingElementsOnly) {
    Scene s;
    s.add_first(hud(1, 10, 10));            // identical in both frames
    s.add_first(hud(2, 100, 10));           // small, moves 4
    s.add_first(hud(3, 10, 200, 60));       // 60-pixel bar, moves 4
    s.add_first(solid());
    s.add_second(hud(1, 10, 10), nullptr, -1, nullptr);
    s.add_second(hud(2, 104, 10), nullptr, -1, nullptr);
    s.add_second(hud(3, 14, 200, 60), nullptr, -1, nullptr);
    s.add_second(solid(), nullptr, -1, nullptr);

    std::vector<u8> flags(4, 7);
    fg_hud_match(&s.first, &s.second, 24, flags.data());
    EXPECT_EQ(flags, (std::vector<u8>{0, 1, 0, 0}));

    // The bar is still interpolated.
    Screen out(s.first);
    fg_hud_lerp(&s.first, &s.second, 0.5, out.px.data(), out.py.data(), 24);
    EXPECT_EQ(out.px[6], 12.0f);
    EXPECT_EQ(out.px[0], 10.0f);

    flags.assign(4, 7);
    fg_hud_match(&s.first, nullptr, 24, flags.data());
    EXPECT_EQ(flags, (std::vector<u8>{0, 0, 0, 0}));
}

TEST(FgViewAffine, MapsTheSecondFrameToThePhase) {
    const Motion m = motion({1, 2, 0.5}, 0.1, {30, -20, 34.64});
    FgCamFit fit{};
    fit.views = 1;
    std::copy(m.q, m.q + 4, fit.view[0].rotation);
    std::copy(m.t, m.t + 3, fit.view[0].translation);

    float M[9], c[3];
    EXPECT_EQ(fg_view_affine(nullptr, 0, 0.5, M, c), 0);
    EXPECT_EQ(fg_view_affine(&fit, 1, 0.5, M, c), 0);
    EXPECT_EQ(fg_view_affine(&fit, -1, 0.5, M, c), 0);

    ASSERT_EQ(fg_view_affine(&fit, 0, 1.0, M, c), 1);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(M[i], i % 4 == 0 ? 1 : 0, 1e-6) << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], 0, 1e-6) << i;

    // At any phase a second-frame point maps to where the partial motion puts its first-frame
    // point; phase 0 is the inverse of the fitted motion.
    const Vec3 first = {120, -80, 950};
    const Vec3 second = motion_apply(m, first);
    for (double phase : {0.0, 0.25, 0.5, 0.75}) {
        ASSERT_EQ(fg_view_affine(&fit, 0, phase, M, c), 1);
        const Vec3 want = partial(m, phase, first);
        for (int r = 0; r < 3; ++r) {
            const double got = M[3 * r] * second[0] + M[3 * r + 1] * second[1] + M[3 * r + 2] * second[2] + c[r];
            EXPECT_NEAR(got, want[r], 1e-3) << phase << " row " << r;
        }
    }
}

}  // namespace
