// The OpenXR swapchain copies on a real context: a small picture drawn into a texture of its
// size keeps or turns its rows, applies gamma and the sRGB-to-linear curve, and leaves the GL
// state it touched as it found it; the desktop picture's native rectangle is copied in linear
// light.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "framegen/passes/openxr_gl.h"
#include "gl/context/gl_api.h"
#include "gl_fixture.h"
#include "present/present_state.h"

namespace {

// Draws a 4 by 2 picture, or clears a patch of the window to one colour, lets the OpenXR copy
// calls carry it into a texture, then reads that texture back through a framebuffer. picture
// supplies the source bytes, texture makes the GL objects, and expect_channel computes on the CPU
// what each channel should have become. Each test needs a GL context and a successful init(1)
// before anything else. The native-rectangle test also writes the global s_native_surface_rect and
// has to zero it again.
class OpenXrDraw : public gltest::GlTest {};

constexpr int kW = 4, kH = 2;

// Bottom row 5, 64, 128, 255 in red; top row 200 in green; alpha 255.
std::vector<u8> picture() {
    // Filling with 255 settles every alpha, so the loop below writes only the colour channels.
    std::vector<u8> p(kW * kH * 4, 255);
    // 5 / 255 is 0.0196, below the sRGB curve's 0.04045 threshold, so the straight segment is
    // exercised too; 64 and 128 fall on the power segment.
    const u8 reds[kW] = {5, 64, 128, 255};
    for (int x = 0; x < kW; ++x) {
        u8 *b = &p[x * 4];
        b[0] = reds[x], b[1] = 0, b[2] = 0;
        u8 *t = &p[(kW + x) * 4];
        t[0] = 0, t[1] = 200, t[2] = 0;
    }
    return p;
}

// Leaves the new texture bound on the active unit. With null pixels GL allocates storage of
// undefined content, which is enough for a texture that is about to be overwritten.
GLuint texture(const std::vector<u8> *pixels) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels ? pixels->data() : nullptr);
    // GL's default minifying filter expects mipmaps, and with level 0 alone the texture would be
    // incomplete when sampled.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return t;
}

// Gamma is applied before the linear curve. For 128 (0.502), gamma 2.0 alone gives 0.708, or 181;
// the linear curve alone gives 0.216, or 55.
u8 expect_channel(u8 in, float gamma, bool linear) {
    double c = in / 255.0;
    if (gamma != 1.0f) c = std::pow(c, 1.0 / gamma);
    if (linear) c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    return static_cast<u8>(std::lround(c * 255.0));
}

TEST_F(OpenXrDraw, FlipGammaLinearAndStateKept) {
    QM_REQUIRE_GL();
    ASSERT_EQ(init(1), 1);
    const std::vector<u8> src = picture();
    const GLuint source = texture(&src), target = texture(nullptr);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    // This binding stays for all the cases: openxr_color_draw is given no target, and the
    // read-back uses the same framebuffer.
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(p_glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

    const struct {
        int flip;
        float gamma;
        int linear;
    } cases[] = {{0, 1.0f, 0}, {1, 1.0f, 0}, {0, 2.0f, 0}, {0, 1.0f, 1}, {1, 2.2f, 1}};
    for (const auto &c : cases) {
        // A draw that kept this 2 by 1 viewport could not fill the 4 by 2 target, so it must set
        // its own and then bring this one back.
        glViewport(1, 1, 2, 1);
        glEnable(GL_BLEND);
        p_glActiveTexture(GL_TEXTURE3);
        glBindTexture(GL_TEXTURE_2D, target);
        // Unit 0 is selected last because the binding query below reports on the active unit only.
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, target);
        ASSERT_EQ(openxr_color_draw(source, kW, kH, c.flip, c.gamma, c.linear), 1);
        GLint viewport[4] = {}, tex = 0, active = 0, min_filter = 0;
        glGetIntegerv(GL_VIEWPORT, viewport);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        EXPECT_EQ(viewport[0], 1);
        EXPECT_EQ(viewport[2], 2);
        EXPECT_EQ(static_cast<GLuint>(tex), target);
        EXPECT_EQ(active, GL_TEXTURE0);
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        // The filter belongs to the texture object, so the source must be bound to ask for it;
        // this changes the binding and so follows the binding check.
        glBindTexture(GL_TEXTURE_2D, source);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
        EXPECT_EQ(min_filter, GL_NEAREST) << "the source's filter is put back";

        std::vector<u8> out(kW * kH * 4);
        gl_read_pixels_finished(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    // When turned, output row 0 is expected from source row 2 - 1 - 0 = 1, and row
                    // 1 from row 0.
                    const int sy = c.flip ? kH - 1 - y : y;
                    const u8 want = expect_channel(src[(sy * kW + x) * 4 + ch], c.gamma, c.linear != 0);
                    EXPECT_NEAR(out[(y * kW + x) * 4 + ch], want, 1)
                        << "flip " << c.flip << " gamma " << c.gamma << " linear " << c.linear << " at " << x << ","
                        << y << " channel " << ch;
                }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &source);
    glDeleteTextures(1, &target);
}

TEST_F(OpenXrDraw, NativeRectangleIsCopiedInLinearLight) {
    QM_REQUIRE_GL();
    ASSERT_EQ(init(1), 1);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // An enabled scissor would limit the black clear. With black all round, a copy from the wrong
    // position shows up as dark pixels.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(8, 4, kW, kH);
    glClearColor(128 / 255.0f, 64 / 255.0f, 1.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const s32 rect[4] = {8, 4, kW, kH};
    for (int i = 0; i < 4; ++i) s_native_surface_rect[i] = rect[i];

    const GLuint target = texture(nullptr);
    EXPECT_EQ(openxr_copy_native(nullptr, target, kW, kH), 1);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST)) << "put back";
    // The rectangle is global, so it must not reach later tests; the zeros also set up the refusal
    // checked at the end.
    for (s32 &v : s_native_surface_rect) v = 0;

    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    std::vector<u8> out(kW * kH * 4);
    gl_read_pixels_finished(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    // The clear colour should arrive as 55, 13 and 255; full intensity is unchanged by the curve.
    const u8 want[3] = {expect_channel(128, 1.0f, true), expect_channel(64, 1.0f, true), 255};
    for (int i = 0; i < kW * kH; ++i)
        for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(out[i * 4 + ch], want[ch], 1) << "pixel " << i << " channel " << ch;
    EXPECT_EQ(openxr_copy_native(nullptr, target, kW, kH), 0) << "no native rectangle";
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &target);
}

TEST_F(OpenXrDraw, NoPublishedPairCopiesNothing) {
    QM_REQUIRE_GL();
    ASSERT_EQ(init(1), 1);
    const GLuint target = texture(nullptr);
    EXPECT_EQ(openxr_copy_eye(0, target, kW, kH), 0);
    EXPECT_EQ(openxr_copy_eye(2, target, kW, kH), 0);
    glDeleteTextures(1, &target);
}

}  // namespace
