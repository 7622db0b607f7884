// Batching on a real context: when the flat and textured batches flush, why, and the GL
// state the flushes draw with.
#include <algorithm>
#include <numeric>
#include <vector>

#include "drawing_doubles.h"
#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/gpu.h"
#include "present/presentation.h"

namespace {

using gltest::GlTest;

// Flushes counted over every site of a table (0 textured, 1 flat).
u64 flushes(int table) {
    // Both arrays are filled by the call, though only the counts are summed. The u64 start value
    // makes accumulate add in 64 bits.
    s32 keys[GL_BATCH_SITE_SLOTS];
    u64 counts[GL_BATCH_SITE_SLOTS];
    const int n = gl_renderer_batch_sites(table, keys, counts, GL_BATCH_SITE_SLOTS);
    return std::accumulate(counts, counts + n, u64{0});
}

// A site that is not in the table counts as 0, so a test can take a difference across its first
// flush.
u64 site_count(int table, s32 key) {
    s32 keys[GL_BATCH_SITE_SLOTS];
    u64 counts[GL_BATCH_SITE_SLOTS];
    const int n = gl_renderer_batch_sites(table, keys, counts, GL_BATCH_SITE_SLOTS);
    for (int i = 0; i < n; ++i)
        if (keys[i] == key) return counts[i];
    return 0;
}

// Textured flush counters: element 0 is the total, and element 1 + reason counts the flushes for
// that TB_REASON value.
std::vector<u64> diag() {
    std::vector<u64> d(9);
    gl_renderer_batch_diag(d.data());
    return d;
}

class Batching : public GlTest {
protected:
    // The CPU image is cleared before the restage, so the GL side starts from the same black VRAM.
    void start(int scale) {
        gldouble::reset();
        ASSERT_EQ(init(scale), 1);
        glb_init(vram);
        std::fill(vram, vram + 1024 * 512, u16{0});
        gl_renderer_restage_vram_after_savestate();
    }
    // Puts back the two switches that tests here change, so the next test does not inherit them.
    void TearDown() override {
        gl_renderer_set_texture_window_batching(0);
        gl_renderer_set_accurate_blending(1);
        GlTest::TearDown();
    }
    // A small textured triangle on the 4-bit page at (512, 0).
    static void tex_tri(int x) {
        // Page value 8 means column 8 x 64 = 512 with 4-bit texels, and the CLUT is at (0, 480).
        // Only x varies, so a broken batch comes from state set between calls or from a full
        // batch.
        glb_draw_textured_triangle(x, 0, 0, 0, x + 4, 0, 4, 0, x, 4, 0, 4, 0, 480, 8);
    }
};

TEST_F(Batching, LikeFlatTrianglesShareOneFlush) {
    start(1);
    const u64 before = flushes(1);
    for (int i = 0; i < 100; ++i) glb_draw_flat_triangle(i, 0, i + 5, 0, i, 5, 0x001F);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(flushes(1) - before, 1u);

    const u64 key_site = site_count(1, GL_SITE_GEO_TRI_KEY);
    for (int i = 0; i < 50; ++i) glb_draw_flat_triangle(i, 10, i + 5, 10, i, 15, 0x001F);
    glb_set_mask_bits(1, 0);
    for (int i = 0; i < 50; ++i) glb_draw_flat_triangle(i, 20, i + 5, 20, i, 25, 0x001F);
    gl_renderer_flush_cpu_uploads();
    // One flush from the first part, one when the mask bit changes the key with 50 triangles
    // pending, and one from the explicit flush. Only the middle one counts under the key site.
    EXPECT_EQ(flushes(1) - before, 3u);
    EXPECT_EQ(site_count(1, GL_SITE_GEO_TRI_KEY) - key_site, 1u);
}

TEST_F(Batching, TheTwoThousandSevenHundredThirtyFirstTriangleFlushesFirst) {
    start(1);
    const u64 full = site_count(1, GL_SITE_GEO_TRI_FULL);
    for (int i = 0; i < 2730; ++i) glb_draw_flat_triangle(0, 0, 2, 0, 0, 2, 0x7FFF);
    // 2730 triangles x 3 vertices = 8190, which still fits. The next triangle flushes these first
    // and then starts a new batch with its own 3 vertices.
    EXPECT_EQ(s_fb_n, 8190);
    EXPECT_EQ(site_count(1, GL_SITE_GEO_TRI_FULL), full);
    glb_draw_flat_triangle(0, 0, 2, 0, 0, 2, 0x7FFF);
    EXPECT_EQ(site_count(1, GL_SITE_GEO_TRI_FULL) - full, 1u);
    EXPECT_EQ(s_fb_n, 3);

    const std::vector<u64> d0 = diag();
    for (int i = 0; i < 2731; ++i) tex_tri(0);
    const std::vector<u64> d1 = diag();
    EXPECT_EQ(d1[1 + TB_REASON_FULL] - d0[1 + TB_REASON_FULL], 1u);
    // The total also rises by just one, so nothing but the full batch caused a flush.
    EXPECT_EQ(d1[0] - d0[0], 1u);
    EXPECT_EQ(s_tb_n, 3);
}

TEST_F(Batching, SemiModesShareTheDualSourceBatchButSubtraction) {
    start(1);
    const std::vector<u64> d0 = diag();
    for (int mode : {0, 1, 3, 1, 0}) {
        glb_set_semi_transparency(1, mode);
        tex_tri(10);
    }
    // Modes 0, 1 and 3 are all held as 4, the shared batch. Five triangles give 15 vertices, and
    // the unchanged counters show that no flush came between them.
    EXPECT_EQ(s_tb_semi, 4);
    EXPECT_EQ(s_tb_n, 15);
    EXPECT_EQ(diag(), d0);
    glb_set_semi_transparency(1, 2);
    tex_tri(10);
    const std::vector<u64> d1 = diag();
    EXPECT_EQ(d1[1 + TB_REASON_KEY] - d0[1 + TB_REASON_KEY], 1u);
    EXPECT_EQ(s_tb_semi, 2);
    // Opaque never shares with semi-transparent.
    glb_set_semi_transparency(0, 0);
    tex_tri(10);
    // Counted from d0, so this is the flush for subtraction plus the one for the opaque triangle.
    EXPECT_EQ(diag()[1 + TB_REASON_KEY] - d0[1 + TB_REASON_KEY], 2u);
}

TEST_F(Batching, TextureWindowsShareABatchOnlyWithoutCheckMask) {
    start(1);
    gl_renderer_set_texture_window_batching(1);
    const std::vector<u64> d0 = diag();
    glb_set_texture_window(0x00421);
    tex_tri(0);
    glb_set_texture_window(0x00000);
    tex_tri(8);
    EXPECT_EQ(s_tb_n, 6);
    EXPECT_EQ(diag(), d0);
    // From here only the window and filter reasons are compared, so a flush caused by the mask
    // change itself does not affect the result.
    glb_set_mask_bits(0, 1);
    tex_tri(0);
    glb_set_texture_window(0x00421);
    tex_tri(8);
    EXPECT_EQ(diag()[1 + TB_REASON_WINDOW] - d0[1 + TB_REASON_WINDOW], 1u);
    // With check-mask on, a filter change breaks the batch too.
    glb_set_texture_filter(1);
    tex_tri(0);
    EXPECT_EQ(diag()[1 + TB_REASON_FILTER] - d0[1 + TB_REASON_FILTER], 1u);
    // TearDown does not reset the filter, so it is done here.
    glb_set_texture_filter(0);
}

TEST_F(Batching, AnUnbatchableBankFlushesBeforeAndAfter) {
    start(1);
    gldouble::g_banks.pixels.assign(64 * 64, 0x1234);
    gldouble::g_banks.width = gldouble::g_banks.height = 64;
    glb_set_semi_transparency(1, 1);
    // Leaves a batch open, so that the bank triangle has something to flush before it draws.
    tex_tri(0);
    ASSERT_EQ(gl_renderer_select_texture_bank(7), 1);
    const std::vector<u64> d0 = diag();
    tex_tri(8);
    const std::vector<u64> d1 = diag();
    EXPECT_EQ(d1[1 + TB_REASON_SOURCE] - d0[1 + TB_REASON_SOURCE], 2u);  // before and after
    EXPECT_EQ(d1[0] - d0[0], 2u);
    EXPECT_EQ(s_tb_n, 0);
    // A batchable bank triangle joins the batch.
    gldouble::g_banks.batchable = 1;
    tex_tri(8);
    tex_tri(16);
    EXPECT_EQ(s_tb_n, 6);
    EXPECT_EQ(gl_renderer_select_texture_bank(0), 1);
}

// The debug server tells the present paths' flushes apart by their site keys.
TEST_F(Batching, EachPresentPathCountsItsFlushesUnderItsOwnSites) {
    start(1);
    glb_set_draw_area(0, 0, 1023, 511);
    glb_wide_configure(426, 53);
    glb_wide_set_target(0);
    // Without a wide surface the second case would not exercise the wide present path.
    ASSERT_NE(wide_current_surface(), 0u);
    const struct {
        s32 flat, tex;
        void (*present)();
    } cases[] = {
        {10049, 10050, [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }},
        {10253, 10254, [] { gl_renderer_present_wide_fbo(0, 0, 240, 0); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.flat);
        const u64 flat = site_count(1, c.flat), tex = site_count(0, c.tex);
        testing::internal::CaptureStdout();
        // Each kind is drawn and presented separately. With both pending, the second draw could
        // flush the first under another site, and the present would not be counted for it.
        glb_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7C00);  // one batch pending at a time
        c.present();
        tex_tri(16);
        c.present();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(site_count(1, c.flat), flat + 1);
        EXPECT_EQ(site_count(0, c.tex), tex + 1);
    }
    glb_wide_configure(0, 0);
}

// At 4x each VRAM pixel is a 4 x 4 block. The line must fill the blocks of x 0 to 10, both ends
// included, without spilling into x 11 or the row below.
TEST_F(Batching, ALineAtFourTimesCoversItsPixelsAndNoMore) {
    start(4);
    glb_draw_line(0, 0, 10, 0, 0x03E0);
    gl_renderer_sync_cpu();
    for (int x = 0; x <= 10; ++x) EXPECT_EQ(vram[x], 0x03E0) << x;
    EXPECT_EQ(vram[11], 0);
    EXPECT_EQ(vram[1024], 0);
}

// From 2x a line joins the flat batch as a quad. It stays 2D: an opaque line clears the bloom
// source bit (stencil bit 1) under it, also where it crosses a 3D triangle just drawn, whose
// batch marks the bit, whether that batch is still open or already flushed.
TEST_F(Batching, ALineQuadIsNoBloomSourceBesideA3dTriangle) {
    for (const bool flushed : {false, true}) {
        SCOPED_TRACE(flushed ? "triangle flushed first" : "triangle batch still open");
        start(2);
        glb_set_draw_area(0, 0, 1023, 511);
        s_bcls_on = 1;
        // Precise coordinates carry 16 fraction bits, so 40 << 16 is 40.0 and matches the integer
        // corners drawn below.
        glb_set_precise_triangle(1, 0, 0, 40 << 16, 0, 0, 40 << 16);
        glb_set_depth_triangle(1, 2000.0f, 2000.0f, 2000.0f);
        glb_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x001F);
        if (flushed) gl_renderer_flush_cpu_uploads();
        // The line ends at (30, 10), on the triangle's slanted edge where x + y = 40, so its whole
        // length crosses the triangle.
        glb_draw_line(0, 10, 30, 10, 0x03E0);
        gl_renderer_flush_cpu_uploads();
        s_bcls_on = 0;
        const std::vector<u8> st = gltest::read_hr_stencil();
        // At 2x the stencil rows are 2048 wide. Pixel (5, 10) is read at row 20, column 10, and
        // the mask 2 picks out stencil bit 1.
        const auto bloom = [&](int x, int y) { return (st[static_cast<size_t>(2 * y) * 2048 + 2 * x] & 2) != 0; };
        EXPECT_TRUE(bloom(5, 5)) << "the triangle beside the line";
        for (int x = 0; x <= 30; x += 5) EXPECT_FALSE(bloom(x, 10)) << "under the line at x " << x;
    }
}

