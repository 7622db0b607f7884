// Native-wide surfaces on a real context: lookup and the four-slot ceiling, the GPU-limit
// refusal and the fitting of the wide aspect, lazy stencil repair before mask-checked wide
// passes, whole rebuilds (PSX_GL_WIDE_STENCIL_FULL, output scale 1) and the fast switch.
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "gpu/gpu.h"
#include "platform/env.h"

namespace {

using gltest::count_of;
using gltest::GlTest;

constexpr int kWideW = 426, kWideOff = 53;  // 16:9 around a 320-wide frame

class WideSurfaces : public GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        s_wide_stencil_full = -1;
        glw::s_wide_fast = 0;
    }
    void TearDown() override {
        s_wide_stencil_full = -1;
        glw::s_wide_fast = 0;
        platform_env_set("PSX_GL_WIDE_STENCIL_FULL", "", 0);
        GlTest::TearDown();
    }
    // A context at scale with the GL backend's drawing state reset and a 16:9 configuration.
    void start(int scale) {
        ASSERT_EQ(init(scale), 1);
        glb_init(vram);
        glb_set_draw_area(0, 0, 1023, 511);
        glb_wide_configure(kWideW, kWideOff);
    }
    // Colour (RGBA bytes) and stencil of a wide slot's whole surface.
    std::vector<u32> colour(int slot) {
        const int W = kWideW * s_out_scale, H = 512 * s_out_scale;
        std::vector<u32> px(static_cast<size_t>(W) * H);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, glw::s_wide_fbo[slot]);
        gl_read_pixels_finished(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    std::vector<u8> stencil(int slot) {
        const int W = kWideW * s_out_scale, H = 512 * s_out_scale;
        std::vector<u8> st(static_cast<size_t>(W) * H);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, glw::s_wide_fbo[slot]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl_read_pixels_finished(0, 0, W, H, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, st.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return st;
    }
    // Pixels whose stencil bit 0 differs from their alpha's mask bit.
    int stencil_mismatches(int slot) {
        const std::vector<u32> c = colour(slot);
        const std::vector<u8> st = stencil(slot);
        int bad = 0;
        for (size_t i = 0; i < c.size(); ++i) bad += ((c[i] >> 31) & 1) != (st[i] & 1u);
        return bad;
    }
    // Sets the mask bit (alpha) over columns [x0, x1) of a slot without touching its stencil.
    void paint_mask(int slot, int x0, int x1) {
        const int S = s_out_scale;
        p_glBindFramebuffer(GL_FRAMEBUFFER, glw::s_wide_fbo[slot]);
        glEnable(GL_SCISSOR_TEST);
        glScissor(x0 * S, 0, (x1 - x0) * S, 512 * S);
        glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    bool dirty(int slot) {
        return glw::s_wst_x0[slot] < glw::s_wst_x1[slot] && glw::s_wst_y0[slot] < glw::s_wst_y1[slot];
    }
};

TEST_F(WideSurfaces, OneSurfacePerBaseAndAtMostFour) {
    start(2);
    const GLuint a = wide_fbo_for(0);
    ASSERT_NE(a, 0u);
    EXPECT_EQ(wide_fbo_for(0), a);
    EXPECT_NE(wide_fbo_for(320), a);
    EXPECT_NE(wide_fbo_for(640), 0u);
    EXPECT_NE(wide_fbo_for(704), 0u);
    EXPECT_EQ(wide_fbo_for(960), 0u);  // a fifth base
    EXPECT_EQ(wide_fbo_for(320), glw::s_wide_fbo[1]);
    // A new width releases them all.
    glb_wide_configure(kWideW + 2, kWideOff + 1);
    for (int i = 0; i < glw::kSlots; ++i) EXPECT_EQ(glw::s_wide_fbo[i], 0u);
    EXPECT_EQ(glb_wide_set_target(0), nullptr);
    EXPECT_NE(glw::g_wide_cur, 0u);
}

TEST_F(WideSurfaces, TheGpuLimitRefusesOnceAndFitsTheAspect) {
    start(2);
    s_gl_max_dim = 512;
    testing::internal::CaptureStdout();
    EXPECT_EQ(wide_fbo_for(0), 0u);
    EXPECT_EQ(wide_fbo_for(0), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "quillmere: GL native-wide surface 852x1024 at 2x exceeds the GPU limit 512; presenting 4:3\n");

    struct Case {
        int scale, limit, num, den, result, want_num, want_den;
    };
    s_out_scale = 1;
    for (const Case c : {Case{1, 512, 16, 9, 0, 16, 9}, Case{1, 4096, 16, 9, 0, 16, 9}, Case{2, 1024, 16, 9, 0, 16, 9},
                         Case{1, 512, 21, 9, 1, 511, 240}, Case{2, 1024, 21, 9, 1, 511, 240},
                         Case{1, 511, 16, 9, 1, 4, 3}, Case{1, 0, 21, 9, 0, 21, 9}}) {
        s_out_scale = c.scale;
        s_gl_max_dim = c.limit;
        int num = c.num, den = c.den;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(320, &num, &den), c.result) << c.limit << " " << c.num;
        EXPECT_EQ(num, c.want_num) << c.limit << " " << c.num;
        EXPECT_EQ(den, c.want_den) << c.limit << " " << c.num;
    }
    EXPECT_EQ(gl_renderer_set_wide_fast(5), 1);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
}

// A check-mask wide pass after a full-screen rectangle: the damaged stencil is rebuilt from
// the mask bits first, so pixels with the mask bit keep their colour; with nothing damaged
// the next pass rebuilds nothing.
TEST_F(WideSurfaces, MaskCheckedWidePassRepairsTheStencilFirst) {
    start(2);
    glb_wide_set_target(0);
    const int slot = wide_slot_of(glw::g_wide_cur);
    ASSERT_EQ(slot, 0);
    // A full-screen background with the mask bit set, stretched over the whole surface.
    glb_set_mask_bits(1, 0);
    glb_draw_flat_rect(0, 0, 320, 240, 0x001F);
    glb_set_mask_bits(0, 0);
    ASSERT_TRUE(dirty(slot));
    hiw_flush_queue();
    // Damage: clear mask bits on the left half without touching the stencil.
    const int S = s_out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, glw::s_wide_fbo[slot]);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 200 * S, 240 * S);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    const std::vector<u32> before = colour(slot);

    glb_set_mask_bits(0, 1);
    const u64 rebuilds = glw::s_wst_rebuilds;
    // A green triangle pair over the whole frame, drawn with the mask check.
    glb_draw_flat_triangle(-53, 0, 400, 0, -53, 240, 0x03E0);
    glb_draw_flat_triangle(400, 0, -53, 240, 400, 240, 0x03E0);
    glb_set_mask_bits(0, 0);  // flushes the batch
    hiw_flush_queue();
    EXPECT_EQ(glw::s_wst_rebuilds, rebuilds + 1);
    EXPECT_FALSE(dirty(slot));
    const std::vector<u32> after = colour(slot);
    int changed_masked = 0, changed_clear = 0, clear = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        const int row = static_cast<int>(i / (kWideW * S));
        if (row >= 240 * S) continue;
        if (before[i] >> 31) changed_masked += after[i] != before[i];
        else {
            ++clear;
            changed_clear += after[i] != before[i];
        }
    }
    EXPECT_EQ(changed_masked, 0);
    EXPECT_GT(clear, 0);
    EXPECT_EQ(changed_clear, clear);

    // Nothing damaged now: a mask-checked pass does no stencil work.
    glb_set_mask_bits(0, 1);
    glb_draw_flat_triangle(0, 0, 100, 0, 0, 100, 0x7C00);
    glb_set_mask_bits(0, 0);
    hiw_flush_queue();
    EXPECT_EQ(glw::s_wst_rebuilds, rebuilds + 1);
}

