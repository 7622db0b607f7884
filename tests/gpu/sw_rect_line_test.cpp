// Software fills, copies, rectangles and lines, at 1x and on the internal-scale surface.
#include "sw_raster_fixture.h"

namespace {

using namespace swtest;

// Depth 2 with all page bits 0: texels are read straight from VRAM starting at (0, 0), so the CLUT
// arguments can stay 0.
constexpr int kDepth15 = 2 << 7;

// The fill covers x 1020 to 1023 and, wrapped, 0 to 3. The switches are chosen to show if they
// were obeyed: the area excludes the whole rectangle, and a forced bit 15 would store 0x9234
// instead of 0x1234.
TEST_F(SwRaster, FillWrapsAndIgnoresAreaAndMasks) {
    sw_renderer_set_scale(2);
    sw_set_draw_area(100, 100, 200, 200);
    sw_set_mask_bits(1, 1);
    sw_set_semi_transparency(1, 1);
    // The check switch would protect this pixel from an ordinary draw.
    px(1021, 5) = 0x8000;
    sw_fill_rect(1020, 5, 8, 2, 0x1234);
    for (int y = 4; y <= 7; ++y) {
        const bool row = y == 5 || y == 6;
        for (int x : {1019, 1020, 1021, 1023, 0, 3, 4})
            EXPECT_EQ(px(x, y), row && x != 1019 && x != 4 ? 0x1234 : 0) << x << "," << y;
    }
    // The scaled surface gets the same rectangle, wrapped the same way.
    EXPECT_EQ(hr(2040, 10), 0x1234);
    EXPECT_EQ(hr(2047, 13), 0x1234);
    EXPECT_EQ(hr(7, 10), 0x1234);
    // The scaled fill ends at column 3 * 2 + 1 = 7 and row 6 * 2 + 1 = 13, so these two are the
    // first pixels past it.
    EXPECT_EQ(hr(8, 10), 0);
    EXPECT_EQ(hr(2040, 14), 0);
}

// Rows 0-2 go to rows 1-3 one at a time, so each row read after the first has just been
// overwritten. Row 0 (1, 2, 3, 4) therefore ends up in all four rows; a copy through a temporary
// buffer would keep the rows distinct and fail here.
TEST_F(SwRaster, CopyTopToBottomRepeatsOverlappingRows) {
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 4; ++y) px(x, y) = static_cast<u16>(1 + y * 4 + x);
    sw_copy_rect(0, 0, 0, 1, 4, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px(x, y), 1 + x) << x << "," << y;
}

TEST_F(SwRaster, CopyMaskRules) {
    px(0, 0) = 0x8001;
    px(1, 0) = 0x0002;
    px(2, 0) = 0x0003;
    px(100, 0) = 0x8000 | 0x55;  // protected destination
    struct Case {
        int set, check;
        u16 expected[3];
    } cases[] = {
        {0, 1, {0x8000 | 0x55, 0x0002, 0x0003}},
        {0, 0, {0x8001, 0x0002, 0x0003}},  // the source's bit 15 comes along
        {1, 0, {0x8001, 0x8002, 0x8003}},
    };
    for (const Case &c : cases) {
        // Each case overwrites the destination, so the protected pixel and the two empty ones are
        // put back first.
        px(100, 0) = 0x8000 | 0x55;
        px(101, 0) = px(102, 0) = 0;
        sw_set_mask_bits(c.set, c.check);
        sw_copy_rect(0, 0, 100, 0, 3, 1);
        for (int j = 0; j < 3; ++j) EXPECT_EQ(px(100 + j, 0), c.expected[j]) << j << " set " << c.set;
    }
}

TEST_F(SwRaster, CopyWrapsAndCarriesTheScaledPixels) {
    sw_renderer_set_scale(2);
    const u16 src[2] = {0x11, 0x22};
    sw_vram_transfer_in(1023, 511, 2, 1, src);  // (1023, 511) and (0, 511)
    gpu_vram_dirty_set_tracking(1);
    // Forgets any row marked so far, so the count below belongs to the copy alone: its destination
    // row 0, not its source row 511.
    gpu_vram_dirty_clear();
    sw_copy_rect(1023, 511, 1022, 0, 2, 1);
    EXPECT_EQ(px(1022, 0), 0x11);
    EXPECT_EQ(px(1023, 0), 0x22);
    EXPECT_EQ(hr(2044, 1), 0x11);
    EXPECT_EQ(hr(2047, 0), 0x22);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 1u);
}

// The rectangle spans x 5-14 on rows 3-4, and the area cuts it to 10-14. At scale 2 that is x
// 20-29 on rows 6-9, and the probes sit on both sides of those limits.
TEST_F(SwRaster, FlatRectClipsAndScales) {
    sw_renderer_set_scale(2);
    sw_set_draw_area(10, 0, 1023, 511);
    sw_draw_flat_rect(5, 3, 10, 2, 7);
    EXPECT_EQ(span(3), std::make_pair(10, 14));
    EXPECT_EQ(span(4), std::make_pair(10, 14));
    EXPECT_EQ(span(5), std::make_pair(-1, -1));
    EXPECT_EQ(hr(19, 6), 0);
    EXPECT_EQ(hr(20, 6), 7);
    EXPECT_EQ(hr(29, 9), 7);
    EXPECT_EQ(hr(30, 9), 0);
    EXPECT_EQ(hr(20, 10), 0);
}

