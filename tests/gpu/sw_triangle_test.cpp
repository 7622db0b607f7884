// Software triangles: coverage, the edge-walk cases, Gouraud colours, texturing, precise
// vertices, perspective weights and faithful mode.
#include <functional>
#include <random>

#include "sw_raster_fixture.h"

namespace {

using namespace swtest;

constexpr int kDepth15 = 2 << 7;

struct P {
    s64 x, y;
};
s64 cross(P a, P b, P c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Where an integer point lies against a triangle: 1 strictly inside, 0 on its boundary, -1 outside.
int classify(P a, P b, P c, P p) {
    const s64 o = cross(a, b, c);
    s64 e[3] = {cross(a, b, p), cross(b, c, p), cross(c, a, p)};
    bool on_edge = false;
    for (s64 &v : e) {
        if (o < 0) v = -v;
        if (v < 0) return -1;
        if (v == 0) on_edge = true;
    }
    return on_edge ? 0 : 1;
}

// Strictly between a and b on the segment a-b.
bool inside_segment(P a, P b, P p) {
    if (cross(a, b, p) != 0) return false;
    const s64 d = (p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y);
    const s64 len = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    return d > 0 && d < len;
}

// Two triangles sharing the edge P1-P2 and drawn additively: no pixel twice, none missing
// inside, none outside.
class SharedEdgeCoverage : public SwRaster, public ::testing::WithParamInterface<int> {};

TEST_P(SharedEdgeCoverage, NoGapNoOverlap) {
    const int s = GetParam();
    sw_renderer_set_scale(s);
    ASSERT_EQ(sw_renderer_scale(), s);
    sw_set_semi_transparency(1, 1);
    const u16 colour = rgb(1, 1, 1);
    const int W = 96, H = 64;  // 1x extent of the quads
    std::mt19937 rng(1234u + static_cast<unsigned>(s));
    std::uniform_int_distribution<int> dx(0, W - 1), dy(0, H - 1);
    int drawn = 0, shared_pixels = 0;
    while (drawn < 300) {
        P q[4];
        for (P &p : q) p = {dx(rng), dy(rng)};
        const s64 side0 = cross(q[1], q[2], q[0]), side3 = cross(q[1], q[2], q[3]);
        if (side0 == 0 || side3 == 0 || (side0 > 0) == (side3 > 0)) continue;
        ++drawn;
        sw_draw_flat_triangle(int(q[0].x), int(q[0].y), int(q[1].x), int(q[1].y), int(q[2].x), int(q[2].y), colour);
        sw_draw_flat_triangle(int(q[2].x), int(q[2].y), int(q[1].x), int(q[1].y), int(q[3].x), int(q[3].y), colour);
        P t[4];
        for (int i = 0; i < 4; ++i) t[i] = {q[i].x * s, q[i].y * s};
        for (int y = 0; y < H * s; ++y) {
            for (int x = 0; x < W * s; ++x) {
                const u16 got = s == 1 ? px(x, y) : hr(x, y);
                const P p{x, y};
                const int a = classify(t[0], t[1], t[2], p), b = classify(t[2], t[1], t[3], p);
                const bool on_shared = inside_segment(t[1], t[2], p);
                if (on_shared) shared_pixels += got != 0;
                if (a > 0 || b > 0 || on_shared)
                    ASSERT_EQ(got, colour) << "quad " << drawn << " at " << x << "," << y;
                else if (a < 0 && b < 0)
                    ASSERT_EQ(got, 0) << "quad " << drawn << " at " << x << "," << y;
                else
                    ASSERT_TRUE(got == 0 || got == colour) << "quad " << drawn << " at " << x << "," << y;
            }
        }
        sw_fill_rect(0, 0, W, H, 0);
    }
    EXPECT_GT(shared_pixels, 100);  // the shared edges did cross pixel centres
}

INSTANTIATE_TEST_SUITE_P(Scales, SharedEdgeCoverage, ::testing::Values(1, 3));

TEST_F(SwRaster, EdgeWalkCases) {
    using Span = std::pair<int, int>;
    const Span none{-1, -1};
    struct Case {
        const char *name;
        int v[6];
        std::vector<Span> rows;  // rows 0, 1, ...; every later row stays empty
    } cases[] = {
        {"left edge (0,0)-(1,3)", {0, 0, 10, 0, 1, 3}, {{0, 9}, {1, 6}, {1, 3}}},
        {"vertical left edge at 5", {5, 0, 5, 4, 9, 4}, {none, {5, 5}, {5, 6}, {5, 7}}},
        {"vertical right edge at 5", {1, 0, 5, 0, 5, 4}, {{1, 4}, {2, 4}, {3, 4}, {4, 4}}},
        {"one row high", {0, 0, 8, 0, 4, 1}, {{0, 7}}},
        {"flat", {0, 2, 5, 2, 9, 2}, {}},
        {"collinear flat", {0, 0, 3, 3, 6, 6}, {}},
    };
    for (const Case &c : cases) {
        sw_draw_flat_triangle(c.v[0], c.v[1], c.v[2], c.v[3], c.v[4], c.v[5], 1);
        for (int y = 0; y < 8; ++y)
            EXPECT_EQ(span(y, 0, 31), y < int(c.rows.size()) ? c.rows[y] : none) << c.name << " row " << y;
        sw_fill_rect(0, 0, 32, 8, 0);
    }
}

TEST_F(SwRaster, TrianglesClipToTheDrawingAreaAndMarkRows) {
    gpu_vram_dirty_set_tracking(1);
    gpu_vram_dirty_clear();
    sw_set_draw_area(10, 10, 19, 19);
    sw_draw_flat_triangle(-50, -50, 100, -50, -50, 100, 1);
    EXPECT_EQ(span(9), std::make_pair(-1, -1));
    EXPECT_EQ(span(10), std::make_pair(10, 19));
    EXPECT_EQ(span(19), std::make_pair(10, 19));
    EXPECT_EQ(span(20), std::make_pair(-1, -1));
    EXPECT_EQ(gpu_vram_dirty_row_count(), 10u);
}

TEST_F(SwRaster, GouraudColours) {
    // Equal vertex colours draw a flat triangle.
    const u16 c = rgb(7, 19, 30);
    sw_draw_gouraud_triangle(0, 0, c, 40, 0, c, 0, 40, c);
    for (int y = 0; y < 40; ++y) {
        const auto [first, last] = span(y, 0, 63);
        for (int x = first; x <= last; ++x) ASSERT_EQ(px(x, y), c) << x << "," << y;
    }
    // A red ramp stays inside its channel and between its end values.
    sw_draw_gouraud_triangle(100, 0, rgb(0, 0, 0), 200, 0, rgb(31, 0, 0), 100, 60, rgb(31, 0, 0));
    int lo = 99, hi = -1;
    for (int y = 0; y < 60; ++y)
        for (int x = 100; x < 200; ++x) {
            const u16 p = px(x, y);
            ASSERT_EQ(p & ~31, 0) << x << "," << y;
            lo = std::min(lo, p & 31);
            hi = std::max(hi, p & 31);
        }
    EXPECT_EQ(lo, 0);
    EXPECT_GE(hi, 29);
}

// The floor of an attribute's affine plane through three vertices, at an integer point.
int plane_floor(const int xs[3], const int ys[3], const int a[3], int x, int y) {
    const s64 z = s64{xs[1] - xs[0]} * (ys[2] - ys[0]) - s64{xs[2] - xs[0]} * (ys[1] - ys[0]);
    const s64 n = (s64{a[1] - a[0]} * (ys[2] - ys[0]) - s64{a[2] - a[0]} * (ys[1] - ys[0])) * (x - xs[0]) +
                  (s64{a[2] - a[0]} * (xs[1] - xs[0]) - s64{a[1] - a[0]} * (xs[2] - xs[0])) * (y - ys[0]);
    const s64 num = z < 0 ? -n : n, den = z < 0 ? -z : z;
    return a[0] + static_cast<int>(num >= 0 ? num / den : -((-num + den - 1) / den));
}

// Slanted triangles take at every covered pixel the texel and colour of their affine planes at
// the pixel's integer point, including the many points where a coordinate is exactly whole.
TEST_F(SwRaster, SlantedTrianglesSampleTheirPlanesAtIntegerPoints) {
    // A 15-bit texture whose texel is its own coordinate (never 0): u in bits 0-4, v in 5-10.
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 32; ++u) vram[v * 1024 + 512 + u] = static_cast<u16>(u | v << 5 | 0x4000);
    const int page15 = 8 | kDepth15;
    struct Case {
        int xs[3], ys[3], us[3], vs[3];
    } cases[] = {
        {{30, 120, 50}, {180, 200, 235}, {0, 30, 10}, {0, 10, 60}},  // v whole at every 7th point
        {{300, 210, 280}, {60, 100, 150}, {30, 2, 17}, {3, 29, 8}},
    };
    for (const Case &c : cases) {
        for (int y = 0; y < 256; ++y) std::fill(&px(0, y), &px(400, y), u16{0});
        sw_draw_textured_triangle(c.xs[0], c.ys[0], c.us[0], c.vs[0], c.xs[1], c.ys[1], c.us[1], c.vs[1], c.xs[2],
                                  c.ys[2], c.us[2], c.vs[2], 0, 0, page15);
        int drawn = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 400; ++x) {
                const u16 p = px(x, y);
                if (!p) continue;
                ++drawn;
                ASSERT_EQ(p & 31, plane_floor(c.xs, c.ys, c.us, x, y)) << x << "," << y;
                ASSERT_EQ((p >> 5) & 63, plane_floor(c.xs, c.ys, c.vs, x, y)) << x << "," << y;
            }
        EXPECT_GT(drawn, 1000);
    }
    // Gouraud: each 5-bit channel is the floor of its plane.
    const int xs[3] = {13, 150, 60}, ys[3] = {7, 40, 170}, rs[3] = {31, 0, 9}, gs[3] = {0, 31, 20}, bs[3] = {4, 4, 31};
    sw_draw_gouraud_triangle(xs[0], ys[0], rgb(rs[0], gs[0], bs[0]), xs[1], ys[1], rgb(rs[1], gs[1], bs[1]), xs[2],
                             ys[2], rgb(rs[2], gs[2], bs[2]));
    int drawn = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            if (classify({xs[0], ys[0]}, {xs[1], ys[1]}, {xs[2], ys[2]}, {x, y}) < 1) continue;
            ++drawn;
            const u16 p = px(x, y);
            ASSERT_EQ(p, rgb(plane_floor(xs, ys, rs, x, y), plane_floor(xs, ys, gs, x, y), plane_floor(xs, ys, bs, x, y)))
                << x << "," << y;
        }
    EXPECT_GT(drawn, 5000);
}

