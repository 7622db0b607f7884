// Reprojection on a real context: a known picture warped by a known camera motion lands where
// the projection says, uncovered places keep the unmoved picture, cells across a depth step
// are not warped, 2-D elements stay, HUD elements come from the previous picture (unless
// switched off), the classification is kept per key, a capture of another size falls back
// with the GL state untouched, and a program that fails to build leaves nothing ready and
// switches frame generation to replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_gl_objects.h"
#include "framegen/fg_reproject.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/rp_passes.h"
#include "framegen/rp_scene.h"
#include "gl_fixture.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"

namespace {

using rpscene::World;

// A colour per display pixel that tells where it came from.
u32 pixel_at(int x, int y) { return 0xFF000000u | static_cast<u32>(x & 0xFF) | static_cast<u32>(y & 0xFF) << 8 | 0x40u << 16; }
constexpr u32 kPrev = 0xFF00C000u;   // the previous picture
constexpr u32 kOutside = 0xFF123456u;

struct Image {
    GLuint fbo = 0, tex = 0, rb = 0;
    int w = 0, h = 0;
    Image(int width, int height, bool depth) : w(width), h(height) {
        tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        if (depth) {
            p_glGenRenderbuffers(1, &rb);
            p_glBindRenderbuffer(GL_RENDERBUFFER, rb);
            p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        }
        EXPECT_EQ(make_fbo(&fbo, tex, rb), 1);
    }
    ~Image() {
        p_glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
        if (rb) p_glDeleteRenderbuffers(1, &rb);
    }
    void fill(u32 (*f)(int, int), int S) {
        std::vector<u32> px(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = f(x / S, y / S);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    }
    std::vector<u32> read() const {
        std::vector<u32> px(static_cast<size_t>(w) * h);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        gl_read_pixels_finished(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
    RpCapture capture(int S) const { return RpCapture{fbo, tex, w, h, S}; }
};

constexpr int kW = 64, kH = 48;  // display size
constexpr int kX0 = 8, kY0 = 4;  // target area origin (display pixels)

class RpPasses : public gltest::GlTest {
protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_EQ(init(1), 1) << output();
        for (const char *n : {"PSX_RP_DEBUG", "PSX_RP_NOPREV"}) platform_env_unset(n);
    }
    void TearDown() override {
        rp_gl_release();
        for (const char *n : {"PSX_RP_DEBUG", "PSX_RP_NOPREV"}) platform_env_unset(n);
        GlTest::TearDown();
    }

    // Reprojects w's newer frame, its picture pixel_at at scale S, into a target with a margin
    // around the area; the target's pixels as display pixels (top-left sample of each).
    struct Out {
        int ok = 0;
        RpPassInfo info{};
        std::vector<u32> px;  // (kW + 2 kX0) x (kH + 2 kY0) samples
        u32 at(int x, int y) const { return px[static_cast<size_t>(y + kY0) * (kW + 2 * kX0) + x + kX0]; }
    };
    Out run(const World &w, double phase, int S, u64 key = 1, bool prev = false, bool other = false, float ox = 0) {
        Image cap(kW * S, kH * S, false), before(kW * S, kH * S, false);
        cap.fill(pixel_at, S);
        before.fill([](int, int) { return kPrev; }, S);
        Image target((kW + 2 * kX0) * S, (kH + 2 * kY0) * S, true);
        target.fill([](int, int) { return kOutside; }, S);
        RpRequest rq{};
        rq.src = w.src_frame(ox);
        rq.other = w.other_frame(ox);
        if (!other) rq.other.prims = nullptr;
        rq.fit = &w.fit;
        rq.states = w.states.data();
        rq.phase = phase;
        rq.cap = cap.capture(S);
        if (prev) rq.prev = before.capture(S);
        rq.target = target.fbo;
        rq.x = kX0;
        rq.y = kY0;
        rq.w = kW;
        rq.h = kH;
        rq.S = S;
        rq.key = key;
        Out o;
        s32 cold = 0;
        EXPECT_EQ(rp_gl_build(&cold), 1);
        o.ok = rp_gl_reproject(&rq, &o.info);
        const std::vector<u32> all = target.read();
        const int tw = kW + 2 * kX0, th = kH + 2 * kY0;
        o.px.resize(static_cast<size_t>(tw) * th);
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) o.px[static_cast<size_t>(y) * tw + x] = all[static_cast<size_t>(y * S) * tw * S + x * S];
        return o;
    }
};

TEST_F(RpPasses, PlaneMovesByTheProjectedCameraMotion) {
    // A plane at depth 600 seen with projection distance 100: a camera shift of 6 units moves
    // it by one pixel at phase 0 (the older frame); at phase 1 nothing moves.
    struct Case {
        double tx, ty, phase;
        int S, dx, dy;
    } const cases[] = {
        {0, 0, 0.0, 1, 0, 0},    {0, 0, 0.0, 2, 0, 0},     {30, -200, 1.0, 1, 0, 0}, {-30, 0, 0.0, 1, 5, 0},
        {0, -18, 0.0, 2, 0, 3},  {-60, 24, 0.5, 1, 5, -2}, {-60, 24, 0.5, 2, 5, -2},
    };
    u64 key = 0;
    for (const Case &c : cases) {
        World w(kW, kH, c.tx, c.ty, 0);
        w.plane(0, 0, kW, kH, 600);
        const Out o = run(w, c.phase, c.S, ++key);
        ASSERT_EQ(o.ok, 1);
        int wrong = 0;
        for (int y = -kY0; y < kH + kY0; ++y)
            for (int x = -kX0; x < kW + kX0; ++x) {
                u32 want = kOutside;
                if (x >= 0 && y >= 0 && x < kW && y < kH) {
                    const int sx = x - c.dx, sy = y - c.dy;
                    // Uncovered places keep the unmoved picture.
                    want = sx >= 0 && sy >= 0 && sx < kW && sy < kH ? pixel_at(sx, sy) : pixel_at(x, y);
                }
                wrong += o.at(x, y) != want;
            }
        EXPECT_EQ(wrong, 0) << "t " << c.tx << "," << c.ty << " phase " << c.phase << " S " << c.S;
        EXPECT_EQ(o.info.zn, 6u);
        EXPECT_EQ(o.info.depth_drawn, 1);
    }
}

TEST_F(RpPasses, ForwardMotionScalesAboutTheProjectionCentre) {
    // The camera 300 units nearer in the newer frame: at phase 0 a plane at depth 600 lies at
    // 900, two thirds as large about the projection centre, which sits at display x 24 of an
    // image whose display origin is 8 pixels in (image x 32).
    World w(kW, kH, 0, 0, -300);
    w.cx = 24;
    w.plane(-8, 0, kW - 8, kH, 600);
    const Out o = run(w, 0.0, 1, 1, false, false, 8);
    ASSERT_EQ(o.ok, 1);
    for (int k = -4; k <= 4; ++k)
        for (int m = -3; m <= 3; ++m)
            EXPECT_EQ(o.at(32 + 2 * k, 24 + 2 * m), pixel_at(32 + 3 * k, 24 + 3 * m)) << k << "," << m;
}

TEST_F(RpPasses, NearerSurfaceWinsWhereWarpedCellsOverlap) {
    // Near plane (depth 600) on the left moves 10 pixels, far plane (1200) on the right 5: over
    // columns 37-40 both land, and the near one shows.
    World w(kW, kH, -60, 0, 0);
    w.plane(0, 0, 32, kH, 600);
    w.plane(32, 0, kW, kH, 1200);
    const Out o = run(w, 0.0, 1);
    ASSERT_EQ(o.ok, 1);
    for (int x = 37; x <= 40; ++x) EXPECT_EQ(o.at(x, 10), pixel_at(x - 10, 10)) << x;
    EXPECT_EQ(o.at(45, 10), pixel_at(40, 10));
    EXPECT_EQ(o.at(20, 10), pixel_at(10, 10));
}

TEST_F(RpPasses, CellsAcrossADepthStepAreNotWarped) {
    // With the grid shown as a pattern (blue) and no motion, a cell straddling the step between
    // depths 1000 and Z is warped only while Z <= 1000 x 1.06 + 4.
    platform_env_set("PSX_RP_DEBUG", "1", 0);
    for (const float z : {1060.0f, 1070.0f}) {
        rp_gl_release();
        World w(kW, kH);
        w.plane(0, 0, 32, kH, 1000);
        w.plane(32, 0, kW, kH, z);
        const Out o = run(w, 0.0, 1);
        ASSERT_EQ(o.ok, 1);
        EXPECT_EQ(rp_gl_debug_mode(), 1);
        const auto warped = [&](int x) { return (o.at(x, 20) >> 16 & 0xFF) == 0xFF; };
        EXPECT_TRUE(warped(30)) << z;
        EXPECT_TRUE(warped(32)) << z;
        EXPECT_EQ(warped(31), z <= 1064.0f) << z;
        if (z > 1064.0f) {
            EXPECT_EQ(o.at(31, 20), pixel_at(31, 20));
        }
    }
}

TEST_F(RpPasses, DebugViewPastThirtyTwoBitsIsNoView) {
    // 4294967297 is held at the largest number, which names no view; its low bits are view 1.
    platform_env_set("PSX_RP_DEBUG", "4294967297", 0);
    World w(kW, kH);
    w.plane(0, 0, kW, kH, 1000);
    ASSERT_EQ(run(w, 0.0, 1).ok, 1);
    EXPECT_EQ(rp_gl_debug_mode(), 2147483647);
}

TEST_F(RpPasses, FlatElementsStayAndHudComesFromThePreviousPicture) {
    // The plane moves 5 pixels right; a rectangle and a HUD triangle are drawn over it.
    struct Case {
        bool prev, noprev;
        u32 hud;  // expected at the HUD element: 0 = the unmoved picture
    } const cases[] = {{true, false, kPrev}, {true, true, 0}, {false, false, 0}};
    for (const Case &c : cases) {
        rp_gl_release();
        if (c.noprev) platform_env_set("PSX_RP_NOPREV", "1", 0);
        else platform_env_unset("PSX_RP_NOPREV");
        World w(kW, kH, -30, 0, 0);
        w.plane(0, 0, kW, kH, 600);
        w.rect(20, 20, 30, 30);
        w.hud(40, 6, 12, 16);
        const Out o = run(w, 0.0, 1, 1, c.prev, true);
        ASSERT_EQ(o.ok, 1);
        EXPECT_EQ(rp_gl_no_prev(), c.noprev ? 1 : 0);
        for (int y = 20; y < 30; ++y)
            for (int x = 20; x < 30; ++x) ASSERT_EQ(o.at(x, y), pixel_at(x, y)) << x << "," << y;
        EXPECT_EQ(o.at(42, 8), c.hud ? c.hud : pixel_at(42, 8));
        EXPECT_EQ(o.at(10, 40), pixel_at(5, 40));  // the plane itself moved
    }
}

TEST_F(RpPasses, ClassificationIsKeptPerKey) {
    // The same frame again, now with a rectangle over the plane: under the same key the kept
    // classification (without the rectangle) still moves the plane there; a new key draws the
    // rectangle in and the plane under it stays.
    World moving(kW, kH, -30, 0, 0);
    moving.plane(0, 0, kW, kH, 600);
    World covered(kW, kH, -30, 0, 0);
    covered.plane(0, 0, kW, kH, 600);
    covered.rect(0, 0, kW, kH);
    const Out first = run(moving, 0.0, 1, 7);
    ASSERT_EQ(first.ok, 1);
    EXPECT_EQ(first.at(20, 20), pixel_at(15, 20));
    const Out cached = run(covered, 0.0, 1, 7);
    ASSERT_EQ(cached.ok, 1);
    EXPECT_EQ(cached.info.depth_drawn, 0);
    EXPECT_EQ(cached.info.zn, 6u);
    EXPECT_EQ(cached.at(20, 20), pixel_at(15, 20));
    const Out fresh = run(covered, 0.0, 1, 8);
    ASSERT_EQ(fresh.ok, 1);
    EXPECT_EQ(fresh.info.depth_drawn, 1);
    EXPECT_EQ(fresh.info.zn, 18u);
    EXPECT_EQ(fresh.at(20, 20), pixel_at(20, 20));
}

TEST_F(RpPasses, MismatchedCaptureFallsBackWithStateRestored) {
    World w(kW, kH, -30, 0, 0);
    w.plane(0, 0, kW, kH, 600);
    ASSERT_EQ(rp_gl_build(nullptr), 1);
    Image cap(kW - 1, kH, false);
    Image target(kW, kH, true);
    target.fill([](int, int) { return kOutside; }, 1);
    RpRequest rq{};
    rq.src = w.src_frame();
    rq.fit = &w.fit;
    rq.states = w.states.data();
    rq.cap = cap.capture(1);
    rq.target = target.fbo;
    rq.w = kW;
    rq.h = kH;
    rq.S = 1;
    glViewport(1, 2, 3, 4);
    glEnable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, cap.fbo);
    RpPassInfo info;
    EXPECT_EQ(rp_gl_reproject(&rq, &info), 0);
    rq.w = 0;
    EXPECT_EQ(rp_gl_reproject(&rq, &info), 0);
    GLint vp[4], fbo = 0;
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    EXPECT_EQ(vp[0], 1);
    EXPECT_EQ(vp[3], 4);
    EXPECT_EQ(static_cast<GLuint>(fbo), cap.fbo);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (u32 p : target.read()) ASSERT_EQ(p, kOutside);
}

TEST_F(RpPasses, ReprojectedFrameLeavesTheGlStateAsFound) {
    // Including what the passes change beyond the viewport and the switches: depth test, its
    // comparison and write mask, colour mask, clear values, the scissor box, the read
    // framebuffer and the texture units. A colour mask left off by the caller does not stop
    // the frame from being drawn.
    World w(kW, kH, -30, 0, 0);
    w.plane(0, 0, kW, kH, 600);
    ASSERT_EQ(rp_gl_build(nullptr), 1);
    Image cap(kW, kH, false), target(kW, kH, true), other(4, 4, false);
    cap.fill(pixel_at, 1);
    RpRequest rq{};
    rq.src = w.src_frame();
    rq.fit = &w.fit;
    rq.states = w.states.data();
    rq.cap = cap.capture(1);
    rq.target = target.fbo;
    rq.w = kW;
    rq.h = kH;
    rq.S = 1;
    rq.key = 3;
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_GREATER);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClearDepth(0.5);
    glEnable(GL_SCISSOR_TEST);
    glScissor(5, 6, 7, 8);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, other.fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, cap.fbo);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, other.tex);
    RpPassInfo info;
    ASSERT_EQ(rp_gl_reproject(&rq, &info), 1);
    GLboolean colour[4];
    GLfloat clear[4], clear_depth = 0;
    glGetBooleanv(GL_COLOR_WRITEMASK, colour);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    glGetFloatv(GL_DEPTH_CLEAR_VALUE, &clear_depth);
    EXPECT_EQ(colour[1], GL_FALSE);
    EXPECT_EQ(colour[2], GL_TRUE);
    EXPECT_EQ(clear[2], 0.75f);
    EXPECT_EQ(clear_depth, 0.5f);
    GLint func = 0, box[4], draw = 0, read = 0, unit = 0, tex = 0;
    GLboolean mask = GL_TRUE;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    glGetIntegerv(GL_SCISSOR_BOX, box);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex);
    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_EQ(func, GL_GREATER);
    EXPECT_EQ(mask, GL_FALSE);
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    EXPECT_EQ(box[0], 5);
    EXPECT_EQ(box[3], 8);
    EXPECT_EQ(static_cast<GLuint>(draw), other.fbo);
    EXPECT_EQ(static_cast<GLuint>(read), cap.fbo);
    EXPECT_EQ(unit, GL_TEXTURE1);
    EXPECT_EQ(static_cast<GLuint>(tex), other.tex);
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDepthMask(GL_TRUE);
    glDisable(GL_SCISSOR_TEST);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    EXPECT_EQ(target.read()[20 * kW + 20], pixel_at(15, 20));
}

TEST_F(RpPasses, ProgramThatFailsToBuildLeavesNothingReady) {
    const char *good = rp_glsl_warp_fs;
    rp_glsl_warp_fs = "#version 330\nnot a shader";
    testing::internal::CaptureStdout();
    s32 cold = 0;
    const int built = rp_gl_build(&cold);
    // The driver's entry point also switches the method to replay.
    s_fg_reproject = 1;
    const int resources = rp_resources();
    testing::internal::GetCapturedStdout();
    rp_glsl_warp_fs = good;
    EXPECT_EQ(built, 0);
    EXPECT_EQ(resources, 0);
    EXPECT_EQ(s_fg_reproject, 0);
    EXPECT_EQ(rp_gl_built(), 0);
    World w(kW, kH);
    w.plane(0, 0, kW, kH, 600);
    RpRequest rq{};
    rq.src = w.src_frame();
    rq.w = kW;
    rq.h = kH;
    rq.S = 1;
    RpPassInfo info;
    EXPECT_EQ(rp_gl_reproject(&rq, &info), 0);
    EXPECT_EQ(rp_gl_build(&cold), 1);
    EXPECT_EQ(cold, 4);
}

}  // namespace
