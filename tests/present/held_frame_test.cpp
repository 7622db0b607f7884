// The held frame without a window copy at every present: a held present draws the last
// present again, a VRAM picture from the copy of its source rectangle taken at the present,
// a CPU picture from its texture, a blank present as black, and shows exactly the window the
// present showed, whatever the guest drew since; a stalled netplay session shows it the same way.
#include <vector>

#include "host/host_test_seams.h"
#include "present_fixture.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/context/gl_api.h"
#include "gpu/gpu.h"
#include "host/host_frontend.h"
#include "host/host_sw_present.h"
#include "present/interp.h"
#include "present/presentation.h"
#include "present/present_state.h"

namespace {

using presenttest::capture_stdout;
using presenttest::fill_vram;
using presenttest::PresentTest;

class HeldFrame : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(start(400, 330));
    }
    // Paints over the window so that only a held present can bring the picture back.
    static void scribble() {
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    // Blocks of colour with a mask bit here and there over the displayed rectangle.
    static void paint_picture() {
        for (int i = 0; i < 12; ++i)
            fill_vram(8 + i * 26, 4 + (i % 5) * 45, 23, 37, static_cast<u16>(0x1234 * (i + 1) ^ (i & 1) << 15));
    }
};

TEST_F(HeldFrame, AVramPresentIsHeldAsShownWhateverIsDrawnAfterIt) {
    const struct {
        int smooth, force_4_3;
    } cases[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const auto &c : cases) {
        paint_picture();
        capture_stdout([&] { gl_renderer_present_vram(0, 0, 320, 240, c.smooth, c.force_4_3); });
        const std::vector<u8> shown = read_window();
        EXPECT_EQ(s_hold_kind, 3) << "the present kept its source instead of copying the window";
        fill_vram(0, 0, 320, 240, 0x001F);  // the guest draws over what was shown
        glb_draw_flat_triangle(0, 0, 319, 0, 0, 239, 0x03E0);
        scribble();
        EXPECT_EQ(gl_renderer_present_hold_last(), 1);
        EXPECT_EQ(read_window(), shown) << "smooth " << c.smooth << ", 4:3 " << c.force_4_3;
        EXPECT_EQ(s_hold_kind, 1);  // the held picture is now the window copy
        scribble();
        EXPECT_EQ(gl_renderer_present_hold_last(), 1);
        EXPECT_EQ(read_window(), shown);
        gl_renderer_invalidate_present();
    }
}

TEST_F(HeldFrame, CpuAndBlankPresentsAreHeldAsShown) {
    std::vector<u32> picture(256 * 224);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<u32>(i * 2654435761u) | 0xFF000000u;
    capture_stdout([&] { gl_renderer_present(picture.data(), 256, 224, 1, 0, 0); });
    std::vector<u8> shown = read_window();
    EXPECT_EQ(s_hold_kind, 3);
    scribble();
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(read_window(), shown);

    capture_stdout([] { gl_renderer_present_blank(); });
    shown = read_window();
    EXPECT_EQ(s_hold_kind, 3);
    scribble();
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(read_window(), shown);
    EXPECT_EQ(pixel(200, 165), 0x000000u);
}

// A stalled netplay session keeps the window alive with the held frame, through the OpenGL
// presenter when it is up, with blending held off so nothing moves towards a frame that does not
// come.
TEST_F(HeldFrame, AStalledSessionRepresentsTheHeldFrameWithBlendingOff) {
    paint_picture();
    capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 1, 0); });
    const std::vector<u8> shown = read_window();
    scribble();
    g_gl_active = 1;
    netplay_hold_last_forget();
    netplay_hold_last_present_tick();
    g_gl_active = 0;
    EXPECT_EQ(read_window(), shown);
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1);
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_invalidate_present();
}

TEST_F(HeldFrame, ASourceLargerThanTheWindowIsHeldAsAWindowCopy) {
    paint_picture();
    capture_stdout([] { gl_renderer_present_vram(0, 0, 640, 480, 0, 0); });  // 307,200 pixels > 132,000
    const std::vector<u8> shown = read_window();
    EXPECT_EQ(s_hold_kind, 1);
    fill_vram(0, 0, 640, 480, 0x001F);
    scribble();
    EXPECT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(read_window(), shown);
}

}  // namespace