// The largest triangle the GPU draws, steep in u and v, still takes its planes' exact floors
// at every pixel: at scale 1 and on the scale-2 surface, where its planes are the largest.
TEST_F(SwRaster, TheLargestTrianglesSampleTheirPlanesExactly) {
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 32; ++u) vram[(256 + v) * 1024 + 960 + u] = static_cast<u16>(u | v << 5 | 0x4000);
    const int page = 15 | 0x10 | kDepth15;
    const int xs[3] = {0, 1023, 301}, ys[3] = {0, 211, 511}, us[3] = {0, 31, 12}, vs[3] = {63, 5, 0};
    sw_renderer_set_scale(2);
    sw_renderer_init(vram);
    sw_set_draw_area(0, 0, 959, 511);  // the texture stays outside
    sw_draw_textured_triangle(xs[0], ys[0], us[0], vs[0], xs[1], ys[1], us[1], vs[1], xs[2], ys[2], us[2], vs[2], 0, 0,
                              page);
    ASSERT_NE(g_hr, nullptr);
    const int sx[3] = {2 * xs[0], 2 * xs[1], 2 * xs[2]}, sy[3] = {2 * ys[0], 2 * ys[1], 2 * ys[2]};
    long drawn = 0, drawn_hr = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 960; ++x) {
            const u16 p = px(x, y);
            if (!p) continue;
            ++drawn;
            ASSERT_EQ(p & 31, plane_floor(xs, ys, us, x, y)) << x << "," << y;
            ASSERT_EQ((p >> 5) & 63, plane_floor(xs, ys, vs, x, y)) << x << "," << y;
        }
    for (int y = 0; y < 1024; ++y)
        for (int x = 0; x < 1920; ++x) {
            const u16 p = hr(x, y);
            if (!p) continue;
            ++drawn_hr;
            ASSERT_EQ(p & 31, plane_floor(sx, sy, us, x, y)) << "scaled " << x << "," << y;
            ASSERT_EQ((p >> 5) & 63, plane_floor(sx, sy, vs, x, y)) << "scaled " << x << "," << y;
        }
    EXPECT_GT(drawn, 200000);
    EXPECT_GT(drawn_hr, 4 * 200000);
}