TEST_F(Batching, OpaqueBatchWithoutMaskSwitchesLeavesTheStencilStale) {
    start(1);
    ASSERT_EQ(s_stencil_valid, 1);
    // With set-mask on, the same opaque triangle keeps the stencil valid, which makes the mask
    // switches the only difference from the second draw.
    glb_set_mask_bits(1, 0);
    tex_tri(0);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_stencil_valid, 1);
    glb_set_mask_bits(0, 0);
    tex_tri(0);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(s_stencil_valid, 0);
    // Check-mask rebuilds it from the mask bits before it is needed.
    glb_set_mask_bits(0, 1);
    EXPECT_EQ(s_stencil_valid, 1);
}

TEST_F(Batching, AccurateBlendingConstants) {
    start(1);
    const struct {
        int accurate, mode;
        float constant;
    } cases[] = {{1, 0, 128.0f / 255.0f}, {1, 3, 64.0f / 255.0f}, {0, 0, 0.5f}, {0, 3, 0.25f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "accurate " << c.accurate << " mode " << c.mode);
        gl_renderer_set_accurate_blending(c.accurate);
        glb_set_semi_transparency(1, c.mode);
        glb_draw_flat_triangle(0, 0, 8, 0, 0, 8, 0x7FFF);
        gl_renderer_flush_cpu_uploads();
        // The blend colour is GL state that remains after the draw, so reading it after the flush
        // shows the constant the batch used. Only alpha is compared.
        GLfloat colour[4] = {};
        glGetFloatv(GL_BLEND_COLOR, colour);
        EXPECT_FLOAT_EQ(colour[3], c.constant);
    }
}

}  // namespace
