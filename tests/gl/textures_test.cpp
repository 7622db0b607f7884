// Textured drawing on a real context: texel bounds and nudges, the HD replacement cache,
// texture banks in HD authority, and projected triangles clipped at the near plane.
#include <vector>

#include "drawing_doubles.h"
#include "gl/gl_test_seams.h"
#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gpu/gpu.h"

namespace {

using gltest::GlTest;

const float kWhite[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};

class Textures : public GlTest {
protected:
    void start() {
        gldouble::reset();
        ASSERT_EQ(init(1), 1);
        glb_init(vram);
        gl_renderer_flush_cpu_uploads();
    }
    void TearDown() override {
        gl_renderer_clear_hd_texture_cache();
        gldouble::reset();
        GlTest::TearDown();
    }
    static const TexturedVertex &vertex(int i) { return s_tb[i]; }
};

TEST_F(Textures, SpriteBoundsAndMirroring) {
    start();
    // Unmirrored 16-wide sprite at u 0: bounds 0..15, coordinates as given.
    gpu_textured_rect(0, 0, 16, 16, 0, 0, 16, 16, 0, 480, 8, -1);
    EXPECT_EQ(vertex(0).limits[0], 0.0f);
    EXPECT_EQ(vertex(0).limits[2], 15.0f);
    EXPECT_EQ(vertex(0).uv[0], 0.0f);
    flush_tex_batch_impl();
    // Mirrored: u from 20 down to 4 draws with both u raised by 1 and bounds 5..20.
    gpu_textured_rect(0, 0, 16, 16, 20, 0, 4, 16, 0, 480, 8, -1);
    EXPECT_EQ(vertex(0).uv[0], 21.0f);
    EXPECT_EQ(vertex(1).uv[0], 5.0f);
    EXPECT_EQ(vertex(0).limits[0], 5.0f);
    EXPECT_EQ(vertex(0).limits[2], 20.0f);
    flush_tex_batch_impl();
}

TEST_F(Textures, TriangleBoundsNudgesAndTheWholePage) {
    start();
    const struct {
        int xs[3], ys[3], us[3], vs[3];
        float u0, umin, umax;
    } cases[] = {
        // u grows to the right: the far texel is never sampled.
        {{0, 16, 0}, {0, 0, 16}, {0, 16, 0}, {0, 0, 16}, 0.0f, 0.0f, 15.0f},
        // u falls to the right: coordinates raised by 1, bounds from min + 1.
        {{0, 16, 0}, {0, 0, 16}, {16, 0, 16}, {0, 0, 16}, 17.0f, 1.0f, 16.0f},
        // A span over 255 samples the whole page.
        {{0, 64, 0}, {0, 0, 64}, {0, 300, 0}, {0, 0, 64}, 0.0f, 0.0f, 255.0f},
        // Degenerate (zero area): plain bounds, no nudge.
        {{0, 8, 16}, {0, 8, 16}, {16, 8, 0}, {0, 0, 0}, 16.0f, 0.0f, 16.0f},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "u " << c.us[0] << "," << c.us[1] << "," << c.us[2]);
        gpu_textured_triangle(c.xs, c.ys, c.us, c.vs, kWhite, 8, 0, 480, 1, -1, nullptr);
        EXPECT_EQ(vertex(0).uv[0], c.u0);
        EXPECT_EQ(vertex(0).limits[0], c.umin);
        EXPECT_EQ(vertex(0).limits[2], c.umax);
        flush_tex_batch_impl();
    }
}