// A triangle drawing over its own CLUT or texture page reads, pixel after pixel, what it has
// just drawn, as the console does. The same draw with the check-mask switch on (over a
// background without bit 15, the same result by the general write) is the reference.
TEST_F(SwRaster, TrianglesDrawingOverTheirOwnTextureReadWhatTheyDrew) {
    // Two triangles covering rows 8-12, x 0-190, texel (u, v) = pixel (x + du, y + dv), with
    // the CLUT on row 10 at x 64.
    auto draw = [](int page, int du, int dv, bool check) {
        sw_set_mask_bits(0, check);
        sw_draw_textured_triangle(0, 8, du, 8 + dv, 190, 8, 190 + du, 8 + dv, 0, 13, du, 13 + dv, 64, 10, page);
        sw_draw_textured_triangle(190, 8, 190 + du, 8 + dv, 0, 13, du, 13 + dv, 190, 13, 190 + du, 13 + dv, 64, 10,
                                  page);
        sw_set_mask_bits(0, 0);
        return std::vector<u16>(std::begin(vram), std::begin(vram) + 16 * 1024);
    };

    // 4-bit, page 4 (x 256 on, clear of the draw): every texel index 1 but the one drawn at x 65
    // on row 10 (index 2); CLUT entry 1 is 0x0421, entry 2 is 0x7C00. The first triangle's row
    // 10 reads entry 1 as the 0x7C00 drawn over it from x 65 on, and so do its later rows.
    std::vector<u16> drawn[2];
    for (int check = 0; check < 2; ++check) {
        std::fill(std::begin(vram), std::end(vram), u16{0});
        for (int v = 0; v < 32; ++v)
            for (int w = 0; w < 64; ++w) vram[v * 1024 + 256 + w] = 0x1111;
        vram[10 * 1024 + 256 + 65 / 4] = static_cast<u16>((0x1111 & ~(0xF << 4)) | (2 << 4));
        vram[10 * 1024 + 64 + 1] = 0x0421;
        vram[10 * 1024 + 64 + 2] = 0x7C00;
        drawn[check] = draw(4, 0, 0, check);
    }
    EXPECT_EQ(drawn[0], drawn[1]) << "4-bit, over its CLUT";
    EXPECT_EQ(drawn[0][10 * 1024 + 60], 0x0421);
    EXPECT_EQ(drawn[0][10 * 1024 + 65], 0x7C00);
    EXPECT_EQ(drawn[0][10 * 1024 + 100], 0x7C00);
    EXPECT_EQ(drawn[0][11 * 1024 + 30], 0x7C00);

    // Page 0 at every depth, drawn over with its CLUT, mixed texels read from the row being
    // drawn where it is already drawn: u three texels ahead at 4 and 8 bits (whose packed
    // words lie behind), three behind at 15 bits.
    for (int depth = 0; depth < 3; ++depth) {
        for (int check = 0; check < 2; ++check) {
            std::fill(std::begin(vram), std::end(vram), u16{0});
            for (int v = 0; v < 32; ++v)
                for (int w = 0; w < 512; ++w) vram[v * 1024 + w] = static_cast<u16>((w * 0x0123 + v * 0x0457) & 0x7FFF);
            drawn[check] = draw(depth << 7, depth == 2 ? -3 : 3, 0, check);
        }
        EXPECT_EQ(drawn[0], drawn[1]) << "depth " << depth << ", over its page and CLUT";
    }
}

