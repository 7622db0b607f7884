// The skip test of the VRAM path on 16 x 16 present-dirty tiles, forced presents, the
// present ring, the held frame and the stereo gate.
#include <vector>

#include "framegen/framegen_test_seams.h"
#include "present_fixture.h"
#include "core/time/cycles.h"
#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_api.h"
#include "gl/readback/gl_readback.h"
#include "present/presentation.h"
#include "present/present_state.h"

namespace {

using presenttest::capture_stdout;
using presenttest::fill_vram;
using presenttest::PresentTest;
using presenttest::set_env;

// Presents rectangles of VRAM on a 64 x 48 surface and judges each present by two counters,
// presents skipped and presents swapped. The fixture starts the renderer and clears the counters;
// present() makes one call and takes both counts, which also sets them back to zero for the next.
// The tests write some of the renderer's globals directly (forced presents, ring position, stereo
// state) to reach a case without playing up to it.
class Skip : public PresentTest {
protected:
    // A skip raised in the base SetUp only returns from that function, so it has to be asked for
    // here before the renderer is started.
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(start(64, 48));
        gl_renderer_present_probe_reset();
    }
    // Presents rect and answers (skipped, swapped) since the last call.
    std::pair<u64, u64> present(int x, int y, int w, int h) {
        capture_stdout([&] { gl_renderer_present_vram(x, y, w, h, 0, 0); });
        u64 skipped = 0, swapped = 0;
        gl_renderer_present_probe_take(&skipped, &swapped, nullptr, nullptr);
        return {skipped, swapped};
    }
    using Counts = std::pair<u64, u64>;
};

TEST_F(Skip, AnUnchangedRectangleIsSkippedUntilSomethingIsDrawnInIt) {
    // Pending forced presents swap even an unchanged rectangle, so with any left the second
    // present would not be skipped.
    s_force_present_remaining = 0;
    EXPECT_EQ(present(0, 0, 320, 240), Counts(0, 1));
    EXPECT_EQ(present(0, 0, 320, 240), Counts(1, 0));
    // The triangle starts at tile column 25 and row 18, while 320 x 240 covers columns 0 to 19 and
    // rows 0 to 14.
    glb_draw_flat_triangle(400, 300, 420, 300, 400, 320, 0x7FFF);  // outside
    EXPECT_EQ(present(0, 0, 320, 240), Counts(1, 0));
    glb_draw_flat_triangle(100, 100, 120, 100, 100, 120, 0x7FFF);  // inside
    EXPECT_EQ(present(0, 0, 320, 240), Counts(0, 1));
    EXPECT_EQ(present(0, 0, 320, 240), Counts(1, 0));
    EXPECT_EQ(present(0, 0, 256, 240), Counts(0, 1));  // another rectangle
}

TEST_F(Skip, InvalidationForcesEightPresents) {
    present(0, 0, 320, 240);
    gl_renderer_invalidate_present();
    s32 forced = 0;
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &forced);
    EXPECT_EQ(forced, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(present(0, 0, 320, 240), Counts(0, 1)) << i;
    EXPECT_EQ(present(0, 0, 320, 240), Counts(1, 0));
}

TEST_F(Skip, ARectanglePartlyOutsideVramTestsAndClearsOnlyItsInsideTiles) {
    s_force_present_remaining = 0;
    present_mark_all_dirty();
    // The rectangle runs from x = -16 to 15, so tile column 0 is its only inside column; column -1
    // must not be taken for column 63, which starts at 1008.
    EXPECT_EQ(present(-16, 0, 32, 16), Counts(0, 1));
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 16, 16), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(1008, 0, 16, 16), 1);  // no wrap to the right edge
    EXPECT_EQ(present(-16, 0, 32, 16), Counts(1, 0));
    fill_vram(1008, 0, 16, 16, 0x001F);
    EXPECT_EQ(present(-16, 0, 32, 16), Counts(1, 0));
    fill_vram(0, 0, 4, 4, 0x001F);
    EXPECT_EQ(present(-16, 0, 32, 16), Counts(0, 1));
    // 2000 is past the right edge; wrapped it would be 976, a tile still dirty from the mark
    // above, so 0 shows that it is left out.
    EXPECT_EQ(gl_renderer_present_rect_dirty(2000, 0, 16, 16), 0);
}

