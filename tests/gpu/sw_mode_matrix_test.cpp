// Every draw mode of the software rasteriser against recorded images: random triangles of all
// four kinds and rectangles, partly outside the drawing area and VRAM, over a random
// background (so that mask bits, blending and transparent texels all matter), once per row of
// modes, at scale 1 and 2. The hashes cover the 1x image, the scaled surface and the dirty
// rows; they were recorded from the plain per-pixel loops, so a specialised loop that differs
// in any pixel or dirty row fails here.
#include <random>

#include "util/hash.h"
#include "sw_raster_fixture.h"

namespace {

using namespace swtest;

struct Modes {
    int semi, semi_mode;  // semi-transparency switch and mode
    int set_mask, check_mask;
    u32 window;           // texture window word
    int mr, mg, mb, raw;  // colour modulation
    bool perspective;     // random perspective weights on every triangle
    bool filter;
    u32 want_1x, want_2x;  // hashes at scale 1 and 2
};

// A random background with a texture page at (512, 0), CLUTs at (0, 500) and about one
// texel in eight transparent, then the draws of one row.
u32 draw_all(const Modes &m, int scale) {
    std::mt19937 rng(1234);
    auto rnd = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (int i = 0; i < 1024 * 512; ++i) vram[i] = rnd(0, 7) == 0 ? 0 : static_cast<u16>(rng());
    sw_renderer_set_scale(scale);
    sw_renderer_init(vram);
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_set_draw_area(8, 6, 300, 236);
    sw_set_semi_transparency(m.semi, m.semi_mode);
    sw_set_mask_bits(m.set_mask, m.check_mask);
    sw_set_texture_window(m.window);
    sw_set_color_modulation(m.mr, m.mg, m.mb, m.raw);
    sw_set_texture_filter(m.filter ? 1 : 0);

    for (int i = 0; i < 160; ++i) {
        // Mostly small triangles, some large, some reaching past the drawing area or VRAM.
        const int reach = rnd(0, 4) == 0 ? 260 : 24;
        const int cx = rnd(-20, 330), cy = rnd(-20, 260);
        int x[3], y[3], u[3], v[3];
        u32 c[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = cx + rnd(-reach, reach);
            y[k] = cy + rnd(-reach / 2, reach / 2);
            u[k] = rnd(0, 255);
            v[k] = rnd(0, 255);
            c[k] = static_cast<u32>(rng()) & 0xFFFFFF;
        }
        const int page = 8 | (rnd(0, 2) << 7);
        const int clut_x = 16 * rnd(0, 63), clut_y = 500 + rnd(0, 11);
        if (m.perspective) {
            std::uniform_real_distribution<float> q(0.25f, 4.0f);
            // Drawn into names first: the order of a call's arguments is the compiler's choice.
            // This is the order the recorded images were made with.
            const float q2 = q(rng), q1 = q(rng), q0 = q(rng);
            sw_set_perspective_triangle(1, q0, q1, q2);
        }
        switch (i % 6) {
        case 0:
            sw_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], static_cast<u16>(c[0]));
            break;
        case 1:
            sw_draw_gouraud_triangle(x[0], y[0], static_cast<u16>(c[0]), x[1], y[1], static_cast<u16>(c[1]), x[2],
                                     y[2], static_cast<u16>(c[2]));
            break;
        case 2:
        case 3:
            sw_draw_textured_triangle(x[0], y[0], u[0], v[0], x[1], y[1], u[1], v[1], x[2], y[2], u[2], v[2], clut_x,
                                      clut_y, page);
            break;
        case 4:
            sw_draw_shaded_textured_triangle(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2],
                                             u[2], v[2], c[2], clut_x, clut_y, page, m.raw);
            break;
        default: {
            const int h = rnd(1, 64), w = rnd(1, 64);
            if (i % 12 == 5)
                sw_draw_flat_rect(x[0], y[0], w, h, static_cast<u16>(c[0]));
            else
                sw_draw_textured_rect(x[0], y[0], w, h, u[0], v[0], clut_x, clut_y, page);
            break;
        }
        }
    }
    u32 h = crc32_compute(vram, 1024 * 512 * sizeof(u16));
    if (g_hr) h = crc32_update(h, g_hr, static_cast<size_t>(g_hr_w) * g_hr_h * sizeof(u16));
    h = crc32_update(h, gpu_vram_dirty_mask(), 512 / 8);
    sw_set_texture_filter(0);
    sw_set_semi_transparency(0, 0);
    sw_set_mask_bits(0, 0);
    sw_set_texture_window(0);
    sw_set_color_modulation(128, 128, 128, 0);
    return h;
}

class SwModeMatrix : public SwRaster {};

TEST_F(SwModeMatrix, EveryModeDrawsTheRecordedImage) {
    // The window word: mask x 3, mask y 5, offset x 1, offset y 2 (in 8-texel steps).
    constexpr u32 kWindow = 3 | 5 << 5 | 1 << 10 | 2 << 15;
    const Modes rows[] = {
        {0, 0, 0, 0, 0, 128, 128, 128, 0, false, false, 0x48CCBC2C, 0x76377E37},
        {0, 0, 0, 0, 0, 0, 0, 0, 1, false, false, 0xB12D2981, 0xC23C66F2},
        {0, 0, 0, 0, 0, 200, 64, 136, 0, false, false, 0x9024BFEA, 0x7D3E1671},
        {1, 0, 0, 0, 0, 128, 128, 128, 0, false, false, 0x04F8316F, 0x9A4496D5},
        {1, 1, 0, 0, 0, 96, 160, 255, 0, false, false, 0xD05FA1F7, 0xC53F0EAF},
        {1, 2, 1, 0, 0, 0, 0, 0, 1, false, false, 0x8B2F170B, 0x7947FFEE},
        {1, 3, 0, 1, 0, 128, 128, 128, 0, false, false, 0x46E3F64A, 0xD0431187},
        {0, 0, 1, 1, kWindow, 128, 128, 128, 0, false, false, 0x095394DB, 0x1D098865},
        {1, 1, 0, 0, kWindow, 40, 250, 128, 0, false, false, 0xE23BB443, 0xBC912AA8},
        {0, 0, 0, 0, 0, 128, 128, 128, 0, true, false, 0x9C67DDF9, 0xFB8F2D62},
        {1, 0, 0, 1, 0, 200, 64, 136, 0, true, false, 0x12F55D3B, 0xFBB8C29F},
        {0, 0, 0, 0, 0, 128, 128, 128, 0, false, true, 0x7572D904, 0x9958EF11},
        {1, 2, 0, 0, kWindow, 64, 128, 200, 0, true, true, 0x2DF80916, 0x395AF312},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const u32 h1 = draw_all(rows[i], 1), h2 = draw_all(rows[i], 2);
        EXPECT_EQ(h1, rows[i].want_1x) << "row " << i << " at scale 1";
        EXPECT_EQ(h2, rows[i].want_2x) << "row " << i << " at scale 2";
    }
}

}  // namespace