// Gouraud-textured modulation uses the full 8-bit colour: texel 20 by colour 0x4F gives
// (20 * 79) >> 7 = 12 (5-bit channels would give 11); texel 1 by 255 gives 1.
TEST_F(SwRaster, ShadedTexturedModulationKeepsEightBits) {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) vram[v * 1024 + u] = u < 8 ? rgb(20, 20, 20) : rgb(1, 1, 1);
    sw_draw_shaded_textured_triangle(100, 100, 0, 0, 0x4F4F4F, 132, 100, 16, 0, 0x4F4F4F, 100, 132, 0, 16, 0x4F4F4F,
                                     0, 0, kDepth15, 0);
    EXPECT_EQ(px(102, 102), rgb(12, 12, 12));
    sw_draw_shaded_textured_triangle(200, 100, 0, 0, 0xFFFFFF, 232, 100, 16, 0, 0xFFFFFF, 200, 132, 0, 16, 0xFFFFFF,
                                     0, 0, kDepth15, 0);
    EXPECT_EQ(px(202, 102), rgb(31, 31, 31));  // 20 * 255 >> 7 = 39, held at 31
    EXPECT_EQ(px(220, 102), rgb(1, 1, 1));
}

// A 15-bit texture whose left 8 texel columns are red and right 8 are blue, 16 rows.
void two_tone_texture() {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u) vram[v * 1024 + u] = u < 8 ? rgb(31, 0, 0) : rgb(0, 0, 31);
}