TEST_F(Skip, TheRingKeepsTheLast4096Presents) {
    const u64 before = gl_renderer_pres_total();
    present(0, 0, 320, 240);
    PresRingEntry e{};
    ASSERT_EQ(gl_renderer_pres_total(), before + 1);
    ASSERT_EQ(gl_renderer_pres_get(before, &e), 1);
    EXPECT_EQ(e.path, 0);
    EXPECT_EQ(e.src_w, 320);
    EXPECT_EQ(e.pic_w, 64);
    EXPECT_EQ(e.pic_h, 48);
    // Moves the ring to 5000 presents without making them: numbers 904 to 4999 can be read, 903 is
    // already overwritten and 5000 has not come yet.
    s_pres_seq = 5000;
    EXPECT_EQ(gl_renderer_pres_get(5000 - 4096, &e), 1);
    EXPECT_EQ(gl_renderer_pres_get(5000 - 4097, &e), 0);
    EXPECT_EQ(gl_renderer_pres_get(5000, &e), 0);
}

TEST_F(Skip, TheHeldFrameRedrawsTheWindowCopy) {
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    fill_vram(0, 0, 320, 240, 0x03E0);  // green
    present(0, 0, 320, 240);
    // Paints the window blue without going through the renderer, so that green afterwards can only
    // come from the held copy.
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(pixel(32, 24), 0x0000FFu);
    u64 swapped = 0;
    gl_renderer_present_probe_take(nullptr, &swapped, nullptr, nullptr);
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(pixel(32, 24), 0x00F800u);
    gl_renderer_present_probe_take(nullptr, &swapped, nullptr, nullptr);
    EXPECT_EQ(swapped, 1u);
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
}

GLuint solid_texture(int w, int h, u32 rgba) {
    std::vector<u32> px(static_cast<size_t>(w) * h, rgba);
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

TEST_F(Skip, AFreshStereoPairIsShownSideBySideUnlessRefused) {
    StereoPair &pair = s_stereo_pair[0];
    pair = StereoPair{};
    pair.texture[0] = solid_texture(320, 240, 0xFF0000FFu);  // red
    pair.texture[1] = solid_texture(320, 240, 0xFF00FF00u);  // green
    pair.width[0] = pair.width[1] = 320;
    pair.height[0] = pair.height[1] = 240;
    pair.rect_w = 320;
    pair.rect_h = 240;
    pair.guest_cycle = psx_cycle_count;
    s_stereo_current = 0;
    s_stereo_mode = 1;
    s_stereo_valid = 1;
    const std::string out = capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_NE(out.find("path=5"), std::string::npos) << out;
    EXPECT_EQ(s_stereo_presents, 1u);
    // Each eye gets 32 of the 64 columns, so x = 10 falls in the left picture and x = 54 in the
    // right.
    EXPECT_EQ(pixel(10, 24), 0xFF0000u);
    EXPECT_EQ(pixel(54, 24), 0x00FF00u);
    set_env("PSX_RENDER_PASS_REFUSE", "1");
    pass_gl_forget_env();
    const std::string refused = capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
    EXPECT_NE(refused.find("path=0"), std::string::npos) << refused;
    set_env("PSX_RENDER_PASS_REFUSE", "");
    pass_gl_forget_env();
    // These globals outlive the test; left set, they could send a later present down the stereo
    // path.
    s_stereo_valid = 0;
    s_stereo_mode = 0;
    s_stereo_presents = 0;
}

}  // namespace
