// High-resolution window tiles on a real context: placement over column ranges, reuse, the
// four-tile ceiling and its one-time refusal, detail kept when a tile replaces another, the
// tile-count wording of the messages and the size of windowed captures.
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl/context/gl_surface.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/presentation.h"
#include "platform/env.h"

namespace {

using gltest::count_of;
using gltest::GlTest;

u32 xy(int x, int y) { return static_cast<u32>(x & 0xFFFF) | static_cast<u32>(y & 0xFFFF) << 16; }

// Places tiles for column ranges, with stdout captured; the output.
std::string place(std::initializer_list<std::pair<int, int>> ranges, std::vector<HiwTile *> *tiles = nullptr) {
    testing::internal::CaptureStdout();
    for (const auto &r : ranges) {
        HiwTile *t = hiw_ensure(r.first, r.second);
        if (tiles) tiles->push_back(t);
    }
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

class HiresWindow : public GlTest {
protected:
    // A window at 4x whose tiles are at most 512 columns wide (the limit is 2048).
    void narrow() {
        platform_env_set("PSX_GL_MAX_DIM", "2048", 0);
        ASSERT_EQ(init(4), 1);
        ASSERT_TRUE(s_hiw);
        ASSERT_EQ(s_out_scale, 4);
    }
};

TEST_F(HiresWindow, RangesAreClampedAndInsideRangesReuseTheirTile) {
    platform_env_set("PSX_GL_HIRES_WINDOW", "1", 0);
    ASSERT_EQ(init(2), 1);
    ASSERT_TRUE(s_hiw);
    std::vector<HiwTile *> t;
    const std::string out = place({{-5, 2000}, {100, 420}, {0, 1024}}, &t);
    ASSERT_NE(t[0], nullptr);
    EXPECT_EQ(t[0]->x0, 0);
    EXPECT_EQ(t[0]->x1, 1024);
    EXPECT_EQ(t[1], t[0]);
    EXPECT_EQ(t[2], t[0]);
    EXPECT_EQ(s_hiw_grows, 1);
    EXPECT_EQ(count_of(out, "quillmere: GL high-resolution window x=[0,1024) at 2x: 2048x1024 (16 MiB; 1 tile)\n"), 1)
        << out;
    EXPECT_EQ(hiw_ensure(700, 700), nullptr);  // an empty range
}

TEST_F(HiresWindow, AtMostFourTilesAndTheRefusalIsPrintedOnce) {
    narrow();
    std::vector<HiwTile *> t;
    // Each union is wider than 512 columns, so every range gets its own tile beside the others.
    const std::string out = place({{0, 64}, {600, 664}, {900, 964}, {300, 364}}, &t);
    for (HiwTile *tile : t) ASSERT_NE(tile, nullptr);
    EXPECT_EQ(s_hiw_n, 4);
    EXPECT_EQ(count_of(out, "at 4x: 256x2048 (4 MiB; 1 tile)\n"), 1) << out;
    EXPECT_EQ(count_of(out, "at 4x: 512x2048 (8 MiB; 2 tiles)\n"), 1) << out;
    EXPECT_EQ(count_of(out, "; 4 tiles)\n"), 1) << out;
    // A range inside two existing tiles' gap, beside four: refused before anything is made.
    const int grows = s_hiw_grows;
    const std::string refused = place({{450, 470}, {460, 480}});
    EXPECT_EQ(s_hiw_grows, grows);
    EXPECT_EQ(s_hiw_n, 4);
    EXPECT_EQ(refused,
              "quillmere: GL high-resolution window [448,512) at 4x does not fit beside 4 tiles (GPU limit 2048, 2048 "
              "MiB budget); that display presents at 1x\n");
    // A range already inside a tile is still served.
    EXPECT_EQ(hiw_ensure(610, 650), t[1]);
}

TEST_F(HiresWindow, ANewTileKeepsTheDetailOfTheTileItReplaces) {
    narrow();
    ASSERT_NE(hiw_ensure(0, 64), nullptr);
    // A thin slanted triangle: its edges differ between 1x scaled up and 4x.
    gpu_reset_state(1);
    gl_renderer_restage_vram_after_savestate();
    gr_set_backend(1);
    gpu_reset_state(0);
    for (u32 w : {0xE3000000u, 0xE4000000u | (511u << 10 | 1023u), 0xE5000000u, 0x20FF8040u, xy(3, 2), xy(61, 9),
                  xy(20, 60)})
        gpu_write_gp0(w);
    std::vector<u32> before(64 * 4 * 64 * 4), after(before.size());
    ASSERT_EQ(gl_read_display_argb(0, 0, 64, 64, before.data(), 64 * 16, static_cast<int>(before.size()), nullptr,
                                   nullptr),
              static_cast<int>(before.size()));
    const int grows = s_hiw_grows;
    HiwTile *wide = hiw_ensure(0, 320);  // one tile over the union replaces the old one
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(s_hiw_grows, grows + 1);
    EXPECT_EQ(s_hiw_n, 1);
    EXPECT_EQ(wide->x1, 320);
    ASSERT_EQ(gl_read_display_argb(0, 0, 64, 64, after.data(), 64 * 16, static_cast<int>(after.size()), nullptr,
                                   nullptr),
              static_cast<int>(after.size()));
    EXPECT_EQ(before, after);
    // The triangle drew at 4x: some 4x4 block is not uniform.
    int mixed = 0;
    for (int by = 0; by < 64; ++by)
        for (int bx = 0; bx < 64; ++bx)
            for (int k = 1; k < 16; ++k)
                if (after[static_cast<size_t>(by * 4 + k / 4) * 256 + bx * 4 + k % 4] !=
                    after[static_cast<size_t>(by * 4) * 256 + bx * 4]) {
                    ++mixed;
                    break;
                }
    EXPECT_GT(mixed, 0);
    gr_set_backend(0);
}

TEST_F(HiresWindow, CapturesAreNoLargerThanTheWindowShowsThem) {
    platform_env_set("PS1_KESTRIX_OUTPUT_ASPECT", "16:9", 0);
    void *big = gl_egl_window_open(1920, 1080);
    ASSERT_NE(big, nullptr);
    struct Case {
        bool window;
        int w, h, want_w, want_h;
    };
    for (const Case c : {Case{true, 4096, 2048, 1920, 1080}, Case{true, 1280, 720, 1280, 720},
                         Case{false, 4096, 2048, 4096, 2048}}) {
        if (c.window) {
            platform_env_set("PSX_GL_MAX_DIM", "2048", 0);
            ASSERT_EQ(init(4), 1);
            ASSERT_TRUE(s_hiw);
        } else {
            ASSERT_EQ(init(2), 1);
            ASSERT_FALSE(s_hiw);
        }
        void *own = s_win;
        s_win = big;  // the drawable the host surface reports
        s32 w = 0, h = 0;
        hiw_capture_size(c.w, c.h, 1, &w, &h);
        s_win = own;
        EXPECT_EQ(w, c.want_w) << c.w;
        EXPECT_EQ(h, c.want_h) << c.w;
        gl_renderer_shutdown();
        platform_env_set("PSX_GL_MAX_DIM", "", 0);
    }
    gl_egl_window_close(big);
    platform_env_set("PS1_KESTRIX_OUTPUT_ASPECT", "", 0);
}

}  // namespace

namespace {

// Lines in window mode: the tiles take their quads, the 1x surface (the VRAM read back)
// draws them as GL lines, as GL at 1x does, between the triangles batched around them.
std::vector<u16> lines_1x() {
    gpu_reset_state(1);
    gl_renderer_restage_vram_after_savestate();
    gr_set_backend(1);
    gpu_reset_state(0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    for (u32 w : {0xE3000000u, 0xE4000000u | (511u << 10 | 1023u), 0xE5000000u})
        gpu_write_gp0(w);
    for (int i = 0; i < 12; ++i) {
        gpu_write_gp0(0x40000000u | static_cast<u32>(0x20 * i) << 8 | 0xFFu);  // a line
        gpu_write_gp0(xy(5 + i * 7, 3 + i));
        gpu_write_gp0(xy(150 - i * 3, 90 + i * 9));
        if (i % 3 == 0) {  // a triangle between lines
            gpu_write_gp0(0x20000000u | static_cast<u32>(i * 20));
            gpu_write_gp0(xy(200, 10 + i * 10));
            gpu_write_gp0(xy(260, 14 + i * 10));
            gpu_write_gp0(xy(210, 40 + i * 10));
        }
    }
    gl_renderer_sync_cpu();
    std::vector<u16> out(vram, vram + 1024 * 512);
    gr_set_backend(0);
    return out;
}

TEST_F(GlTest, WindowModeDrawsLinesAtOnexAsGlDoes) {
    ASSERT_EQ(init(1), 1);
    const std::vector<u16> full = lines_1x();
    gl_renderer_shutdown();
    platform_env_set("PSX_GL_MAX_DIM", "2048", 0);
    ASSERT_EQ(init(4), 1);
    ASSERT_TRUE(s_hiw);
    const std::vector<u16> window = lines_1x();
    int differing = 0;
    for (size_t i = 0; i < full.size(); ++i) differing += full[i] != window[i];
    EXPECT_EQ(differing, 0);
}

}  // namespace