TEST_F(SwRaster, TexturedQuadMapsTheTexture) {
    two_tone_texture();
    // A 32 x 32 quad showing the 16 x 16 texture: texel u covers pixels 2u, 2u + 1. The
    // probed pixels lie away from the colour boundary, so filtering does not change them.
    for (int filter = 0; filter < 2; ++filter) {
        sw_set_texture_filter(filter);
        sw_fill_rect(100, 100, 32, 32, 0);
        sw_draw_textured_triangle(100, 100, 0, 0, 132, 100, 16, 0, 100, 132, 0, 16, 0, 0, kDepth15);
        sw_draw_textured_triangle(132, 100, 16, 0, 100, 132, 0, 16, 132, 132, 16, 16, 0, 0, kDepth15);
        for (int y = 101; y < 131; ++y) {
            EXPECT_EQ(px(101, y), rgb(31, 0, 0)) << y << " filter " << filter;
            EXPECT_EQ(px(113, y), rgb(31, 0, 0)) << y << " filter " << filter;
            EXPECT_EQ(px(119, y), rgb(0, 0, 31)) << y << " filter " << filter;
            EXPECT_EQ(px(130, y), rgb(0, 0, 31)) << y << " filter " << filter;
        }
    }
    sw_set_texture_filter(0);
    // Gouraud-textured: colour24 128 is neutral, 64 halves.
    sw_draw_shaded_textured_triangle(200, 100, 0, 0, 0x404040, 232, 100, 16, 0, 0x404040, 200, 132, 0, 16, 0x404040,
                                     0, 0, kDepth15, 0);
    EXPECT_EQ(px(202, 102), rgb(15, 0, 0));
    sw_draw_shaded_textured_triangle(300, 100, 0, 0, 0x404040, 332, 100, 16, 0, 0x404040, 300, 132, 0, 16, 0x404040,
                                     0, 0, kDepth15, 1);
    EXPECT_EQ(px(302, 102), rgb(31, 0, 0));  // raw
}

