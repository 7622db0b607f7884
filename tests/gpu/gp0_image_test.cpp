// A short command list drawn through the software rasteriser: the picture in VRAM is the
// console's.
#include <gtest/gtest.h>

#include "gpu_test_util.h"

namespace {

using namespace gputest;

u16 rgb555(u32 rgb) { return gpu_color_555(rgb); }

TEST(Gp0Image, FillGouraudTriangleAndFourBitSprite) {
    qmgpu::reset();
    select_backend(GPU_RENDERER_SOFTWARE);
    gpu_reset_state(1);

    // Full drawing area, no offset, 4-bit texture page at x 320, y 0; no dithering.
    gp0({0xE3000000u, 0xE4000000u | 1023 | 511u << 10, 0xE5000000u, 0xE1000005u});

    // Fill 192..223 x 48..79 with a blue.
    const u32 fill_rgb = 0xC04020u;
    gp0({0x02000000u | fill_rgb, 192 | 48u << 16, 32 | 32u << 16});

    // A gouraud triangle of one colour, so every pixel inside has that colour exactly.
    const u32 tri_rgb = 0x10E080u;
    gp0({0x30000000u | tri_rgb, vertex(20, 20), tri_rgb, vertex(80, 20), tri_rgb, vertex(20, 80)});

    // CLUT at (0, 480): entry 0 transparent, entry i a colour of its own.
    u16 clut[16];
    for (int i = 0; i < 16; ++i) clut[i] = i ? static_cast<u16>(i * 2 | (31 - i * 2) << 10 | 7 << 5) : 0;
    gp0({0xA0000000u, 0 | 480u << 16, 16 | 1u << 16});
    for (int i = 0; i < 16; i += 2) gpu_write_gp0(clut[i] | static_cast<u32>(clut[i + 1]) << 16);

    // A 16 x 16 4-bit texture at (320, 0): texel (u, v) = (u + v) mod 16, four per pixel.
    const auto texel = [](int u, int v) { return (u + v) & 15; };
    gp0({0xA0000000u, 320, 4 | 16u << 16});
    for (int v = 0; v < 16; ++v) {
        for (int px = 0; px < 4; px += 2) {
            u32 word = 0;
            for (int n = 0; n < 8; ++n) word |= static_cast<u32>(texel(px * 4 + n, v)) << (4 * n);
            gpu_write_gp0(word);
        }
    }

    // The sprite, raw (no modulation), at (200, 50), over the fill.
    gp0({0x7D000000u, vertex(200, 50), static_cast<u32>(0 | 480 << 6) << 16});

    EXPECT_EQ(pixel(192, 48), rgb555(fill_rgb));
    EXPECT_EQ(pixel(223, 79), rgb555(fill_rgb));
    EXPECT_EQ(pixel(224, 60), 0);
    EXPECT_EQ(pixel(30, 30), rgb555(tri_rgb));
    EXPECT_EQ(pixel(21, 70), rgb555(tri_rgb));
    EXPECT_EQ(pixel(70, 70), 0) << "beyond the hypotenuse";
    const int probes[][2] = {{1, 0}, {3, 5}, {15, 15}, {7, 2}, {0, 0}, {15, 1}};
    for (const auto &p : probes) {
        const int u = p[0], v = p[1];
        const int t = texel(u, v);
        EXPECT_EQ(pixel(200 + u, 50 + v), t ? clut[t] : rgb555(fill_rgb)) << "texel " << u << "," << v;
    }
    gpu_reset_state(1);
}

}  // namespace