TEST_F(WideSurfaces, FullStencilRebuildsEverySurfaceWholeAndNoPassRebuilds) {
    platform_env_set("PSX_GL_WIDE_STENCIL_FULL", "1", 0);
    start(2);
    ASSERT_NE(wide_fbo_for(0), 0u);
    ASSERT_NE(wide_fbo_for(320), 0u);
    paint_mask(0, 10, 50);
    paint_mask(1, 300, 420);
    wst_add(0, 0, 0, 4, 4);  // a small damage only
    EXPECT_GT(stencil_mismatches(0), 0);
    // No lazy rebuild before a pass.
    glb_wide_set_target(0);
    s_mask_check = 1;
    const u64 rebuilds = glw::s_wst_rebuilds;
    wide_stencil_ready();
    EXPECT_EQ(glw::s_wst_rebuilds, rebuilds);
    s_mask_check = 0;
    s_stencil_valid = 0;
    rebuild_mask_stencils();
    EXPECT_EQ(stencil_mismatches(0), 0);
    EXPECT_EQ(stencil_mismatches(1), 0);
    EXPECT_FALSE(dirty(0));
    EXPECT_FALSE(dirty(1));
}

// Window mode with no tile for the frame: the centre comes from the 1x surface scaled up, and
// with the bloom classes on its stencil comes along, as it does from a tile.
TEST_F(WideSurfaces, WindowCentreWithoutATileKeepsTheBloomStencil) {
    platform_env_set("PSX_GL_MAX_DIM", "2048", 0);
    start(4);
    ASSERT_TRUE(s_hiw);
    const GLuint fbo = wide_fbo_for(0);
    ASSERT_NE(fbo, 0u);
    s_vram_budget = 1;  // no tile fits
    // The frame on the 1x surface: colour with the mask bit, stencil bit 1 the bloom class.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 320, 240);
    glStencilMask(0xFF);
    glClearStencil(2);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glClearStencil(0);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glw::s_wide_fast = 1;
    s_bcls_on = 1;
    testing::internal::CaptureStdout();
    wide_blit_center(fbo, 0);
    testing::internal::GetCapturedStdout();
    s_bcls_on = 0;
    EXPECT_EQ(s_hiw_n, 0);
    const std::vector<u32> c = colour(0);
    const std::vector<u8> st = stencil(0);
    const int W = kWideW * 4;
    int green = 0, bloom = 0, n = 0;
    for (int y = 0; y < 240 * 4; y += 7)
        for (int x = kWideOff * 4; x < (kWideOff + 320) * 4; x += 5) {
            const size_t i = static_cast<size_t>(y) * W + x;
            ++n;
            green += (c[i] & 0xFFFFFFu) == 0x00FF00u;
            bloom += (st[i] & 2) != 0;
        }
    EXPECT_EQ(green, n);
    EXPECT_EQ(bloom, n);
    EXPECT_EQ(st[static_cast<size_t>(300 * 4) * W + (kWideOff + 10) * 4] & 2, 0) << "below the frame";
}

