// PGXP in the GL renderer on a real context: the depth buffer against PGXP depths and its lazy
// clears, seam expansion, and the triangle log switched by its ".on" file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/gl_test_seams.h"
#include "gl/hires/hiw.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_pass.h"
#include "gl/wide/wide_surfaces.h"
#include "gl/gl_renderer_hooks.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "present/presentation.h"

namespace {

namespace fs = std::filesystem;

// The log path is read once per process, so it is set before any test draws.
const std::string kLog = (fs::temp_directory_path() / ("qm_pgxp_tri_" + std::to_string(getpid()) + ".log")).string();
const bool kLogSet = (setenv("PSX_PGXP_TRI_LOG", kLog.c_str(), 1), true);
// So is the near limit: a negative one depth-tests every triangle; the other tests draw at
// depths above the default 1024, which both limits test alike.
const bool kNearSet = (setenv("PSX_PGXP_DEPTH_NEAR", "-5", 1), true);

using gltest::GlTest;

class PgxpGl : public GlTest {
protected:
    void start(int scale) {
        ASSERT_EQ(init(scale), 1);
        glb_init(vram);
        std::fill(vram, vram + 1024 * 512, u16{0});
        gl_renderer_restage_vram_after_savestate();
        glb_set_draw_area(0, 0, 319, 239);
    }
    void TearDown() override {
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_seam(0);
        gl_renderer_set_pgxp_color_perspective(0);
        gl_renderer_set_pgxp_depth_threshold(4096.0f);
        glb_set_mask_bits(0, 0);
        GlTest::TearDown();
    }
    // A precise triangle (positions in pixels) with one depth for all three corners.
    static void tri(float x0, float y0, float x1, float y1, float x2, float y2, float z, u16 colour) {
        const auto f = [](float v) { return static_cast<int>(v * 65536.0f); };
        glb_set_precise_triangle(1, f(x0), f(y0), f(x1), f(y1), f(x2), f(y2));
        glb_set_depth_triangle(1, z, z, z);
        glb_draw_flat_triangle(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1),
                               static_cast<int>(x2), static_cast<int>(y2), colour);
    }
    static u64 clears() {
        u64 c = 0;
        gl_renderer_pgxp_render_stats(nullptr, &c, nullptr);
        return c;
    }
    static u64 reason(int r) {
        u64 out[5] = {};
        gl_renderer_pgxp_depth_clear_reasons(out);
        return out[r];
    }
    static u64 seams() {
        u64 s = 0;
        gl_renderer_pgxp_render_stats(nullptr, nullptr, &s);
        return s;
    }
};

constexpr u16 kRed = 0x001F, kGreen = 0x03E0;

TEST_F(PgxpGl, TheNearerTriangleWinsWhateverTheOrder) {
    start(2);
    EXPECT_NE(gl_renderer_set_pgxp_depth(1), 0);
    tri(10, 10, 60, 10, 10, 60, 2000, kRed);    // near
    gl_renderer_flush_cpu_uploads();
    tri(10, 10, 60, 10, 10, 60, 5000, kGreen);  // far, drawn after
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[20 * 1024 + 20] & 0x7FFF, kRed);
    u64 tris = 0;
    gl_renderer_pgxp_render_stats(&tris, nullptr, nullptr);
    EXPECT_EQ(tris, 2u);
}

// The near limit is read once, a negative one too: changing the variable later changes nothing.
TEST_F(PgxpGl, TheNearLimitIsReadOnceWhateverItsValue) {
    start(1);
    gl_renderer_set_pgxp_depth(1);
    const auto depth_tris = [] {
        u64 tris = 0;
        gl_renderer_pgxp_render_stats(&tris, nullptr, nullptr);
        return tris;
    };
    const u64 before = depth_tris();
    tri(10, 10, 60, 10, 10, 60, 100, kRed);
    EXPECT_EQ(depth_tris(), before + 1) << "depth 100 is beyond the limit -5";
    platform_env_set("PSX_PGXP_DEPTH_NEAR", "100000", 0);
    tri(10, 10, 60, 10, 10, 60, 100, kRed);
    platform_env_unset("PSX_PGXP_DEPTH_NEAR");
    EXPECT_EQ(depth_tris(), before + 2) << "the limit read first still holds";
}

