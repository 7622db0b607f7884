// GL against the software rasteriser: the same GP0 command streams through the GPU core with
// the software table and with GL_BACKEND, comparing the 1x VRAM images after a sync. Exact
// classes must match bit for bit; shaded and modulated classes may differ by one 5-bit step
// per channel (GL rounds where the console truncates); slanted triangle edges may differ in
// coverage on at most 0.5 % of the drawn pixels.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/hires/hiw.h"
#include "gl/readback/gl_readback.h"
#include "platform/env.h"
#include "present/presentation.h"

namespace {

using gltest::GlTest;
using Words = std::vector<u32>;

// GP0 word helpers.
u32 xy(int x, int y) { return static_cast<u32>(x & 0xFFFF) | static_cast<u32>(y & 0xFFFF) << 16; }
u32 hw(int w, int h) { return xy(w, h); }
u32 rgb(int r, int g, int b) { return static_cast<u32>(r | g << 8 | b << 16); }
u32 clut_uv(int u, int v, int cx, int cy) { return static_cast<u32>(u | v << 8) | static_cast<u32>(cx / 16 | cy << 6) << 16; }
u32 page_uv(int u, int v, u32 page) { return static_cast<u32>(u | v << 8) | page << 16; }
u32 uv(int u, int v) { return static_cast<u32>(u | v << 8); }
// Page attribute: x in 64-pixel units, y 0/1, semi mode, depth 0 4-bit 1 8-bit 2 15-bit.
u32 page(int px, int py, int semi, int depth) { return static_cast<u32>(px | py << 4 | semi << 5 | depth << 7); }
u32 draw_mode(u32 pg, bool dither = false) { return 0xE1000000u | pg | (dither ? 0x200u : 0u); }
u32 mask_bits(int set, int check) { return 0xE6000000u | static_cast<u32>(set | check << 1); }
u32 window(int mx, int my, int ox, int oy) { return 0xE2000000u | static_cast<u32>(mx | my << 5 | ox << 10 | oy << 15); }

void append(Words &w, std::initializer_list<u32> more) { w.insert(w.end(), more); }

// A CPU-to-VRAM upload of pseudo-random pixels (some zero, some with the mask bit).
void upload(Words &w, int x, int y, int width, int height, u32 seed, u16 or_bits = 0, u16 and_bits = 0xFFFF) {
    append(w, {0xA0000000u, xy(x, y), hw(width, height)});
    const int n = width * height;
    std::vector<u16> px(static_cast<size_t>(n + 1), 0);
    for (int i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        u16 p = static_cast<u16>(seed >> 16);
        if ((seed >> 8) % 11 == 0) p = 0;
        px[static_cast<size_t>(i)] = static_cast<u16>((p & and_bits) | (p ? or_bits : 0));
    }
    for (int i = 0; i < n; i += 2) w.push_back(px[static_cast<size_t>(i)] | static_cast<u32>(px[static_cast<size_t>(i + 1)]) << 16);
}

// The common scene: a background with mask bits, 4-, 8- and 15-bit texture pages and CLUTs.
Words scene() {
    Words w;
    append(w, {0xE3000000u, 0xE4000000u | (511u << 10 | 1023u), 0xE5000000u});
    upload(w, 0, 0, 320, 240, 7);
    upload(w, 512, 0, 64, 256, 11);         // 4-bit page 8
    upload(w, 640, 0, 128, 256, 13);        // 8-bit page 10
    upload(w, 768, 256, 256, 256, 17);      // 15-bit page (12, 1)
    upload(w, 0, 480, 16, 1, 19);           // 4-bit CLUT
    upload(w, 0, 481, 256, 1, 23);          // 8-bit CLUT
    return w;
}

struct Fixture {
    const char *name;
    std::function<void(Words &)> build;
    int tolerance;     // largest 5-bit error allowed
    double coverage;   // share of differing pixels allowed (of the pixels either run changed)
};

void tri(Words &w, u32 cmd, int x0, int y0, int x1, int y1, int x2, int y2) {
    append(w, {cmd, xy(x0, y0), xy(x1, y1), xy(x2, y2)});
}

void textured_quad(Words &w, u32 cmd, int x, int y, int size, u32 pg, int u, int v, int cx, int cy) {
    append(w, {cmd, xy(x, y), clut_uv(u, v, cx, cy), xy(x + size, y), page_uv(u + size, v, pg), xy(x, y + size),
               uv(u, v + size), xy(x + size, y + size), uv(u + size, v + size)});
}

const Fixture kFixtures[] = {
    {"fills with wrap", [](Words &w) {
         append(w, {0x02000000u | rgb(255, 128, 8), xy(16, 16), hw(64, 32)});
         append(w, {0x02000000u | rgb(8, 200, 100), xy(1008, 500), hw(32, 20)});
     }, 0, 0.0},
    {"copies with wrap", [](Words &w) {
         append(w, {0x80000000u, xy(10, 10), xy(400, 300), hw(100, 60)});
         append(w, {0x80000000u, xy(0, 0), xy(1000, 490), hw(60, 40)});
         append(w, {0x80000000u, xy(1000, 200), xy(200, 400), hw(50, 30)});
     }, 0, 0.0},
    {"copies with check and set mask", [](Words &w) {
         append(w, {mask_bits(0, 1), 0x80000000u, xy(20, 20), xy(100, 120), hw(80, 80)});
         append(w, {mask_bits(1, 0), 0x80000000u, xy(200, 20), xy(240, 140), hw(60, 50)});
     }, 0, 0.0},
    {"CPU uploads", [](Words &w) {
         upload(w, 1000, 300, 48, 10, 99);
         upload(w, 333, 77, 7, 5, 98);
     }, 0, 0.0},
    {"flat rectangles opaque and semi", [](Words &w) {
         append(w, {0x60000000u | rgb(200, 40, 90), xy(5, 5), hw(40, 30)});
         for (int m = 0; m < 4; ++m)
             append(w, {draw_mode(page(0, 0, m, 0)), 0x62000000u | rgb(120, 250, 33), xy(50 + m * 60, 40), hw(50, 50)});
         append(w, {0x78000000u | rgb(16, 16, 255), xy(290, 200)});
     }, 0, 0.0},
    {"axis-aligned flat quads", [](Words &w) {
         append(w, {0x28000000u | rgb(90, 90, 200), xy(20, 100), xy(80, 100), xy(20, 150), xy(80, 150)});
         for (int m = 0; m < 4; ++m)
             append(w, {draw_mode(page(0, 0, m, 0)), 0x2A000000u | rgb(250, 10, 128), xy(100 + m * 50, 160),
                        xy(140 + m * 50, 160), xy(100 + m * 50, 200), xy(140 + m * 50, 200)});
     }, 0, 0.0},
    {"raw sprites on 4, 8 and 15-bit pages", [](Words &w) {
         append(w, {draw_mode(page(8, 0, 0, 0)), 0x65000000u, xy(10, 10), clut_uv(3, 5, 0, 480), hw(40, 33)});
         append(w, {draw_mode(page(10, 0, 0, 1)), 0x65000000u, xy(60, 10), clut_uv(7, 9, 0, 481), hw(48, 40)});
         append(w, {draw_mode(page(12, 1, 0, 2)), 0x65000000u, xy(120, 10), clut_uv(1, 2, 0, 0), hw(64, 64)});
         append(w, {draw_mode(page(8, 0, 0, 0)), 0x7D000000u, xy(200, 10), clut_uv(16, 16, 0, 480)});
     }, 0, 0.0},
    {"raw sprites semi and windowed", [](Words &w) {
         for (int m = 0; m < 4; ++m)
             append(w, {draw_mode(page(10, 0, m, 1)), 0x67000000u, xy(10 + m * 50, 100), clut_uv(4, 4, 0, 481), hw(40, 40)});
         append(w, {window(0x1C, 0x1E, 1, 2), draw_mode(page(8, 0, 0, 0)), 0x65000000u, xy(220, 150),
                    clut_uv(0, 0, 0, 480), hw(60, 60)});
         append(w, {window(0, 0, 0, 0)});
     }, 0, 0.0},
    {"raw textured axis-aligned quads", [](Words &w) {
         textured_quad(w, 0x2D000000u, 20, 150, 32, page(8, 0, 0, 0), 2, 3, 0, 480);
         textured_quad(w, 0x2F000000u, 70, 150, 32, page(10, 0, 1, 1), 5, 5, 0, 481);
     }, 0, 0.0},
    {"mask set and check", [](Words &w) {
         append(w, {mask_bits(1, 0), 0x60000000u | rgb(255, 0, 0), xy(10, 10), hw(30, 30)});
         append(w, {mask_bits(0, 1), 0x60000000u | rgb(0, 255, 0), xy(20, 20), hw(40, 40)});
         append(w, {draw_mode(page(12, 1, 0, 2)), mask_bits(1, 1), 0x65000000u, xy(50, 50), clut_uv(0, 0, 0, 0), hw(64, 64)});
         append(w, {mask_bits(0, 1), draw_mode(page(8, 0, 0, 0)), 0x65000000u, xy(80, 80), clut_uv(0, 0, 0, 480), hw(50, 50)});
         append(w, {mask_bits(0, 0)});
     }, 0, 0.0},
    // Both sides take colours from the triangle's planes: software floors the 5-bit value at
    // the integer point, GL rounds its 8-bit value there, so they are at most one step apart
    // (also with GL's dither, which software lacks).
    {"Gouraud triangles", [](Words &w) {
         append(w, {0x38000000u | rgb(255, 0, 0), xy(10, 10), rgb(0, 255, 0), xy(110, 10), rgb(0, 0, 255), xy(10, 90),
                    rgb(255, 255, 255), xy(110, 90)});
     }, 1, 0.0},
    {"modulated textured sprites", [](Words &w) {
         append(w, {draw_mode(page(8, 0, 0, 0)), 0x64000000u | rgb(200, 100, 50), xy(10, 10), clut_uv(0, 0, 0, 480), hw(40, 40)});
         append(w, {draw_mode(page(10, 0, 0, 1)), 0x64000000u | rgb(255, 255, 255), xy(60, 10), clut_uv(0, 0, 0, 481), hw(40, 40)});
     }, 1, 0.0},
    {"dithered Gouraud", [](Words &w) {
         append(w, {draw_mode(page(0, 0, 0, 0), true), 0x38000000u | rgb(250, 3, 77), xy(10, 100), rgb(4, 180, 30),
                    xy(90, 100), rgb(60, 60, 255), xy(10, 180), rgb(128, 7, 200), xy(90, 180)});
     }, 1, 0.0},
    {"slanted flat triangles", [](Words &w) {
         tri(w, 0x20000000u | rgb(10, 220, 130), 13, 7, 150, 40, 60, 170);
         tri(w, 0x22000000u | rgb(200, 30, 130), 160, 20, 300, 90, 180, 200);
     }, 0, 0.005},
    // Texel choice: both sides floor the texel coordinates' planes at the integer point, also
    // where v is exactly whole there (every seventh point of this triangle, v falling to the
    // right), which GL's sample point, just right of the integer point, would otherwise miss.
    {"slanted textured triangle", [](Words &w) {
         append(w, {0x25000000u, xy(30, 180), clut_uv(0, 0, 0, 480), xy(120, 200), page_uv(60, 10, page(8, 0, 0, 0)),
                    xy(50, 235), uv(20, 60)});
     }, 0, 0.005},
    {"shaded textured quad (a slanted inner edge)", [](Words &w) {
         append(w, {0x3C000000u | rgb(255, 128, 64), xy(60, 10), clut_uv(0, 0, 0, 481), rgb(64, 128, 255), xy(124, 10),
                    page_uv(64, 0, page(10, 0, 0, 1)), rgb(128, 128, 128), xy(60, 74), uv(0, 64), rgb(255, 255, 255),
                    xy(124, 74), uv(64, 64)});
     }, 1, 0.005},
};

// Runs a fixture on the table of kind (0 software, 1 GL) from a cleared VRAM; the 1x image.
std::vector<u16> run(const Words &words, int kind) {
    gpu_reset_state(1);
    if (kind == 1) {
        gl_renderer_restage_vram_after_savestate();
        gr_set_backend(1);
        gpu_reset_state(0);
    }
    for (u32 word : words) gpu_write_gp0(word);
    if (kind == 1) gl_renderer_sync_cpu();
    std::vector<u16> out(vram, vram + 1024 * 512);
    gr_set_backend(0);
    return out;
}

struct Diff {
    int pixels = 0, changed = 0, max_error = 0;
    int outliers = 0;  // pixels beyond the class's tolerance
};

Diff compare(const std::vector<u16> &sw, const std::vector<u16> &gl, const std::vector<u16> &before, int tolerance) {
    Diff d;
    for (size_t i = 0; i < sw.size(); ++i) {
        d.changed += sw[i] != before[i] || gl[i] != before[i];
        if (sw[i] == gl[i]) continue;
        ++d.pixels;
        int e = (sw[i] ^ gl[i]) & 0x8000 ? 31 : 0;
        for (int sh = 0; sh < 15; sh += 5) e = std::max(e, std::abs(((sw[i] >> sh) & 31) - ((gl[i] >> sh) & 31)));
        if (e > d.max_error && std::getenv("PROOF_DEBUG"))
            std::printf("  worst at %zu,%zu sw %04x gl %04x\n", i % 1024, i / 1024, sw[i], gl[i]);
        d.max_error = std::max(d.max_error, e);
        d.outliers += e > tolerance;
    }
    return d;
}

class Proof : public GlTest, public ::testing::WithParamInterface<int> {};

TEST_P(Proof, GlLeavesTheSoftwareImage) {
    ASSERT_EQ(init(GetParam()), 1);
    const Words base = scene();
    const std::vector<u16> before = run(base, 0);
    for (const Fixture &f : kFixtures) {
        SCOPED_TRACE(f.name);
        Words words = base;
        f.build(words);
        const std::vector<u16> sw = run(words, 0);
        const std::vector<u16> gl = run(words, 1);
        const Diff d = compare(sw, gl, before, f.tolerance);
        if (std::getenv("PROOF_DEBUG"))
            for (size_t i = 0, shown = 0; i < sw.size() && shown < 4; ++i)
                if (sw[i] != gl[i]) {
                    std::printf("  at %zu,%zu sw %04x gl %04x before %04x\n", i % 1024, i / 1024, sw[i], gl[i], before[i]);
                    ++shown;
                }
        std::printf("[proof %dx] %-40s differing %6d of %6d changed, largest 5-bit error %2d, beyond %d: %d\n",
                    GetParam(), f.name, d.pixels, d.changed, d.max_error, f.tolerance, d.outliers);
        EXPECT_GT(d.changed, 0);
        EXPECT_LE(d.outliers, static_cast<int>(d.changed * f.coverage));
    }
}

// A texel's bit 15 is written with the pixel by both renderers, as the console does; a later
// mask-checked draw then leaves exactly those pixels alone.
TEST_P(Proof, TexelBitFifteenReachesVramInBothRenderers) {
    ASSERT_EQ(init(GetParam()), 1);
    Words w;
    append(w, {0xE3000000u, 0xE4000000u | (511u << 10 | 1023u), 0xE5000000u});
    // A 15-bit texture: the left half with bit 15, the right half without (no zero texels).
    append(w, {0xA0000000u, xy(768, 256), hw(16, 16)});
    for (int i = 0; i < 16 * 16; i += 2) {
        const u32 bit = (i % 16) < 8 ? 0x8000u : 0u;
        const u32 p = 0x1234u | bit;
        w.push_back(p | p << 16);
    }
    append(w, {draw_mode(page(12, 1, 0, 2)), 0x65000000u, xy(40, 40), uv(0, 0), hw(16, 16)});
    const Words first = w;
    append(w, {mask_bits(0, 1), 0x60000000u | rgb(0, 0, 255), xy(40, 40), hw(16, 16), mask_bits(0, 0)});
    for (int kind : {0, 1}) {
        SCOPED_TRACE(kind ? "OpenGL" : "software");
        const std::vector<u16> drawn = run(first, kind);
        EXPECT_EQ(drawn[40 * 1024 + 41], 0x9234u) << "a texel with bit 15";
        EXPECT_EQ(drawn[40 * 1024 + 52], 0x1234u) << "a texel without";
        const std::vector<u16> checked = run(w, kind);
        EXPECT_EQ(checked[45 * 1024 + 43], 0x9234u) << "kept by the mask check";
        EXPECT_EQ(checked[45 * 1024 + 50] & 0x7FFFu, 0x7C00u) << "painted over";
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, Proof, ::testing::Values(1, 4));

// The displayed 320 x 240 at the output scale after a fixture, with a present made before the
// fixture draws (in window mode it places the tile the fixture then draws into).
std::vector<u32> run_display(const Words &words) {
    gpu_reset_state(1);
    gl_renderer_restage_vram_after_savestate();
    gr_set_backend(1);
    gpu_reset_state(0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    for (u32 word : words) gpu_write_gp0(word);
    const int S = s_out_scale;
    std::vector<u32> px(static_cast<size_t>(320 * S) * 240 * S);
    const int n = gl_read_display_argb(0, 0, 320, 240, px.data(), 320 * S * 4, static_cast<int>(px.size()), nullptr,
                                       nullptr);
    gr_set_backend(0);
    if (n != static_cast<int>(px.size())) px.clear();
    return px;
}

// Window mode (VRAM at 1x, the display in a 4x tile) shows what the full-VRAM surface at 4x
// shows, pixel for pixel: draws replayed from the queue, fills, copies and uploads alike.
TEST_F(GlTest, WindowTileShowsWhatTheFullSurfaceShows) {
    const Words base = scene();
    std::vector<std::vector<u32>> full;
    ASSERT_EQ(init(4), 1);
    ASSERT_FALSE(s_hiw);
    for (const Fixture &f : kFixtures) {
        Words words = base;
        f.build(words);
        full.push_back(run_display(words));
        ASSERT_FALSE(full.back().empty()) << f.name;
    }
    gl_renderer_shutdown();
    platform_env_set("PSX_GL_MAX_DIM", "2048", 0);
    ASSERT_EQ(init(4), 1);
    ASSERT_TRUE(s_hiw);
    ASSERT_EQ(s_out_scale, 4);
    for (size_t i = 0; i < std::size(kFixtures); ++i) {
        SCOPED_TRACE(kFixtures[i].name);
        Words words = base;
        kFixtures[i].build(words);
        const std::vector<u32> window = run_display(words);
        ASSERT_EQ(window.size(), full[i].size());
        int differing = 0;
        for (size_t k = 0; k < window.size(); ++k) {
            if (window[k] != full[i][k] && differing < 5 && std::getenv("PROOF_DEBUG"))
                std::printf("  at %zu,%zu window %08x full %08x\n", k % 1280, k / 1280, window[k], full[i][k]);
            differing += window[k] != full[i][k];
        }
        EXPECT_EQ(differing, 0);
    }
    EXPECT_EQ(s_hiw_n, 1);
}

}  // namespace
