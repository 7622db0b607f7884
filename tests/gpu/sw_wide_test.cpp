// Software wide surfaces: slots, configuration, clears, read-outs, the wide pass of
// rectangles, triangles and lines, and the backdrop stretch.
#include "gpu/backdrop_stretch.h"
#include "sw_raster_fixture.h"
#include "widescreen/ws_backdrop.h"

namespace swtest {
int g_backdrop_answer = 0;
}

// Stands in for the widescreen layer's classification of the primitive being drawn.
extern "C" int psx_ws_prim_in_backdrop(void) { return swtest::g_backdrop_answer; }

namespace {

using namespace swtest;

// 4:3 area of 320 columns between two margins of 80: 480 wide.
constexpr int kWideW = 480, kOff = 80;

bool all_zero(const u16 *surf) {
    const size_t n = static_cast<size_t>(g_wide_w) * g_scale * 512 * g_scale;
    return std::all_of(surf, surf + n, [](u16 p) { return p == 0; });
}

// Inclusive [first, last] of the set pixels on a wide row, {-1, -1} when none.
std::pair<int, int> wide_span(const u16 *surf, int y) {
    const int W = g_wide_w * g_scale;
    int first = -1, last = -1;
    for (int x = 0; x < W; ++x)
        if (surf[static_cast<size_t>(y) * W + x]) {
            if (first < 0) first = x;
            last = x;
        }
    return {first, last};
}

class SwWide : public SwRaster {
protected:
    void TearDown() override {
        g_ws_bd_stretch_on = 1;
        g_ws_bd_stretch_pct = 0;
        SwRaster::TearDown();
    }
};

TEST_F(SwWide, NothingWhileOff) {
    sw_wide_configure(0, 0);
    EXPECT_EQ(sw_wide_set_target(0), nullptr);
    EXPECT_EQ(wide_surf_for(0), nullptr);
    sw_wide_clear(0, 0, 10, 5);
    u32 out[4];
    EXPECT_EQ(sw_render_wide_display(out, sizeof out, 0, 0, 1), 0);
    EXPECT_EQ(sw_wide_width(), 0);
}

TEST_F(SwWide, FourSlotsThenNone) {
    sw_wide_configure(kWideW, kOff);
    u16 *surfs[4];
    for (int i = 0; i < 4; ++i) {
        surfs[i] = sw_wide_set_target(i * 320);
        ASSERT_NE(surfs[i], nullptr);
        for (int j = 0; j < i; ++j) EXPECT_NE(surfs[i], surfs[j]);
    }
    EXPECT_EQ(sw_wide_set_target(320), surfs[1]);  // found again, not made again
    EXPECT_EQ(sw_wide_set_target(999), nullptr);
    sw_draw_flat_rect(0, 0, 640, 480, 3);
    sw_draw_flat_triangle(0, 0, 300, 0, 0, 300, 3);
    sw_draw_line(0, 0, 300, 300, 3);
    for (u16 *s : surfs) EXPECT_TRUE(all_zero(s));
    EXPECT_EQ(px(100, 100), 3);
}

TEST_F(SwWide, ConfigureKeepsSurfacesOnlyForTheSameWidth) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(0);
    sw_wide_clear(0, 0, 1, 0x1111);
    sw_wide_configure(kWideW, 40);
    EXPECT_EQ(g_wide_off, 40);
    EXPECT_EQ(wide_surf_for(0), surf);
    EXPECT_EQ(wide(surf, 0, 0), 0x1111);
    sw_wide_configure(kWideW + 2, 40);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_TRUE(all_zero(wide_surf_for(0)));
    sw_wide_configure(-1, 40);
    EXPECT_EQ(g_wide_w, 0);
    EXPECT_EQ(g_wide_off, 0);
}

TEST_F(SwWide, ScaleChangeDropsSurfacesButKeepsTheWidth) {
    sw_wide_configure(kWideW, kOff);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_renderer_set_scale(2);
    EXPECT_EQ(g_wide_cur, nullptr);
    EXPECT_EQ(sw_wide_width(), kWideW);
    u16 *surf = sw_wide_set_target(0);
    ASSERT_NE(surf, nullptr);
    sw_wide_clear(0, 511, 1, 9);  // the last 1x row is rows 1022-1023 at scale 2
    EXPECT_EQ(wide(surf, 2 * kWideW - 1, 1023), 9);
    EXPECT_EQ(wide(surf, 0, 1021), 0);
}