TEST_F(PgxpGl, TexturedTrianglesAreDepthTestedToo) {
    start(2);
    gl_renderer_set_pgxp_depth(1);
    glb_set_color_modulation(128, 128, 128, 1);
    glb_fill_rect(512, 0, 64, 64, kRed);    // 15-bit page 8
    glb_fill_rect(640, 0, 64, 64, kGreen);  // 15-bit page 10
    const auto textured = [](u32 page, float z) {
        const auto f = [](int v) { return v << 16; };
        glb_set_precise_triangle(1, f(10), f(10), f(60), f(10), f(10), f(60));
        glb_set_depth_triangle(1, z, z, z);
        glb_draw_textured_triangle(10, 10, 0, 0, 60, 10, 50, 0, 10, 60, 0, 50, 0, 0, static_cast<int>(page | 0x100u));
    };
    textured(8, 2000);  // near, red
    gl_renderer_flush_cpu_uploads();
    textured(10, 5000);  // far, green, drawn after
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[20 * 1024 + 20] & 0x7FFF, kRed);
}

TEST_F(PgxpGl, DepthClearsComeOnlyWhenRequestedOrOnADepthRise) {
    start(1);
    // Before depth is ever used, fills and area changes request nothing.
    glb_fill_rect(0, 0, 16, 16, 0);
    glb_set_draw_area(0, 0, 255, 239);
    EXPECT_EQ(reason(PGXP_CLEAR_FILL), 0u);
    EXPECT_EQ(reason(PGXP_CLEAR_AREA), 0u);
    gl_renderer_set_pgxp_depth(1);
    glb_fill_rect(0, 0, 16, 16, 0);
    tri(10, 10, 60, 10, 10, 60, 2000, kRed);
    tri(10, 10, 60, 10, 10, 60, 2100, kRed);
    EXPECT_EQ(clears(), 1u) << "the first depth triangle clears once";
    EXPECT_EQ(reason(PGXP_CLEAR_CONFIG), 1u);
    EXPECT_EQ(reason(PGXP_CLEAR_FILL), 0u);
    // A rise of the average depth by the threshold clears; a fall never does.
    tri(10, 10, 60, 10, 10, 60, 2100 + 4096, kRed);
    EXPECT_EQ(reason(PGXP_CLEAR_THRESHOLD), 1u);
    tri(10, 10, 60, 10, 10, 60, 1100, kRed);
    EXPECT_EQ(clears(), 2u);
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    tri(10, 10, 60, 10, 10, 60, 9000, kRed);
    EXPECT_EQ(clears(), 2u) << "threshold 0 disables the rule";
    // Once depth was used, a fill asks for a clear before the next depth triangle.
    glb_fill_rect(100, 100, 4, 4, 0);
    EXPECT_EQ(clears(), 2u);
    tri(10, 10, 60, 10, 10, 60, 9000, kRed);
    EXPECT_EQ(reason(PGXP_CLEAR_FILL), 1u);
    EXPECT_EQ(clears(), 3u);
}

