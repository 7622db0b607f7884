// GL_BACKEND's operations on a real context: the setters' ranges, the 24-bit movie skip of
// CPU uploads, the wrapping fill, the modulation after a reset, and the CPU image kept current
// in dual CPU authority.
#include <algorithm>
#include <string>
#include <vector>

#include "drawing_doubles.h"
#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/gl_backend.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"

namespace {

using gltest::GlTest;

// A 640 x 480 24-bit display at (0, 0): its band is 960 x 480 pixels.
void show_movie() {
    display_area_x = display_area_y = 0;
    hres1 = 3;  // 640
    hres2 = 0;
    h_display_x1 = 0x260;
    h_display_x2 = 0x260 + 640 * 4;
    v_display_y1 = 16;
    v_display_y2 = 256;
    vres = 1;
    vertical_interlace = 1;
    video_mode = 0;
    display_depth = 1;
}

class Backend : public GlTest {
protected:
    void start(int scale = 1) {
        gldouble::reset();
        ASSERT_EQ(init(scale), 1);
        glb_init(vram);
        std::fill(vram, vram + 1024 * 512, u16{0});
        gl_renderer_restage_vram_after_savestate();
    }
    void TearDown() override {
        display_depth = 0;
        vertical_interlace = 0;
        vres = 0;
        GlTest::TearDown();
    }
};

TEST_F(Backend, TheTableIsOfferedOnceThePipelineStands) {
    EXPECT_EQ(gl_backend_get(), nullptr);
    start();
    ASSERT_EQ(gl_backend_get(), &GL_BACKEND);
    EXPECT_STREQ(GL_BACKEND.name, "opengl");
    EXPECT_EQ(GL_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(GL_BACKEND.vram_upload_open, nullptr);
    EXPECT_EQ(GL_BACKEND.wide_set_target(0), nullptr);
}

TEST_F(Backend, SettersClampTheirValues) {
    glb_set_scale(0);
    EXPECT_EQ(s_req_scale, 1);
    glb_set_scale(64);
    EXPECT_EQ(s_req_scale, 32);
    glb_set_scale(1);
    glb_set_texture_filter(7);
    EXPECT_EQ(glb_texture_filter(), 0);
    glb_set_texture_filter(3);
    EXPECT_EQ(glb_texture_filter(), 3);
    glb_set_texture_filter(0);
    glb_set_perspective_triangle(1, 1.0f, 0.0f, 2.0f);
    EXPECT_EQ(s_pq_valid, 0);
    glb_set_perspective_triangle(1, 1.0f, 0.5f, 2.0f);
    EXPECT_EQ(s_pq_valid, 1);
    glb_clear_triangle_inputs();
}

TEST_F(Backend, MovieFramesOverTheDisplayedBandAreNotUploaded) {
    start();
    show_movie();
    depth24_upload_policy();
    ASSERT_EQ(s_depth24_skip_up, 1);
    const std::vector<u16> frame(1024 * 512, 0x1234);
    const struct {
        int x, y, w, h;
        bool queued;
    } cases[] = {
        {0, 0, 640, 480, false},   // a movie frame into the displayed band
        {0, 0, 200, 200, true},    // small: always queued
        {0, 0, 1024, 512, true},   // all of VRAM: queued, the skip record cleared
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        s_up_nrects = 0;
        depth24_mark_scanout_band();
        glb_vram_transfer_in(c.x, c.y, c.w, c.h, frame.data());
        EXPECT_EQ(s_up_nrects > 0, c.queued);
        if (c.w == 1024) {
            EXPECT_FALSE(s_d24_skip_fb.valid);
        }
    }
    display_depth = 0;
    s_up_nrects = 0;
    glb_vram_transfer_in(0, 0, 640, 480, frame.data());
    EXPECT_GT(s_up_nrects, 0);  // not 24-bit: queued
}

TEST_F(Backend, FillWrapsAtBothEdges) {
    start(2);
    glb_fill_rect(1000, 500, 100, 20, 0x001F);
    gl_renderer_sync_cpu();
    const auto at = [](int x, int y) { return vram[y * 1024 + x]; };
    for (int y : {500, 511, 0, 7})
        for (int x : {1000, 1023, 0, 75}) EXPECT_EQ(at(x, y), 0x001F) << x << "," << y;
    EXPECT_EQ(at(76, 0), 0);
    EXPECT_EQ(at(999, 500), 0);
    EXPECT_EQ(at(0, 8), 0);
    EXPECT_EQ(at(0, 499), 0);
}

// A copy whose staging block the GPU cannot hold says so once and leaves the GL side as it was;
// the next copy that fits goes through the same scratch.
TEST_F(Backend, ACopyTooLargeForTheScratchIsRefusedOnce) {
    start(2);
    glb_fill_rect(0, 0, 600, 16, 0x001F);
    s_gl_max_dim = 1024;  // a block of 600 columns at 2x needs 1200
    testing::internal::CaptureStdout();
    glb_copy_rect(0, 0, 0, 100, 600, 16);
    glb_copy_rect(0, 0, 0, 200, 600, 16);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gltest::count_of(out, "quillmere: GL copy/stencil scratch 1200x64 refused (GPU limit 1024); kept at "),
              1)
        << out;
    EXPECT_EQ(gltest::count_of(out, "refused"), 1) << out;
    glb_copy_rect(0, 0, 0, 300, 500, 16);
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[100 * 1024 + 10], 0);
    EXPECT_EQ(vram[200 * 1024 + 10], 0);
    EXPECT_EQ(vram[300 * 1024 + 10], 0x001F);
    EXPECT_EQ(vram[300 * 1024 + 499], 0x001F);
    EXPECT_EQ(vram[300 * 1024 + 500], 0);
}

// After a reset a texel keeps its own colour until a command sets the modulation: the reset
// value is the neutral 128 of the 8-bit modulation, as the software rasteriser's is.
TEST_F(Backend, ResetModulationIsNeutral) {
    start();
    glb_set_color_modulation(40, 200, 7, 0);
    glb_init(vram);
    const u16 texel = 20 | 10 << 5 | 30 << 10;
    const std::vector<u16> texels(16, texel);
    glb_vram_transfer_in(0, 0, 4, 4, texels.data());
    glb_draw_textured_rect(100, 100, 4, 4, 0, 0, 0, 0, 2 << 7);
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[101 * 1024 + 101], texel);
}

TEST_F(Backend, DualAuthorityKeepsTheCpuImageCurrent) {
    start();
    gl_renderer_set_cpu_auth_dual(1);
    const u64 readbacks_from = s_coh_seq;
    glb_draw_flat_rect(10, 10, 20, 20, 0x7C00);
    glb_fill_rect(100, 100, 8, 8, 0x03E0);
    EXPECT_EQ(vram[15 * 1024 + 15], 0x7C00);  // drawn into the CPU image at once
    EXPECT_EQ(vram[100 * 1024 + 100], 0x03E0);
    EXPECT_EQ(s_gpu_dirty, 0);
    gl_renderer_sync_cpu();
    for (u64 i = readbacks_from; i < s_coh_seq; ++i) EXPECT_NE(s_coh_ring[i & (COH_RING_SIZE - 1)].kind, COH_READBACK);
    gl_renderer_set_cpu_auth_dual(0);
}

}  // namespace