TEST_F(Textures, HdImagesUploadOnceAndStayWithinTheBudget) {
    start();
    gl_renderer_set_hd_texture_mode(1);
    auto &hd = gldouble::g_hd;
    hd.offer = true;
    hd.width = hd.height = 16;
    hd.pixels.assign(16 * 16 * 4, 0xFF);
    const int xs[3] = {0, 16, 0}, ys[3] = {0, 0, 16}, us[3] = {0, 16, 0}, vs[3] = {0, 0, 16};
    gpu_textured_triangle(xs, ys, us, vs, kWhite, 8, 0, 480, 1, -1, nullptr);
    gpu_textured_triangle(xs, ys, us, vs, kWhite, 8, 0, 480, 1, -1, nullptr);
    EXPECT_EQ(hd.uploads, 1);
    EXPECT_EQ(hd.applied, 2);
    EXPECT_EQ(vertex(0).hd_mode, 1.0f);
    int w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(hd.key, hd.generation, &w, &h), 1);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(gl_renderer_hd_texture_cached(hd.key, hd.generation + 1, &w, &h), 0);

    // 129 MiB is never cached; the draw samples native texels.
    gl_renderer_clear_hd_texture_cache();
    hd.key = 2;
    hd.width = 4096;
    hd.height = 8256;  // 4096 x 4 x 8256 bytes = 129 MiB
    hd.pixels.clear();
    hd.pixels.shrink_to_fit();
    std::vector<u8> big(static_cast<size_t>(4096) * 4 * 8256, 0x80);
    hd.pixels.swap(big);
    const int uploads = hd.uploads;
    gpu_textured_triangle(xs, ys, us, vs, kWhite, 8, 0, 480, 1, -1, nullptr);
    EXPECT_EQ(hd.uploads, uploads);
    EXPECT_EQ(vertex(s_tb_n - 1).hd_mode, 0.0f);
    EXPECT_EQ(gl_hd_cache_rows(), 0);
    std::vector<u8>().swap(hd.pixels);

    // A full cache evicts the least recently used row first.
    hd.width = hd.height = 4;
    hd.pixels.assign(4 * 4 * 4, 0x40);
    for (u64 k = 100; k < 100 + 256; ++k) {
        hd.key = k;
        gpu_textured_triangle(xs, ys, us, vs, kWhite, 8, 0, 480, 1, -1, nullptr);
    }
    EXPECT_EQ(gl_hd_cache_rows(), 256);
    hd.key = 100;  // touch the oldest, so the second oldest goes
    gpu_textured_triangle(xs, ys, us, vs, kWhite, 8, 0, 480, 1, -1, nullptr);
    hd.key = 999;
    gpu_textured_triangle(xs, ys, us, vs, kWhite, 8, 0, 480, 1, -1, nullptr);
    EXPECT_EQ(hd.evictions, 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(100, hd.generation, &w, &h), 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(101, hd.generation, &w, &h), 0);
    EXPECT_EQ(gl_renderer_hd_texture_cached(999, hd.generation, &w, &h), 1);
    gl_renderer_set_hd_texture_mode(0);
}

TEST_F(Textures, BankZeroDeselectsEvenInHdAuthority) {
    start();
    gldouble::g_banks.pixels.assign(16, 1);
    gldouble::g_banks.width = gldouble::g_banks.height = 4;
    ASSERT_EQ(gl_renderer_select_texture_bank(3), 1);
    EXPECT_NE(s_selected_bank_tex, 0u);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(gl_renderer_select_texture_bank(3), 0);
    EXPECT_EQ(gl_renderer_select_texture_bank(0x10000), 1);
    EXPECT_EQ(s_selected_bank_tex, 0u);
    gl_renderer_set_hd_texture_mode(0);
}

// A bank selected before HD authority turns on is let go: the CPU image leads from then on
// and its software draw knows no banks, so the GL draw samples VRAM as it does.
TEST_F(Textures, HdAuthorityDrawsFromVramNotTheBankSelectedBefore) {
    start();
    glb_set_draw_area(0, 0, 1023, 511);
    glb_set_color_modulation(128, 128, 128, 1);
    glb_fill_rect(512, 0, 64, 64, 0x03E0);  // 15-bit page 8: green
    gldouble::g_banks.pixels.assign(256 * 256, 0x001F);  // the bank: red
    gldouble::g_banks.width = gldouble::g_banks.height = 256;
    ASSERT_EQ(gl_renderer_select_texture_bank(5), 1);
    gl_renderer_set_hd_texture_mode(1);
    glb_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, 8 | 0x100);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(vram[108 * 1024 + 108], 0x03E0) << "the software draw beside it";
    const u32 px = gltest::read_hr_colour()[108 * 1024 + 108];
    EXPECT_EQ(px & 0xF8F8F8u, 0x00F800u) << std::hex << px;
    gl_renderer_set_hd_texture_mode(0);
}

TEST_F(Textures, ProjectedTrianglesClipAtTheNearPlane) {
    start();
    const auto v = [](double x, double y, double w) { return GlProjectedVertex{x * w, y * w, w, 0, 0, 1, 1, 1}; };
    const GlProjectedVertex behind[3] = {v(10, 10, 0.5), v(50, 10, 0.9), v(10, 50, 0.2)};
    EXPECT_EQ(gl_renderer_draw_projected_triangle(behind, 8, 0, 480, 1, -1, 1), 0);
    EXPECT_EQ(s_tb_n, 0);
    // One vertex behind the near plane: the clipped polygon is a quad, drawn as a fan of two.
    const GlProjectedVertex crossing[3] = {v(10, 10, 2.0), v(50, 10, 2.0), v(10, 50, 0.5)};
    EXPECT_EQ(gl_renderer_draw_projected_triangle(crossing, 8, 0, 480, 1, -1, 1), 1);
    EXPECT_EQ(s_tb_n, 6);
    for (int i = 0; i < 6; ++i) EXPECT_GE(1.0f / vertex(i).q, 0.999f) << i;
    EXPECT_EQ(s_pc_valid, 0);
    flush_tex_batch_impl();
}

}  // namespace
