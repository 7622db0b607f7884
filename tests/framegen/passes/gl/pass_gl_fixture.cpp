/*
 * Brings up a renderer in which render passes can run, and reads back the images they leave. SetUp
 * starts the context, turns interpolation on and then presents one picture, and it asserts that
 * this gave a valid capture before a test body runs. TearDown turns interpolation off and clears
 * the debug switches before the base fixture is torn down.
 */
#include "framegen/framegen_test_seams.h"
#include "pass_gl_fixture.h"

#include "framegen/pass_generations.h"
#include "gl/context/gl_surface.h"
#include "gl_fixture.h"
#include "framegen/passes/pass_gl.h"
#include "present/interp.h"
#include "present/interp_state.h"
#include "present/interp_schedule.h"
#include "present/presentation.h"

namespace passgltest {

void PassGlTest::SetUp() {
    PresentTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked before GL
    // is used here.
    if (IsSkipped()) return;
    // The EGL surface whose renderbuffer allocation can be made to fail for one width.
    // (The wrapper is installed at context creation only while a width is set.)
    gl_surface_use(gltest::wrapped_egl());
    gltest::fail_renderbuffer_width(99991);
    ASSERT_TRUE(start(64, 48, scale_));
    gltest::fail_renderbuffer_width(0);
    presenttest::capture_stdout([] {
        gl_renderer_set_interpolation(1, 144, 0, 60, 2);
        gl_renderer_set_interpolation_source(1);
    });
    present_frame();
    ASSERT_GT(s_interp_valid, 0);
}

void PassGlTest::present_frame() {
    frame_interpolation_schedule_reset(&s_interp_schedule);
    presenttest::capture_stdout([] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); });
}

void PassGlTest::TearDown() {
    presenttest::capture_stdout([] {
        gl_renderer_set_interpolation_source(0);
        gl_renderer_set_interpolation(0, 144, 0, 60, 0);
    });
    presenttest::set_env("PSX_RENDER_PASS_VERIFY", nullptr);
    presenttest::set_env("PSX_RENDER_PASS_REFUSE", nullptr);
    pass_gl_forget_env();
    gltest::fail_renderbuffer_width(0);
    PresentTest::TearDown();
    pass_gl_forget_env();
}

u32 generation_pixel(int slot, u32 index, int x, int y) {
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pgen_tex[slot][index], 0);
    u32 p = 0;
    gl_read_pixels_finished(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    // Drops alpha. Red is the lowest byte on a little-endian host, so pure blue reads as 0xF80000.
    return p & 0xFFFFFFu;
}

}  // namespace passgltest