// Every depth and modulation of plain textured triangles, pixel by pixel against the texel
// rules: a 16 x 16 quad mapped texel for texel over a page of mixed texels (transparent 0,
// bit 15 set, channels near 31), through CLUTs at (32, 480) for 4 and 8 bits. Neutral
// modulation (128 on every channel) must give the texel's own colour, as raw does; colours
// whose low three bits are set take part in the 8-bit modulation.
TEST_F(SwRaster, TexturedTrianglesFollowTheTexelRulesAtEveryDepthAndModulation) {
    std::mt19937 rng(7);
    for (int v = 0; v < 16; ++v)
        for (int x = 0; x < 16; ++x) vram[v * 1024 + x] = static_cast<u16>(rng());
    vram[0] = 0;  // a transparent 15-bit texel and 4-bit index 0
    for (int i = 0; i < 256; ++i) vram[480 * 1024 + 32 + i] = i % 5 == 0 ? 0 : static_cast<u16>(rng());
    auto texel = [](int depth, int u, int v) -> u16 {
        const u16 *row = &vram[v * 1024];
        if (depth == 2) return row[u];
        const int index = depth == 1 ? (row[u / 2] >> (8 * (u & 1))) & 255 : (row[u / 4] >> (4 * (u & 3))) & 15;
        return vram[480 * 1024 + 32 + index];
    };
    struct Mod {
        int r, g, b, raw;
    };
    const Mod mods[] = {{128, 128, 128, 0}, {0, 0, 0, 1},     {128, 64, 128, 0},     {64, 128, 255, 0},
                        {200, 8, 136, 0},   {132, 129, 133, 0}, {0x1F, 0x4F, 0x87, 0}};
    for (int depth = 0; depth < 3; ++depth) {
        for (const Mod &m : mods) {
            std::fill(std::begin(vram) + 100 * 1024, std::begin(vram) + 120 * 1024, u16{0});
            sw_set_color_modulation(m.r, m.g, m.b, m.raw);
            const int page = depth << 7;
            sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 32, 480, page);
            sw_draw_textured_triangle(116, 100, 16, 0, 100, 116, 0, 16, 116, 116, 16, 16, 32, 480, page);
            for (int y = 100; y < 116; ++y)
                for (int x = 100; x < 116; ++x) {
                    const u16 t = texel(depth, x - 100, y - 100);
                    u16 want = 0;
                    if (t != 0) {
                        auto ch = [&](int shift, int mod) { return std::min(31, (((t >> shift) & 31) * mod) >> 7); };
                        const u16 c = m.raw ? static_cast<u16>(t & 0x7FFF) : rgb(ch(0, m.r), ch(5, m.g), ch(10, m.b));
                        want = static_cast<u16>(c | (t & 0x8000));
                    }
                    ASSERT_EQ(px(x, y), want) << "depth " << depth << " mod " << m.r << "," << m.g << "," << m.b
                                              << " raw " << m.raw << " at " << x << "," << y;
                }
        }
    }
    sw_set_color_modulation(128, 128, 128, 0);
}

// One modulation rule on every textured path: texel (21, 20, 30) by colour (0x1F, 0x4F, 0x47)
// is (21 * 31 >> 7, 20 * 79 >> 7, 30 * 71 >> 7) = (5, 12, 16). A colour cut to 5 bits first
// would give (3, 11, 15). Each row draws a 16 x 16 area of that texel from page 0 at (100, 100)
// and reads the pixel at (104, 104) of the surface the path draws into.
TEST_F(SwRaster, ModulationIsTheEightBitRuleOnEveryTexturedPath) {
    constexpr u32 kColour = 0x474F1F;
    constexpr int kR = 0x1F, kG = 0x4F, kB = 0x47;
    auto flat = [] { sw_set_color_modulation(kR, kG, kB, 0); };
    auto quad = [] {
        sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, kDepth15);
        sw_draw_textured_triangle(116, 100, 16, 0, 100, 116, 0, 16, 116, 116, 16, 16, 0, 0, kDepth15);
    };
    auto sprite = [] { sw_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, kDepth15); };
    enum Surface { k1x, kScaled, kWide };
    struct Row {
        const char *path;
        std::function<void()> draw;
        Surface surface;
    };
    const Row rows[] = {
        {"flat triangle", [&] { flat(); quad(); }, k1x},
        {"flat triangle, check-mask write", [&] { flat(); sw_set_mask_bits(0, 1); quad(); }, k1x},
        {"flat triangle, semi-transparent texel", [&] { flat(); sw_set_semi_transparency(1, 1); quad(); }, k1x},
        {"flat triangle, perspective weights",
         [&] {
             flat();
             sw_set_perspective_triangle(1, 1, 2, 1);
             sw_draw_textured_triangle(100, 100, 0, 0, 116, 100, 16, 0, 100, 116, 0, 16, 0, 0, kDepth15);
         },
         k1x},
        {"flat triangle, filtered", [&] { flat(); sw_set_texture_filter(1); quad(); }, k1x},
        {"Gouraud-textured triangle",
         [&] {
             sw_draw_shaded_textured_triangle(100, 100, 0, 0, kColour, 116, 100, 16, 0, kColour, 100, 116, 0, 16,
                                              kColour, 0, 0, kDepth15, 0);
         },
         k1x},
        {"sprite", [&] { flat(); sprite(); }, k1x},
        {"sprite, filtered", [&] { flat(); sw_set_texture_filter(1); sprite(); }, k1x},
        {"scaled sprite", [&] { flat(); sw_draw_textured_rect_scaled(100, 100, 16, 16, 0, 0, 8, 8, 0, 0, kDepth15); }, k1x},
        {"flat triangle, scaled surface", [&] { sw_renderer_set_scale(2); flat(); quad(); }, kScaled},
        {"sprite, scaled surface", [&] { sw_renderer_set_scale(2); flat(); sprite(); }, kScaled},
        {"flat triangle, wide surface",
         [&] {
             sw_wide_configure(480, 80);
             sw_wide_set_target(0);
             flat();
             quad();
         },
         kWide},
        {"sprite, wide surface",
         [&] {
             sw_wide_configure(480, 80);
             sw_wide_set_target(0);
             flat();
             sprite();
         },
         kWide},
        {"wide tile",
         [&] {
             sw_wide_configure(480, 80);
             sw_wide_set_target(0);
             sw_wide_emit_tile(0, 100, 100, 0, 0, 0, 0, kDepth15, kColour, 0, 0, 0);
         },
         kWide},
    };
    for (const Row &row : rows) {
        reset();
        for (int v = 0; v < 16; ++v)
            for (int u = 0; u < 16; ++u) px(u, v) = rgb(21, 20, 30) | 0x8000;
        row.draw();
        u16 got = 0;
        switch (row.surface) {
        case k1x: got = px(104, 104); break;
        case kScaled: got = hr(208, 208); break;
        case kWide: got = wide(g_wide_cur, 104 + 80, 104); break;
        }
        EXPECT_EQ(got & 0x7FFF, rgb(5, 12, 16)) << row.path;
    }
}

