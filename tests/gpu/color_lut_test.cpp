// The display colour table: raw expansion, the screen kinds' whites and blacks, strengths,
// and the display read-out with PSX_SCREEN.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "gpu/color_lut.h"
#include "gpu/display_readout.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"

namespace {

// Checks the table that turns 15-bit VRAM colours into display RGB, first directly and then
// through the display read-out. The direct tests create a table from a screen kind, strength and
// output gamut, look up single colours and destroy it; greys are compared with a separate
// floating-point model. The last test goes through gpu_set_screen_kind and PSX_SCREEN instead,
// where the table is chosen behind the read-out. It shares the global vram array, the environment
// and the configured kind with other tests, so it puts them back to plain values.
struct Rgb {
    u8 r, g, b;
};

Rgb entry(const ColorLut *t, u32 n) {
    Rgb c{};
    color_lut_map555(t, n, &c.r, &c.g, &c.b);
    return c;
}

// A neutral grey stays neutral (screen and output share the D65 white): the value of grey
// level c through power, gain, lift and the sRGB curve.
u8 grey(int c, double power, double gain, double lift) {
    // With the CRT numbers, level 31 gives 0.92, the lift makes it 0.92032 and the curve 246.
    // Level 0 leaves just the lift, 0.004, which becomes 13.
    double v = std::fmin(1.0, std::pow(c / 31.0, power) * gain);
    v = v * (1.0 - lift) + lift;
    // The sRGB curve is linear near black: a lift of 0.002 takes this branch and gives 7.
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    return static_cast<u8>(std::fmin(1.0, e) * 255.0 + 0.5);
}

TEST(ColorLut, RawIsThePlainExpansionAndAPassthrough) {
    ColorLut *t = color_lut_create(nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(color_lut_is_passthrough(t), 1);
    const Rgb white = entry(t, 0x7FFF), black = entry(t, 0), one = entry(t, 1);
    EXPECT_EQ((std::array<u8, 3>{white.r, white.g, white.b}), (std::array<u8, 3>{255, 255, 255}));
    EXPECT_EQ((std::array<u8, 3>{black.r, black.g, black.b}), (std::array<u8, 3>{0, 0, 0}));
    EXPECT_EQ((std::array<u8, 3>{one.r, one.g, one.b}), (std::array<u8, 3>{8, 0, 0}));
    // A null table does not count as a passthrough table.
    EXPECT_EQ(color_lut_is_passthrough(nullptr), 0);
    color_lut_destroy(t);
}

TEST(ColorLut, ScreenKindsWhitesBlacksAndStrengths) {
    struct Case {
        s32 kind;
        double strength;
        u8 white, black;
        double power, gain, lift;
    };
    // Strength -1 selects the kind's own power. Strength 5 raises CRT to 2.8 and strength 0 lowers
    // composite to 2.4, while trinitron keeps 2.35. White and black stay the same across strengths
    // because 0 and 1 raised to any of these powers do not change.
    const Case cases[] = {
        {SCREEN_KIND_CRT, -1.0, 246, 13, 2.4, 0.92, 0.004},
        {SCREEN_KIND_COMPOSITE, -1.0, 244, 29, 2.5, 0.9, 0.012},
        {SCREEN_KIND_TRINITRON, -1.0, 249, 7, 2.35, 0.95, 0.002},
        {SCREEN_KIND_CRT, 5.0, 246, 13, 2.8, 0.92, 0.004},
        {SCREEN_KIND_COMPOSITE, 0.0, 244, 29, 2.4, 0.9, 0.012},
        {SCREEN_KIND_TRINITRON, 5.0, 249, 7, 2.35, 0.95, 0.002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " strength " << c.strength);
        const ColorLutParams p{c.kind, c.strength, COLOR_GAMUT_SRGB};
        ColorLut *t = color_lut_create(&p);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(t), 0);
        const Rgb w = entry(t, 0x7FFF), b = entry(t, 0);
        EXPECT_EQ(w.r, c.white);
        EXPECT_EQ(w.g, c.white);
        EXPECT_EQ(w.b, c.white);
        EXPECT_EQ(b.r, c.black);
        for (int level : {8, 16, 24}) {
            // 0x421 has the lowest bit of each five-bit channel set, so level 8 becomes 0x2108, a
            // grey with 8 in all three.
            const Rgb g = entry(t, static_cast<u32>(level * 0x421));
            EXPECT_NEAR(g.r, grey(level, c.power, c.gain, c.lift), 1) << level;
            EXPECT_NEAR(g.b, grey(level, c.power, c.gain, c.lift), 1) << level;
        }
        // Bit 15 is the mask bit, not colour: 0x1234 and 0x9234 must look the same.
        for (u32 n : {1u, 0x1234u, 0x7C00u}) {
            const Rgb a = entry(t, n), hi = entry(t, 0x8000 | n);
            EXPECT_TRUE(a.r == hi.r && a.g == hi.g && a.b == hi.b) << n;
        }
        color_lut_destroy(t);
    }
    // Display P3 output keeps white and moves pure red inwards.
    const ColorLutParams srgb{SCREEN_KIND_CRT, -1.0, COLOR_GAMUT_SRGB}, p3{SCREEN_KIND_CRT, -1.0, COLOR_GAMUT_DISPLAY_P3};
    ColorLut *a = color_lut_create(&srgb), *b = color_lut_create(&p3);
    EXPECT_EQ(entry(a, 0x7FFF).r, entry(b, 0x7FFF).r);
    // P3's red primary lies outside sRGB, so the same red needs less than the full P3 channel.
    EXPECT_LT(entry(b, 0x001F).r, entry(a, 0x001F).r);
    color_lut_destroy(a);
    color_lut_destroy(b);
}

TEST(ColorLut, NamesAreExact) {
    s32 kind = -1;
    EXPECT_EQ(screen_kind_from_name("crt", &kind), 1);
    EXPECT_EQ(kind, SCREEN_KIND_CRT);
    // Resetting to -1 shows that a failed lookup leaves the output untouched.
    kind = -1;
    EXPECT_EQ(screen_kind_from_name("CRT", &kind), 0);
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(screen_kind_from_name(nullptr, &kind), 0);
    EXPECT_EQ(screen_kind_from_name("trinitron", &kind), 1);
    EXPECT_EQ(kind, SCREEN_KIND_TRINITRON);
}

TEST(ColorLut, TheDisplayReadOutFollowsPsxScreen) {
    std::fill(vram, vram + 1024 * 512, u16{0x7FFF});
    GpuDisplayInfo info{};
    info.width = 320;
    info.height = 240;
    info.frame_height = 240;
    u8 r = 0, g = 0, b = 0;
    platform_env_set("PSX_SCREEN", "crt", 0);
    gpu_set_screen_kind(3);  // a kind change rebuilds the table; PSX_SCREEN overrides it
    gpu_display_pixel_rgb_in(vram, &info, 5, 5, &r, &g, &b);
    // Configured kind 0 would mean no table, yet PSX_SCREEN still wins and white reads as 246.
    gpu_set_screen_kind(0);
    gpu_display_pixel_rgb_in(vram, &info, 5, 5, &r, &g, &b);
    EXPECT_EQ(r, 246);
    EXPECT_EQ(b, 246);
    platform_env_unset("PSX_SCREEN");
    // The variable is consulted when the table is rebuilt, so unsetting it needs a kind change to
    // take effect.
    gpu_set_screen_kind(3);
    gpu_display_pixel_rgb_in(vram, &info, 5, 5, &r, &g, &b);
    EXPECT_EQ(r, 249);  // trinitron as configured
    gpu_set_screen_kind(0);
    // Here 31 becomes 31 << 3, or 248, whereas the raw table expands it to 255.
    gpu_display_pixel_rgb_in(vram, &info, 5, 5, &r, &g, &b);
    EXPECT_EQ(r, 248);  // raw: the read-out's own expansion, without a table
    std::fill(vram, vram + 1024 * 512, u16{0});
}

}  // namespace