TEST_F(SwWide, ClearsAndMargins) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(0);
    sw_wide_clear(0, -2, 4, 0x0101);  // rows 0 and 1 only
    EXPECT_EQ(wide_span(surf, 1), std::make_pair(0, kWideW - 1));
    EXPECT_EQ(wide_span(surf, 2), std::make_pair(-1, -1));
    sw_wide_clear_margins(0, 5, 1, 7, 1);
    EXPECT_EQ(wide_span(surf, 5), std::make_pair(0, kOff - 1));
    sw_wide_clear_margins(0, 6, 1, 7, 2);
    EXPECT_EQ(wide_span(surf, 6), std::make_pair(kWideW - kOff, kWideW - 1));
    sw_wide_clear_margins(0, 7, 1, 7, 3);
    EXPECT_EQ(wide(surf, kOff, 7), 0);
    EXPECT_EQ(wide(surf, kOff - 1, 7), 7);
    EXPECT_EQ(wide(surf, kWideW - kOff, 7), 7);
    // Without margins nothing happens, not even a new surface.
    sw_wide_configure(kWideW, 0);
    sw_wide_clear_margins(0, 8, 1, 7, 3);
    sw_wide_clear_margins(640, 8, 1, 7, 3);
    EXPECT_EQ(wide_span(surf, 8), std::make_pair(-1, -1));
    EXPECT_EQ(g_wide_surf[1], nullptr);
}

TEST_F(SwWide, ReadOuts) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(64);
    sw_wide_clear(64, 510, 1, 31);
    sw_wide_clear(64, 511, 1, 31 << 5);
    std::vector<u32> out(kWideW * 3, 0);
    // Rows 510, 511 and then 511 again instead of wrapping to row 0.
    EXPECT_EQ(sw_render_wide_display(out.data(), kWideW * 4, 64, 510, 3), kWideW * 3);
    EXPECT_EQ(out[0], 0xFFFF0000u);
    EXPECT_EQ(out[kWideW + 5], 0xFF00FF00u);
    EXPECT_EQ(out[2 * kWideW + kWideW - 1], 0xFF00FF00u);
    EXPECT_EQ(sw_render_wide_display(out.data(), kWideW * 4, 0, 0, 1), 0);  // no surface for x 0

    const int full = kWideW * 512;
    std::vector<u32> dump(full);
    int w = -7, h = -7;
    EXPECT_EQ(sw_wide_dump_full(dump.data(), full - 1, &w, &h, 64), 0);
    EXPECT_EQ(w, -7);
    EXPECT_EQ(h, -7);
    EXPECT_EQ(sw_wide_dump_full(dump.data(), full, &w, &h, 64), full);
    EXPECT_EQ(w, kWideW);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(dump[511 * kWideW], 0xFF00FF00u);
    EXPECT_EQ(dump[0], 0xFF000000u);
    (void)surf;
}

TEST_F(SwWide, FlatRectsFillTheMarginsOnlyWhenCoveringTheWholeFramebuffer) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(320);
    sw_draw_flat_rect(320, 10, 320, 1, 5);  // the framebuffer's whole 4:3 width
    sw_draw_flat_rect(321, 11, 320, 1, 5);  // one pixel to the right
    sw_draw_flat_rect(330, 12, 10, 1, 5);   // an ordinary rectangle, shifted into place
    EXPECT_EQ(wide_span(surf, 10), std::make_pair(0, kWideW - 1));
    EXPECT_EQ(wide_span(surf, 11), std::make_pair(kOff + 1, kOff + 320));
    EXPECT_EQ(wide_span(surf, 12), std::make_pair(kOff + 10, kOff + 19));
}