// From 2x a line joins the flat batch as a quad. A line reaching past the 4:3 frame is no
// backdrop: drawn just after a backdrop triangle, which the wide pass stretches over the wide
// surface, it still lands in the wide surface where the game put it.
TEST_F(WideSurfaces, ALineAfterABackdropTriangleIsNotStretched) {
    const int phase_mode = g_ws_bd_phase_mode, stretch = g_ws_bd_stretch_on;
    g_ws_bd_phase_mode = 0;  // backdrop by x extent: within the frame's 320 columns
    g_ws_bd_stretch_on = 1;
    start(2);
    glb_wide_set_target(0);
    glb_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x001F);
    glb_draw_line(300, 10, 360, 10, 0x03E0);
    gl_renderer_flush_cpu_uploads();
    hiw_flush_queue();
    g_ws_bd_phase_mode = phase_mode;
    g_ws_bd_stretch_on = stretch;
    const std::vector<u32> c = colour(0);
    const int S = s_out_scale, W = kWideW * S;
    // Stretched about the frame's centre, the line would start at wide column 399.
    for (int x = 300; x < 340; x += 5) {
        const u32 px = c[static_cast<size_t>(10 * S) * W + (kWideOff + x) * S];
        EXPECT_EQ(px & 0xFFFFFFu, 0x00F800u) << "line column " << x;
    }
}

TEST_F(WideSurfaces, AtScaleOneEveryStencilIsRebuiltWhole) {
    start(1);
    ASSERT_NE(wide_fbo_for(0), 0u);
    ASSERT_NE(wide_fbo_for(320), 0u);
    paint_mask(0, 0, 30);
    paint_mask(1, 200, 210);
    wst_add(0, 5, 5, 9, 9);
    wst_add(1, 100, 100, 300, 300);
    s_stencil_valid = 0;
    rebuild_mask_stencils();
    EXPECT_FALSE(dirty(0));
    EXPECT_FALSE(dirty(1));
    EXPECT_EQ(stencil_mismatches(0), 0);
    EXPECT_EQ(stencil_mismatches(1), 0);
    EXPECT_EQ(s_stencil_valid, 1);
}

}  // namespace