// Texel (u, v) must fill the 3 x 3 block at (150 + 3u, 180 + 3v), and column 162 is the first one
// past the four blocks.
TEST_F(SwRaster, TexturedRectAtScale3DrawsTexelBlocks) {
    sw_renderer_set_scale(3);
    for (int u = 0; u < 4; ++u)
        for (int v = 0; v < 2; ++v) px(u, v) = static_cast<u16>(0x100 + v * 4 + u);
    sw_draw_textured_rect(50, 60, 4, 2, 0, 0, 0, 0, kDepth15);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 12; ++x) ASSERT_EQ(hr(150 + x, 180 + y), 0x100 + (y / 3) * 4 + x / 3) << x << "," << y;
    EXPECT_EQ(hr(162, 180), 0);
    EXPECT_EQ(px(53, 61), 0x107);
}

// The second texture coordinate pair is an exclusive end: u from 63 to -1 walks 64 texels
// downwards, giving 64 at the first pixel and 1 at the last.
TEST_F(SwRaster, ScaledRectWalksAFlippedAreaDownwards) {
    for (int u = 0; u < 64; ++u) px(u, 0) = static_cast<u16>(u + 1);
    sw_draw_textured_rect_scaled(200, 10, 64, 1, 63, 0, -1, 0, 0, 0, kDepth15);
    for (int j = 0; j < 64; ++j) ASSERT_EQ(px(200 + j, 10), 63 - j + 1) << j;
    // Twice the width shows each texel twice.
    sw_draw_textured_rect_scaled(300, 10, 128, 2, 0, 0, 64, 1, 0, 0, kDepth15);
    for (int j = 0; j < 128; ++j) ASSERT_EQ(px(300 + j, 11), j / 2 + 1) << j;
    // A width of 0 must draw nothing.
    sw_draw_textured_rect_scaled(500, 10, 0, 5, 0, 0, 64, 1, 0, 0, kDepth15);
    EXPECT_EQ(span(10, 490, 520), std::make_pair(-1, -1));
}

// Each case lists the exact pixels, including a reversed line, a single point and a steep line.
// The points must stay within the 8 x 8 corner, the only part scanned and cleared between cases.
TEST_F(SwRaster, LinesPlotTheBresenhamWalk) {
    struct Case {
        int x0, y0, x1, y1;
        std::vector<std::pair<int, int>> points;
    } cases[] = {
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {2, 2, 2, 2, {{2, 2}}},
        {1, 0, 0, 3, {{1, 0}, {1, 1}, {0, 2}, {0, 3}}},
    };
    for (const Case &c : cases) {
        sw_draw_line(c.x0, c.y0, c.x1, c.y1, 9);
        std::vector<std::pair<int, int>> got;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if (px(x, y)) got.emplace_back(x, y);
        // Both lists are sorted by row, then column, so the plotting order is not compared.
        std::sort(got.begin(), got.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
        auto want = c.points;
        std::sort(want.begin(), want.end(), [](auto a, auto b) { return a.second != b.second ? a.second < b.second : a.first < b.first; });
        EXPECT_EQ(got, want) << c.x0 << "," << c.y0 << " to " << c.x1 << "," << c.y1;
        sw_fill_rect(0, 0, 8, 8, 0);
    }
}

TEST_F(SwRaster, ShadedLines) {
    // 31 steps for 31 levels, so red rises by exactly 1 per pixel.
    sw_draw_shaded_line(10, 20, rgb(0, 0, 0), 41, 20, rgb(31, 0, 0));
    for (int k = 0; k <= 31; ++k) ASSERT_EQ(px(10 + k, 20), rgb(k, 0, 0)) << k;
    // A line of no length takes its first colour.
    sw_draw_shaded_line(5, 5, rgb(3, 4, 5), 5, 5, rgb(31, 31, 31));
    EXPECT_EQ(px(5, 5), rgb(3, 4, 5));
    // Channels fall too, truncating toward zero.
    sw_draw_shaded_line(0, 30, rgb(0, 31, 0), 2, 30, rgb(0, 0, 0));
    // Half of -31 truncates to -15, and 31 - 15 = 16; rounding down would give 15.
    EXPECT_EQ(px(1, 30), rgb(0, 16, 0));
}

TEST_F(SwRaster, LinesAreScaleWideAndClipped) {
    sw_renderer_set_scale(2);
    sw_set_draw_area(5, 0, 1023, 511);
    sw_set_semi_transparency(1, 1);
    // Written straight into the 1x image after the scale is set, so the scaled surface still holds
    // 0 here. The additive line thus gives 1 + 2 = 3 at 1x but 2 on the scaled surface.
    px(6, 1) = rgb(1, 0, 0);
    sw_draw_line(3, 1, 6, 1, rgb(2, 0, 0));
    EXPECT_EQ(span(1), std::make_pair(5, 6));
    EXPECT_EQ(px(6, 1), rgb(3, 0, 0));  // lines blend
    for (int x = 6; x < 14; ++x)
        for (int y = 2; y < 4; ++y) EXPECT_EQ(hr(x, y), x < 10 ? 0 : rgb(2, 0, 0)) << x << "," << y;
}

}  // namespace