TEST_F(SwWide, ViewShiftAndPaddings) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(0);
    sw_wide_set_view(1, 5, 100, 100);
    sw_draw_flat_rect(0, 0, 320, 1, 1);  // full width, but the paddings narrow it
    sw_draw_flat_rect(10, 1, 10, 1, 1);
    EXPECT_EQ(wide_span(surf, 0), std::make_pair(100, kWideW - 101));
    EXPECT_EQ(wide_span(surf, 1), std::make_pair(100, 104));  // columns 95-104 less the padding
    sw_draw_flat_rect(20, 2, 10, 1, 1);
    EXPECT_EQ(wide_span(surf, 2), std::make_pair(105, 114));
    sw_wide_set_view(0, 5, 100, 100);  // disabled: all zero
    EXPECT_EQ(view_shift, 0);
    EXPECT_EQ(view_pad_left, 0);
}

TEST_F(SwWide, LinePointsLeftOfTheDrawingAreaStillReachTheWideSurface) {
    sw_renderer_set_scale(2);
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(0);
    sw_set_draw_area(10, 0, 319, 239);
    sw_draw_line(5, 3, 5, 3, 4);
    EXPECT_EQ(px(5, 3), 0);
    EXPECT_EQ(hr(10, 6), 0);
    EXPECT_EQ(wide(surf, 2 * (5 + kOff), 6), 4);
    EXPECT_EQ(wide(surf, 2 * (5 + kOff) + 1, 7), 4);
}

TEST_F(SwWide, BackdropStretch) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(0);
    // Centre 160 of the 320-wide framebuffer; the default factor is 480 / 320.
    struct Case {
        int in_backdrop, on, pct;
        std::pair<int, int> cols;  // of the rectangle 0..99 in the wide surface
    } cases[] = {
        {0, 1, 0, {80, 179}},
        {1, 1, 0, {0, 149}},    // -80..70 shifted by 80
        {2, 1, 0, {0, 149}},
        {1, 1, 200, {0, 119}},  // -160..40: clipped at the left
        {1, 0, 0, {80, 179}},
    };
    int row = 0;
    for (const Case &c : cases) {
        g_backdrop_answer = c.in_backdrop;
        g_ws_bd_stretch_on = c.on;
        g_ws_bd_stretch_pct = c.pct;
        sw_draw_flat_rect(0, row, 100, 1, 1);
        EXPECT_EQ(wide_span(surf, row), c.cols) << "row " << row;
        EXPECT_EQ(span(row), std::make_pair(0, 99)) << "row " << row;  // 1x is never stretched
        ++row;
    }
    g_ws_bd_stretch_on = 1;
    g_ws_bd_stretch_pct = 0;
    g_backdrop_answer = 1;
    // Triangles stretch their vertices, unless precise vertices are in force.
    sw_draw_flat_triangle(0, 20, 100, 20, 0, 22, 1);
    EXPECT_EQ(wide_span(surf, 20), std::make_pair(0, 149));
    sw_set_precise_triangle(1, 0, 30 << 16, 100 << 16, 30 << 16, 0, 32 << 16);
    sw_draw_flat_triangle(0, 30, 100, 30, 0, 32, 1);
    EXPECT_EQ(wide_span(surf, 30), std::make_pair(80, 179));
    // Textured rectangles stretch their texture with them.
    for (int u = 0; u < 100; ++u) px(u, 500) = static_cast<u16>(u < 50 ? 1 : 2);
    sw_draw_textured_rect(0, 40, 100, 1, 0, 244, 0, 0, (2 << 7) | 0x10);
    EXPECT_EQ(wide_span(surf, 40), std::make_pair(0, 149));
    EXPECT_EQ(wide(surf, 74, 40), 1);
    EXPECT_EQ(wide(surf, 76, 40), 2);
}

TEST_F(SwWide, EmitTileDrawsOnlyIntoTheWideSurface) {
    sw_wide_configure(kWideW, kOff);
    u16 *surf = sw_wide_set_target(0);
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) px(u, v) = rgb(20, 0, 0);
    sw_wide_emit_tile(0, 0, 230, 0, 0, 0, 0, 2 << 7, 0x000040, 0, 0, 0);  // rows 230-245, clipped at 240
    EXPECT_EQ(wide(surf, kOff, 230), rgb(10, 0, 0));
    EXPECT_EQ(wide(surf, kOff + 15, 239), rgb(10, 0, 0));
    EXPECT_EQ(wide(surf, kOff, 240), 0);
    EXPECT_EQ(px(0, 230), 0);
    EXPECT_EQ(g_mod_r, 0x40);  // the modulation stays in force
}

}  // namespace