TEST_F(SwRaster, CollinearTexturedTriangleDrawsNothingAndEndsTheOneShots) {
    vram[0] = rgb(31, 31, 31);
    for (int s : {1, 2}) {
        sw_renderer_set_scale(s);
        sw_set_precise_triangle(1, 0, 0, 4 << 16, 4 << 16, 8 << 16, 9 << 16);
        sw_set_perspective_triangle(1, 1, 2, 3);
        ASSERT_EQ(g_precise_valid, 1);
        ASSERT_EQ(g_perspective_valid, 1);
        sw_draw_textured_triangle(10, 10, 0, 0, 14, 14, 0, 0, 18, 18, 0, 0, 0, 0, kDepth15);
        EXPECT_EQ(g_precise_valid, 0);
        EXPECT_EQ(g_perspective_valid, 0);
        for (int y = 10; y < 20; ++y) EXPECT_EQ(span(y, 8, 30), std::make_pair(-1, -1));
        if (s == 2) {
            for (int y = 20; y < 40; ++y)
                for (int x = 16; x < 60; ++x) ASSERT_EQ(hr(x, y), 0);
        }
    }
}

TEST_F(SwRaster, PreciseVerticesMoveOnlyTheScaledAndWidePasses) {
    std::vector<u16> plain_1x;
    u16 hr_at[2], wide_at[2];
    for (int precise = 0; precise < 2; ++precise) {
        std::fill(std::begin(vram), std::end(vram), u16{0});
        sw_renderer_set_scale(2);
        sw_wide_configure(400, 40);
        const u16 *surf = sw_wide_set_target(0);
        ASSERT_NE(surf, nullptr);
        // Half a pixel to the right: 10.5 becomes 21 at scale 2.
        sw_set_precise_triangle(precise, 21 << 15, 10 << 16, 61 << 15, 10 << 16, 21 << 15, 30 << 16);
        sw_draw_flat_triangle(10, 10, 30, 10, 10, 30, 5);
        EXPECT_EQ(g_precise_valid, 0);
        std::vector<u16> image(vram, vram + 1024 * 64);
        if (precise) EXPECT_EQ(image, plain_1x);
        else plain_1x = image;
        hr_at[precise] = hr(20, 25);
        wide_at[precise] = wide(surf, 20 + 2 * 40, 25);
        EXPECT_EQ(hr(22, 25), 5);
        EXPECT_EQ(wide(surf, 22 + 80, 25), 5);
    }
    EXPECT_EQ(hr_at[0], 5);
    EXPECT_EQ(hr_at[1], 0);
    EXPECT_EQ(wide_at[0], 5);
    EXPECT_EQ(wide_at[1], 0);
}

