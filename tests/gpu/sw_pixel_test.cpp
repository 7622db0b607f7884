// The software pixel pipeline: texel fetch, texture window, transparency, modulation,
// blending, mask bits, bilinear fetch, faithful mode and the scale request.
#include "sw_raster_fixture.h"

namespace {

using namespace swtest;

constexpr int kDepth4 = 0 << 7, kDepth8 = 1 << 7, kDepth15 = 2 << 7;

// One texel drawn by a 1 x 1 textured rectangle at (600, 400).
u16 sample(int u, int v, int texpage, int clut_x = 0, int clut_y = 0) {
    sw_draw_textured_rect(600, 400, 1, 1, u, v, clut_x, clut_y, texpage);
    return vram[400 * 1024 + 600];
}

TEST_F(SwRaster, TexelFetchByDepth) {
    // Page 1 (x 64), row v = 3; CLUT at (32, 480).
    for (int i = 0; i < 256; ++i) px((32 + i) % 1024, 480) = static_cast<u16>(0x100 + i);
    px(64 + 1, 3) = 0x00A0;  // 4-bit: u = 5 is nibble 1 of the word at page x + 1
    px(64 + 2, 3) = 0x7B00;  // 8-bit: u = 5 is the high byte of the word at page x + 2
    px(64 + 5, 3) = 0x1234;  // 15-bit: the pixel itself
    // Page y bit: page 1 + 16 starts at row 256.
    px(64 + 5, 256 + 3) = 0x4321;
    struct Case {
        int texpage;
        u16 expected;
    } cases[] = {
        {1 | kDepth4, 0x100 + 0xA},
        {1 | kDepth8, 0x100 + 0x7B},
        {1 | kDepth15, 0x1234},
        {1 | (3 << 7), 0x1234},
        {1 | 0x10 | kDepth15, 0x4321},
    };
    for (const Case &c : cases) EXPECT_EQ(sample(5, 3, c.texpage, 32, 480), c.expected) << c.texpage;
}

TEST_F(SwRaster, TextureWindowMapsEveryU) {
    for (int u = 0; u < 256; ++u) px(u, 0) = static_cast<u16>(u + 1);
    sw_set_texture_window(0x1F | 0x1F << 10);  // mask x 0x1F, offset x 0x1F
    sw_draw_textured_rect(0, 100, 256, 1, 0, 0, 0, 0, kDepth15);
    for (int u = 0; u < 256; ++u) ASSERT_EQ(px(u, 100), ((u & 7) | 0xF8) + 1) << u;
}

TEST_F(SwRaster, TransparencyModulationAndRaw) {
    const u16 back = rgb(8, 8, 8);
    struct Case {
        u16 texel;
        int semi;
        int mod;  // 8-bit modulation, all channels
        int raw;
        u16 expected;
    } cases[] = {
        {0x0000, 0, 128, 0, back},                     // transparent, never drawn
        {0x0000, 1, 128, 0, back},
        {0x8000, 0, 128, 0, 0x8000},                   // opaque black; its bit 15 is written with it
        {0x8000, 1, 128, 0, u16(0x8000 | back)},       // blends (mode 1 adds nothing)
        {u16(0x8000 | rgb(4, 0, 0)), 1, 128, 0, u16(0x8000 | rgb(12, 8, 8))},
        {rgb(4, 0, 0), 1, 128, 0, rgb(4, 0, 0)},       // no bit 15: no blending
        {rgb(10, 20, 31), 0, 128, 0, rgb(10, 20, 31)},  // neutral
        {rgb(10, 20, 31), 0, 255, 0, rgb(19, 31, 31)},  // about doubled, clamped at 31
        {rgb(10, 20, 30), 0, 64, 0, rgb(5, 10, 15)},
        {rgb(10, 20, 30), 0, 255, 1, rgb(10, 20, 30)},  // raw ignores the modulation
    };
    for (const Case &c : cases) {
        px(0, 0) = c.texel;
        px(600, 400) = back;
        sw_set_semi_transparency(c.semi, 1);
        sw_set_color_modulation(c.mod, c.mod, c.mod, c.raw);
        EXPECT_EQ(sample(0, 0, kDepth15), c.expected) << std::hex << c.texel << " semi " << c.semi << " mod " << c.mod;
    }
}

TEST_F(SwRaster, BlendModes) {
    struct Case {
        int mode;
        u16 back, front, expected;
    } cases[] = {
        {0, rgb(10, 31, 0), rgb(21, 31, 1), rgb(15, 31, 0)},
        {1, rgb(10, 31, 0), rgb(21, 31, 1), rgb(31, 31, 1)},
        {2, rgb(10, 31, 0), rgb(21, 30, 1), rgb(0, 1, 0)},  // a brighter foreground gives 0
        {3, rgb(10, 31, 0), rgb(21, 31, 3), rgb(15, 31, 0)},  // a quarter of the foreground
        {1 | 4, rgb(1, 1, 1), rgb(1, 1, 1), rgb(2, 2, 2)},   // only the mode's two low bits count
    };
    for (const Case &c : cases) {
        px(10, 10) = static_cast<u16>(c.back | 0x8000);  // the background's bit 15 does not survive
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(10, 10, 1, 1, c.front);
        EXPECT_EQ(px(10, 10), c.expected) << "mode " << c.mode;
    }
}

TEST_F(SwRaster, MaskBitsForPlainAndTexturedWrites) {
    px(0, 0) = rgb(3, 3, 3);            // opaque texel without bit 15
    px(1, 0) = u16(0x8000 | rgb(3, 3, 3));  // with bit 15
    struct Case {
        int set, check;
        u16 dest;
        bool textured;
        int u;
        u16 expected;
    } cases[] = {
        {0, 1, 0x8000 | 7, false, 0, 0x8000 | 7},  // protected
        {0, 1, 0x8000 | 7, true, 0, 0x8000 | 7},
        {0, 1, 7, false, 0, rgb(5, 5, 5)},
        {0, 1, 7, true, 0, rgb(3, 3, 3)},
        {1, 0, 0, false, 0, u16(0x8000 | rgb(5, 5, 5))},
        {1, 0, 0, true, 0, u16(0x8000 | rgb(3, 3, 3))},
        {0, 0, 0, true, 1, u16(0x8000 | rgb(3, 3, 3))},  // the texel's own bit 15 is written
        {1, 1, 0x8000, true, 1, 0x8000},
    };
    for (const Case &c : cases) {
        px(200, 200) = c.dest;
        sw_set_mask_bits(c.set, c.check);
        if (c.textured) sw_draw_textured_rect(200, 200, 1, 1, c.u, 0, 0, 0, kDepth15);
        else sw_draw_flat_rect(200, 200, 1, 1, rgb(5, 5, 5));
        EXPECT_EQ(px(200, 200), c.expected) << "set " << c.set << " check " << c.check << " textured " << c.textured;
    }
}

TEST_F(SwRaster, BilinearWeighsTransparentTexelsZero) {
    sw_set_texture_filter(1);
    ASSERT_EQ(sw_texture_filter(), 1);
    // The sample at texel (10, 10) leans a little towards (9, 9), (9, 10) and (10, 9).
    struct Case {
        u16 own, neighbours, expected;
    } cases[] = {
        {rgb(31, 0, 0), 0x0000, rgb(31, 0, 0)},  // transparent neighbours weigh nothing
        {rgb(31, 0, 0), 0x8000, rgb(30, 0, 0)},  // opaque black ones do
        {0x0000, rgb(31, 0, 0), 0x1234},         // a transparent own texel is transparent
    };
    for (const Case &c : cases) {
        for (int v = 9; v <= 11; ++v)
            for (int u = 9; u <= 11; ++u) px(u, v) = c.neighbours;
        px(10, 10) = c.own;
        for (int y = 300; y < 303; ++y)
            for (int x = 300; x < 303; ++x) px(x, y) = 0x1234;
        sw_draw_textured_rect(300, 300, 3, 3, 9, 9, 0, 0, kDepth15);
        EXPECT_EQ(px(301, 301), c.expected) << std::hex << c.own << " " << c.neighbours;
    }
}

TEST_F(SwRaster, FaithfulModeHoldsTheFilterOff) {
    sw_set_faithful_authority(1);
    EXPECT_EQ(sw_set_texture_filter(1), 1);  // the request is kept...
    EXPECT_EQ(sw_texture_filter(), 0);       // ...but not in force
    EXPECT_EQ(sw_set_faithful_authority(0), 1);
    EXPECT_EQ(sw_texture_filter(), 1);
    EXPECT_EQ(sw_faithful_authority(), 0);
}

TEST_F(SwRaster, ScaleRequests) {
    struct Case {
        int request, scale;
    } cases[] = {{9, 4}, {0, 1}, {1, 1}, {-3, 1}, {2, 2}, {3, 3}};
    for (const Case &c : cases) {
        sw_renderer_set_scale(c.request);
        EXPECT_EQ(sw_renderer_scale(), c.scale) << c.request;
        EXPECT_EQ(g_hr != nullptr, c.scale > 1) << c.request;
        EXPECT_EQ(g_hr_w, 1024 * c.scale);
        EXPECT_EQ(g_hr_h, 512 * c.scale);
    }
}

TEST_F(SwRaster, InitResetsDrawStateButKeepsTheScaleAndTheFilter) {
    sw_renderer_set_scale(2);
    sw_set_draw_area(5, 6, 7, 8);
    sw_set_semi_transparency(1, 2);
    sw_set_mask_bits(1, 1);
    sw_set_color_modulation(64, 64, 64, 1);
    sw_set_texture_filter(1);
    sw_renderer_init(vram);
    int x1, y1, x2, y2;
    sw_get_draw_area(&x1, &y1, &x2, &y2);
    EXPECT_EQ((std::vector<int>{x1, y1, x2, y2}), (std::vector<int>{0, 0, 1023, 511}));
    EXPECT_EQ(sw_texture_filter(), 1);
    EXPECT_EQ(sw_renderer_scale(), 2);
    sw_set_texture_filter(0);
    // Plain, unmasked, unmodulated drawing again.
    px(0, 0) = rgb(9, 9, 9);
    px(40, 40) = 0x8000;
    sw_draw_textured_rect(40, 40, 1, 1, 0, 0, 0, 0, kDepth15);
    EXPECT_EQ(px(40, 40), rgb(9, 9, 9));
}

TEST_F(SwRaster, DrawAreaIsClampedToVram) {
    sw_set_draw_area(-5, -1, 2000, 900);
    int a[4];
    sw_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(std::vector<int>(a, a + 4), (std::vector<int>{0, 0, 1023, 511}));
    sw_set_draw_area(10, 10, 5, 20);  // x1 > x2: nothing can be drawn
    sw_draw_flat_rect(0, 0, 100, 100, 1);
    EXPECT_EQ(span(15), std::make_pair(-1, -1));
}

}  // namespace
