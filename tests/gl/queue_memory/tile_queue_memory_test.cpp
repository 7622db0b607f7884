// The draw queue of the high-resolution window tiles and native-wide passes when it cannot
// grow: the draw it refuses is drawn at once, into the tiles and into the wide surface, from its
// own vertices, after the draws queued before it. The program's operator new is replaced
// (alloc_failure.h) so that a test can make the queue's growth fail.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_failure.h"
#include "gl_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/wide/wide_surfaces.h"
#include "gl/hires/hiw.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "platform/env.h"

namespace {

using gltest::GlTest;

u32 xy(int x, int y) { return static_cast<u32>(x & 0xFFFF) | static_cast<u32>(y & 0xFFFF) << 16; }

// A flat triangle through the GPU (colour as GP0 writes it: blue, green, red).
void triangle(u32 bgr, int x) {
    gpu_write_gp0(0x20000000u | bgr);
    gpu_write_gp0(xy(x, 10));
    gpu_write_gp0(xy(x + 60, 10));
    gpu_write_gp0(xy(x, 70));
}

// The display area [0, 128) x [0, 80) at the output scale, as the tile holds it.
std::vector<u32> tile_picture() {
    std::vector<u32> out(128 * 4 * 80 * 4);
    EXPECT_EQ(gl_read_display_argb(0, 0, 128, 80, out.data(), 128 * 4 * 4, static_cast<int>(out.size()), nullptr,
                                   nullptr),
              static_cast<int>(out.size()));
    return out;
}

TEST_F(GlTest, ADrawTheTileQueueCannotTakeStillReachesTheTiles) {
    platform_env_set("PSX_GL_MAX_DIM", "2048", 0);  // 4x does not fit whole: window mode
    ASSERT_EQ(init(4), 1);
    ASSERT_TRUE(s_hiw);
    ASSERT_NE(hiw_ensure(0, 320), nullptr);
    gpu_reset_state(1);
    gl_renderer_restage_vram_after_savestate();
    gr_set_backend(1);
    gpu_reset_state(0);
    for (u32 w : {0xE3000000u, 0xE4000000u | (511u << 10 | 1023u), 0xE5000000u}) gpu_write_gp0(w);
    // A red triangle drawn and shown once, so that what the next one needs exists already.
    triangle(0x0000F8u, 4);
    tile_picture();
    hiw_release_queue();  // the next queued draw grows the queue from nothing
    qmtest::alloc_fail_size(256 * sizeof(HiwCmd));
    triangle(0x00F800u, 64);  // green
    const std::vector<u32> picture = tile_picture();
    const bool failed = !qmtest::alloc_fail_pending();
    qmtest::alloc_fail_size(0);
    ASSERT_TRUE(failed) << "the queue's growth was not refused";
    EXPECT_EQ(hiw_queue_length(), 0);
    // Inside each triangle, well away from its edges, at 4x.
    const auto at = [&](int x, int y) { return picture[static_cast<size_t>(y * 4) * 512 + x * 4] & 0xFFFFFFu; };
    EXPECT_EQ(at(14, 20), 0xF80000u);
    EXPECT_EQ(at(74, 20), 0x00F800u) << "the refused draw is missing from the tile";
    gr_set_backend(0);
}

TEST_F(GlTest, AWidePassTheQueueCannotTakeIsDrawnWithItsOwnVertices) {
    ASSERT_EQ(init(2), 1);
    ASSERT_FALSE(s_hiw);
    glb_init(vram);
    glb_set_draw_area(0, 0, 1023, 511);
    glb_wide_configure(426, 53);
    const s32 fast = glw::s_wide_fast;
    glw::s_wide_fast = 0;  // every wide pass is queued, the centre's too
    glb_wide_set_target(0);
    // 256 red triangles in the 4:3 frame, opaque and semi-transparent in turn so that each is
    // a batch of its own and a wide pass in the queue: its first block of commands is full.
    for (int i = 0; i < 256; ++i) {
        glb_set_semi_transparency(i & 1, 0);
        glb_draw_flat_triangle(100, 100, 130, 100, 100, 130, 0x001F);
    }
    // A green triangle in the left margin: its wide pass is the one the queue cannot take.
    glb_set_semi_transparency(0, 0);
    glb_draw_flat_triangle(-50, 100, -10, 100, -50, 140, 0x03E0);
    qmtest::alloc_fail_size(512 * sizeof(HiwCmd));
    gl_renderer_flush_cpu_uploads();  // draws the pending batch
    const bool failed = !qmtest::alloc_fail_pending();
    qmtest::alloc_fail_size(0);
    ASSERT_TRUE(failed) << "the queue's growth was not refused";
    hiw_flush_queue();
    // Wide column 53 + x: the green triangle's inside at VRAM (-40, 110), at 2x.
    u8 px[4] = {};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, glw::s_wide_fbo[wide_slot_of(glw::g_wide_cur)]);
    glReadPixels((53 - 40) * 2, 110 * 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(px[0], 0);
    EXPECT_EQ(px[1], 248) << "the refused wide pass drew other vertices";
    glb_wide_disable_target();
    glb_wide_configure(0, 0);
    glw::s_wide_fast = fast;
}

}  // namespace