// Paints a framebuffer grey with alpha 0, and reads one of its pixels (RGBA bytes) back.
void paint_grey(GLuint fbo) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.5f, 0.5f, 0.5f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
u32 pixel_of(GLuint fbo, int x, int y) {
    u32 px = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    gl_read_pixels_finished(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px & 0xFFFFFF;
}

// The first depth-tested triangle clears the depth buffer with a depth-only quad over the
// whole drawing area. Replayed into a native-wide surface (queued or at once) or into a window
// tile, that quad writes depth only: the surface keeps its colours around the triangle.
TEST_F(PgxpGl, TheDepthClearPaintsNoWideSurfaceOrTile) {
    constexpr int kWideW = 426, kWideOff = 53;
    constexpr u32 kGrey = 0x808080, kRedPx = 0x0000F8;  // 5-bit red 31 as 248
    struct Case {
        const char *name;
        bool window, wide_queue;
    };
    for (const Case c : {Case{"wide pass queued", false, true}, Case{"wide pass at once", false, false},
                         Case{"window tile", true, true}}) {
        SCOPED_TRACE(c.name);
        platform_env_set("PSX_GL_HIRES_WINDOW", c.window ? "1" : "", 0);
        platform_env_set("PSX_GL_WIDE_QUEUE", c.wide_queue ? "" : "0", 0);
        gl_wide_queue_forget_env();
        start(2);
        ASSERT_EQ(s_hiw != 0, c.window);
        const int S = s_out_scale;
        GLuint target = 0;
        int x0 = 0;  // the target's column of VRAM x 0
        if (c.window) {
            HiwTile *tile = hiw_ensure(0, 320);
            ASSERT_NE(tile, nullptr);
            target = tile->fbo;
        } else {
            glw::s_wide_fast = 0;
            glb_wide_configure(kWideW, kWideOff);
            glb_wide_set_target(0);
            target = wide_fbo_for(0);
            ASSERT_NE(target, 0u);
            x0 = kWideOff;
        }
        paint_grey(target);
        gl_renderer_set_pgxp_depth(1);
        tri(10, 10, 60, 10, 10, 60, 2000, kRed);
        gl_renderer_flush_cpu_uploads();
        hiw_flush_queue();
        EXPECT_EQ(pixel_of(target, (x0 + 20) * S, 20 * S), kRedPx) << "the triangle itself";
        EXPECT_EQ(pixel_of(target, (x0 + 200) * S, 100 * S), kGrey) << "inside the drawing area";
        if (!c.window) {
            EXPECT_EQ(pixel_of(target, 5 * S, 100 * S), kGrey) << "in the margin";
        }
        glb_wide_configure(0, 0);
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_shutdown();
    }
    platform_env_set("PSX_GL_HIRES_WINDOW", "", 0);
    platform_env_set("PSX_GL_WIDE_QUEUE", "", 0);
    gl_wide_queue_forget_env();
}

// Every present ends the frame's depth: the next depth-tested triangle clears first, after a
// VRAM present and after a native-wide one alike.
TEST_F(PgxpGl, EveryPresentPathArmsTheNextFramesDepthClear) {
    start(1);
    gl_renderer_set_pgxp_depth(1);
    glb_wide_configure(426, 53);
    glb_wide_set_target(0);
    ASSERT_NE(wide_current_surface(), 0u);
    tri(10, 10, 60, 10, 10, 60, 2000, kRed);
    const struct {
        const char *path;
        void (*present)();
    } cases[] = {
        {"vram", [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }},
        {"native-wide", [] { EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const u64 before = reason(PGXP_CLEAR_PRESENT);
        testing::internal::CaptureStdout();
        c.present();
        testing::internal::GetCapturedStdout();
        tri(10, 10, 60, 10, 10, 60, 2000, kRed);
        EXPECT_EQ(reason(PGXP_CLEAR_PRESENT), before + 1);
    }
    glb_wide_configure(0, 0);
}

TEST_F(PgxpGl, SeamSwitchesAndDegenerateTriangles) {
    EXPECT_EQ(gl_renderer_set_pgxp_seam(5), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    gl_renderer_set_pgxp_seam(-1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 0);
    EXPECT_EQ(gl_renderer_pgxp_render_wanted(), 0);

    const u64 before = seams();
    float bary[9];
    struct Case {
        float xs[3], ys[3];
    } degenerate[] = {
        {{0, 10, 20}, {0, 10, 20}},          // collinear
        {{0, 0.000001f, 5}, {0, 0, 5}},      // area under 0.0001
        {{0, 0, 0}, {0, 0, 0}},              // one point
    };
    for (Case &c : degenerate) {
        const Case keep = c;
        EXPECT_EQ(seam_expand(c.xs, c.ys, 0.5f, bary), 0);
        EXPECT_EQ(c.xs[1], keep.xs[1]);
    }
    EXPECT_EQ(seams(), before);
    // A right triangle grows every edge outward by the width.
    float xs[3] = {0, 10, 0}, ys[3] = {0, 0, 10};
    ASSERT_EQ(seam_expand(xs, ys, 0.5f, bary), 1);
    EXPECT_NEAR(ys[0], -0.5f, 1e-5f);
    EXPECT_NEAR(xs[0], -0.5f, 1e-5f);
    EXPECT_NEAR(bary[0] + bary[1] + bary[2], 1.0f, 1e-5f);
    EXPECT_EQ(seams(), before + 1);
}

TEST_F(PgxpGl, AtScaleOneNothingExpands) {
    start(1);
    gl_renderer_set_pgxp_depth(1);
    for (int mode : {1, 2}) {
        gl_renderer_set_pgxp_seam(mode);
        EXPECT_EQ(pgxp_seam_width(), 0.0f);
        const u64 before = seams();
        tri(10, 10, 60, 10, 10, 60, 2000, kRed);
        EXPECT_EQ(seams(), before);
    }
}

// The fine seam width is the value's decimal number, read once per process: "inf" is none
// (0), never an infinite widening. Each value runs in a fresh process.
TEST_F(PgxpGl, SeamWidthFromTheEnvironmentIsADecimalNumber) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const auto &[value, width] : {std::pair{"3", 1.5f}, std::pair{"inf", 0.0f}}) {
        SCOPED_TRACE(value);
        EXPECT_EXIT(
            {
                setenv("PSX_PGXP_SEAM_PX", value, 1);
                start(2);
                gl_renderer_set_pgxp_seam(1);
                std::_Exit(pgxp_seam_width() == width ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

TEST_F(PgxpGl, ASeamExpandedTriangleKeepsItsMaskBit) {
    start(4);
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(2);
    glb_set_mask_bits(1, 0);
    const u64 before = seams();
    // Different depths per corner: the re-derived depths are not whole numbers before rounding.
    glb_set_precise_triangle(1, 10 << 16, 10 << 16, 60 << 16, 12 << 16, 12 << 16, 60 << 16);
    glb_set_depth_triangle(1, 1500.0f, 2700.0f, 3900.0f);
    glb_draw_flat_triangle(10, 10, 60, 12, 12, 60, kRed);
    gl_renderer_sync_cpu();
    EXPECT_EQ(seams(), before + 1);
    EXPECT_EQ(vram[20 * 1024 + 20], 0x8000 | kRed);
    EXPECT_EQ(vram[30 * 1024 + 15], 0x8000 | kRed);
}

TEST_F(PgxpGl, TheOnFileSwitchesTheTriangleLog) {
    ASSERT_TRUE(kLogSet);
    start(1);
    const std::string on = kLog + ".on";
    fs::remove(kLog);
    fs::remove(on);
    tri(10, 10, 60, 10, 10, 60, 2000, kRed);
    EXPECT_FALSE(fs::exists(kLog)) << "off without the .on file";
    std::ofstream(on).put('1');
    tri(10, 10, 60, 10, 10, 60, 2000, kRed);
    fs::remove(on);
    tri(10, 10, 60, 10, 10, 60, 2000, kRed);  // closes the log
    std::ofstream(on).put('1');
    tri(20, 10, 60, 10, 10, 60, 2000, kRed);
    fs::remove(on);
    EXPECT_EQ(pgxp_tri_log(), nullptr);
    std::ifstream in(kLog);
    std::string l1, l2, l3;
    std::getline(in, l1);
    std::getline(in, l2);
    EXPECT_FALSE(std::getline(in, l3)) << l3;
    EXPECT_EQ(l1.rfind("G 0 -1 1 10.000 10.000 2000.0", 0), 0u) << l1;
    EXPECT_NE(l1.find(" area 0 0 319 239"), std::string::npos) << l1;
    EXPECT_EQ(l2.rfind("G 0 -1 1 20.000", 0), 0u) << "appended after reopening: " << l2;
    fs::remove(kLog);
}

// A log path that is a FIFO nobody reads is refused at once and named, not waited on; a switch
// file that is a FIFO is no switch (it would hold the probe's open).
TEST(PgxpTriLog, AFifoIsRefusedNotWaitedOn) {
    ASSERT_TRUE(kLogSet);
    const std::string on = kLog + ".on";
    fs::remove(kLog);
    fs::remove(on);
    ASSERT_EQ(::mkfifo(kLog.c_str(), 0600), 0);
    std::ofstream(on).put('1');
    testing::internal::CaptureStderr();
    EXPECT_EQ(pgxp_tri_log(), nullptr);
    EXPECT_EQ(pgxp_tri_log(), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "quillmere: PGXP triangle log '" + kLog + "' is a FIFO with no reader\n");
    fs::remove(kLog);
    fs::remove(on);
    ASSERT_EQ(::mkfifo(on.c_str(), 0600), 0);
    EXPECT_EQ(pgxp_tri_log(), nullptr);
    EXPECT_FALSE(fs::exists(kLog));
    fs::remove(on);
}

}  // namespace