TEST_F(SwRaster, PerspectiveWeights) {
    // Texel u has red u (u < 32), so the drawn red shows which u was sampled.
    for (int u = 0; u < 32; ++u) vram[u] = rgb(u, 0, 0) | 0x8000;
    auto draw = [] {
        std::fill(vram + 100 * 1024, vram + 101 * 1024, u16{0});
        sw_draw_textured_triangle(100, 100, 0, 0, 164, 100, 31, 0, 100, 101, 0, 0, 0, 0, kDepth15);
        return std::vector<u16>(vram + 100 * 1024 + 100, vram + 100 * 1024 + 164);
    };
    const std::vector<u16> affine = draw();
    ASSERT_EQ(affine[32] & 31, 15);
    struct Case {
        const char *name;
        int faithful;
        float q[3];
        bool is_affine;
    } cases[] = {
        {"weights", 0, {1, 4, 1}, false},
        {"faithful", 1, {1, 4, 1}, true},
        {"q too small", 0, {1e-13f, 1e-13f, 1e-13f}, true},
        {"a weight of 0", 0, {1, 4, 0}, true},
    };
    for (const Case &c : cases) {
        sw_set_faithful_authority(c.faithful);
        const int before = sw_perspective_triangle_count();
        sw_set_perspective_triangle(1, c.q[0], c.q[1], c.q[2]);
        EXPECT_EQ(sw_perspective_triangle_count() - before, c.q[2] > 0 ? 1 : 0) << c.name;
        const std::vector<u16> got = draw();
        EXPECT_EQ(got == affine, c.is_affine) << c.name;
        if (!c.is_affine) {
            EXPECT_GT(got[32] & 31, 15) << c.name;  // u grows faster towards the heavier weight
        }
    }
    // The count goes on past 2^31 settings (hours of play with texture correction) without
    // overflowing.
    sw_set_faithful_authority(0);
    g_perspective_triangles = 0x7FFFFFFF;
    sw_set_perspective_triangle(1, 1, 1, 1);
    EXPECT_EQ(static_cast<u32>(sw_perspective_triangle_count()), 0x80000000u);
    sw_set_perspective_triangle(0, 0, 0, 0);
}

// Perspective weights correct the texture coordinates only: a Gouraud-textured triangle's
// shading is its colour planes at each pixel's integer point, with or without weights. Over
// one uniform texel the weighted draw must equal the unweighted one, at 1x and scaled.
TEST_F(SwRaster, PerspectiveWeightsLeaveTheShadingAsItIs) {
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) vram[(256 + v) * 1024 + 960 + u] = rgb(31, 31, 31);
    const int page = 15 | 0x10 | kDepth15;
    sw_renderer_set_scale(2);
    sw_renderer_init(vram);
    sw_set_draw_area(0, 0, 959, 511);
    ASSERT_NE(g_hr, nullptr);
    auto draw = [&](bool weighted) {
        std::fill(vram, vram + 256 * 1024, u16{0});
        std::fill(g_hr, g_hr + static_cast<size_t>(g_hr_w) * 512, u16{0});
        if (weighted) sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
        sw_draw_shaded_textured_triangle(13, 7, 0, 0, 0x10F0FF, 250, 60, 63, 10, 0x7F0033, 90, 230, 20, 63,
                                         0x2040C8, 0, 0, page, 0);
        std::vector<u16> out(vram, vram + 256 * 1024);
        out.insert(out.end(), g_hr, g_hr + static_cast<size_t>(g_hr_w) * 512);
        return out;
    };
    const std::vector<u16> plain = draw(false);
    const std::vector<u16> weighted = draw(true);
    ASSERT_GT(std::count_if(plain.begin(), plain.end(), [](u16 p) { return p != 0; }), 5 * 15000);
    size_t differ = 0;
    for (size_t i = 0; i < plain.size(); ++i) differ += plain[i] != weighted[i];
    EXPECT_EQ(differ, 0u);
}

}  // namespace
