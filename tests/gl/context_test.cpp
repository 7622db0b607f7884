// Context creation on a real llvmpipe context: the start-up lines, the scale decision as the
// driver's limits and the switches make it, the uniforms it sets, and every failure path.
#include <EGL/egl.h>

#include "gl_fixture.h"
#include "gl/context/gl_api.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "platform/env.h"

namespace {

using gltest::count_of;
using gltest::GlTest;

TEST_F(GlTest, ScaleTwoStartsWithTheReadyLines) {
    ASSERT_EQ(init(2), 1);
    EXPECT_EQ(count_of(output(), "quillmere: OpenGL context created ("), 1) << output();
    EXPECT_EQ(count_of(output(), "quillmere: GL GPU pipeline ready (internal scale 2x, mask-bit stencil, texture "
                                 "window, GPU copy/upload)\n"),
              1)
        << output();
    EXPECT_EQ(count_of(output(), "quillmere: GL textured batching = LLE\n"), 1) << output();
    EXPECT_EQ(count_of(output(), "clamped"), 0);

    GlScaleReport r{};
    EXPECT_EQ(gl_renderer_scale_info(&r), 1);
    EXPECT_EQ(r.requested, 2);
    EXPECT_EQ(r.effective, 2);
    EXPECT_EQ(r.hr_scale, 2);
    // VRAM is 1024 by 512, so a 2x surface measures 2048 by 1024.
    EXPECT_EQ(r.surface_w, 2048);
    EXPECT_EQ(r.surface_h, 1024);
    EXPECT_EQ(r.drawable_w, 64);
    EXPECT_EQ(r.drawable_h, 64);
    EXPECT_EQ(r.budget_mib, 2048);
    EXPECT_EQ(r.hires_window, 0);
    EXPECT_EQ(r.window_tiles, 0);
    EXPECT_EQ(r.window_mib, 0);
    // With no report to fill, the query answers 0 even though a context exists.
    EXPECT_EQ(gl_renderer_scale_info(nullptr), 0);
    // The whole VRAM is queued for upload once the pipeline stands.
    ASSERT_EQ(s_up_nrects, 1);
    // Corners are inclusive: (1023, 511) is the last pixel of the 1024 by 512 VRAM.
    EXPECT_EQ(s_up_rects[0].x1, 1023);
    EXPECT_EQ(s_up_rects[0].y1, 511);
}

TEST_F(GlTest, TextureLimitChoosesTheHighResolutionWindow) {
    // The limit has to be in place before init, which decides the scale. 4096 / 1024 leaves room
    // for 4x at most; a full surface at 8x would be 8192 wide.
    platform_env_set("PSX_GL_MAX_DIM", "4096", 0);
    ASSERT_EQ(init(8), 1);
    EXPECT_EQ(count_of(output(), "quillmere: GL internal scale 8x: the full-VRAM surface stops at 4x here (GPU max "
                                 "texture 4096, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 8x "
                                 "(high-resolution window)\n"),
              1)
        << output();
    EXPECT_EQ(count_of(output(), "(internal scale 8x windowed, mask-bit stencil"), 1) << output();
    GlScaleReport r{};
    ASSERT_EQ(gl_renderer_scale_info(&r), 1);
    EXPECT_EQ(r.hires_window, 1);
    EXPECT_EQ(r.effective, 8);
    // In window mode the two scales part: the VRAM surface stays at 1x and 1024 wide, while the
    // effective scale is the 8x asked for.
    EXPECT_EQ(r.hr_scale, 1);
    EXPECT_EQ(r.surface_w, 1024);
    EXPECT_EQ(r.gpu_max_dim, 4096);
    // Choosing the window does not count as a clamp. The request is met in full, so there is no
    // reason to report and the largest fit is still 8.
    EXPECT_EQ(r.clamp_reason, 0);
    EXPECT_EQ(r.largest_fit, 8);
    EXPECT_NE(s_hiw_scratch_fbo, 0u);
}

TEST_F(GlTest, ForbiddenWindowClampsToTheTextureLimit) {
    platform_env_set("PSX_GL_MAX_DIM", "4096", 0);
    // Same limit and request as the windowed case, but with the window switched off the scale
    // itself drops to 4x, where 4 * 1024 = 4096 just fits.
    platform_env_set("PSX_GL_HIRES_WINDOW", "0", 0);
    ASSERT_EQ(init(8), 1);
    EXPECT_EQ(count_of(output(), "quillmere: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture "
                                 "4096, budget 2048 MiB)\n"),
              1)
        << output();
    GlScaleReport r{};
    ASSERT_EQ(gl_renderer_scale_info(&r), 1);
    EXPECT_EQ(r.effective, 4);
    EXPECT_EQ(r.hr_scale, 4);
    EXPECT_EQ(r.hires_window, 0);
    EXPECT_EQ(r.clamp_reason, GL_CLAMP_TEXTURE_LIMIT);
    EXPECT_EQ(r.surface_w, 4096);
}

TEST_F(GlTest, TheDriverLimitAloneWindowsTwentyTimes) {
    GLint limit = 0;
    {
        ASSERT_EQ(init(1), 1);
        // The driver's own limit is known only after an init, so a 1x context is opened to read it
        // and shut down before the 20x one is made.
        limit = s_gl_max_dim;
        gl_renderer_shutdown();
    }
    // The expected line quotes 16384 and 16x (16384 / 1024), so it holds for this limit alone. A
    // full surface at 20x would need 20480 texels across.
    if (limit != 16384) GTEST_SKIP() << "this driver's limit is " << limit;
    ASSERT_EQ(init(20), 1);
    EXPECT_EQ(count_of(output(), "quillmere: GL internal scale 20x: the full-VRAM surface stops at 16x here (GPU max "
                                 "texture 16384, budget 2048 MiB); keeping VRAM at 1x and the displayed area at 20x "
                                 "(high-resolution window)\n"),
              1)
        << output();
    EXPECT_EQ(s_out_scale, 20);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_scale_clamp_reason, 0);
}

// The sub-pixel shift of the drawing programs: 0.5 / scale - 1/64. The fuller textured
// variants are built at their first use and take the placement then.
TEST_F(GlTest, ShiftUniformFollowsTheScale) {
    // Worked out: 0.5 - 0.015625 = 0.484375, 0.25 - 0.015625 = 0.234375 and 0.125 - 0.015625 =
    // 0.109375. All three have exact binary forms, so the uniforms can be compared for equality.
    const struct {
        int scale;
        float shift;
    } cases[] = {{1, 0.484375f}, {2, 0.234375f}, {4, 0.109375f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scale);
        ASSERT_EQ(init(c.scale), 1);
        EXPECT_EQ(s_tex_prog, 0u) << "built at the first use, not before";
        // Until this build the program is 0 and has no uniforms to read. In the later rounds the
        // zero check above also shows that shutdown cleared the program of the round before.
        ASSERT_NE(gl_textured_program_build(TEX_VARIANT_FULL), 0u);
        for (GLuint program : {s_geo_prog, s_tex_prog, s_tex_simple_prog, s_blit_prog})
            EXPECT_EQ(gltest::uniform_float(program, "u_shift"), c.shift);
        // Half of VRAM's 1024 columns, counted in native pixels, so the value is the same at each
        // scale.
        EXPECT_EQ(gltest::uniform_float(s_geo_prog, "u_xhalf"), 512.0f);
        EXPECT_EQ(gltest::uniform_float(s_tex_prog, "u_xhalf"), 512.0f);
        EXPECT_EQ(gltest::uniform_float(s_tex_prog, "u_xscale"), 1.0f);
        gl_renderer_shutdown();
    }
}

TEST_F(GlTest, MissingRequiredEntryPointFallsBackWithoutAContext) {
    // Hidden before init, because the entry points are looked up there.
    gltest::hide_entry_point("glBlitFramebuffer");
    EXPECT_EQ(init(1), 0);
    EXPECT_EQ(count_of(output(), "quillmere: GL pipeline init failed — falling back to software renderer\n"), 1)
        << output();
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_FALSE(s_raster_ok);
    // The failed init must also leave nothing current in EGL, not just clear its own pointer.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    GlScaleReport r{};
    EXPECT_EQ(gl_renderer_scale_info(&r), 0);
    // The report was zeroed above, and a query that answers 0 must not leave a scale in it.
    EXPECT_EQ(r.effective, 0);
}

TEST_F(GlTest, MissingOptionalEntryPointIsNoFailure) {
    gltest::hide_entry_point("glFenceSync");
    EXPECT_EQ(init(1), 1) << output();
    // Only the hidden entry point stays null; its companion is still loaded, so each pointer has
    // to be tested on its own.
    EXPECT_EQ(p_glFenceSync, nullptr);
    EXPECT_NE(p_glDeleteSync, nullptr);
}

TEST_F(GlTest, SurfaceAllocationFailureRetriesOneScaleLower) {
    // 4096 is the width of the 4x surface alone; the retry at 3x asks for 3072 and goes through.
    gltest::fail_renderbuffer_width(4096);
    ASSERT_EQ(init(4), 1) << output();
    EXPECT_EQ(count_of(output(), "quillmere: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n"), 1)
        << output();
    EXPECT_EQ(count_of(output(), "(internal scale 3x, mask-bit stencil"), 1) << output();
    GlScaleReport r{};
    ASSERT_EQ(gl_renderer_scale_info(&r), 1);
    EXPECT_EQ(r.effective, 3);
    EXPECT_EQ(r.alloc_retries, 1);
    EXPECT_EQ(r.surface_w, 3072);
}

TEST_F(GlTest, SurfaceAllocationFailureAtOneFailsInit) {
    // 1024 is the 1x width. No lower scale is left to try, hence no retry line and a failed init.
    gltest::fail_renderbuffer_width(1024);
    EXPECT_EQ(init(1), 0);
    EXPECT_EQ(count_of(output(), "retrying"), 0) << output();
    EXPECT_EQ(count_of(output(), "GL pipeline init failed"), 1) << output();
    EXPECT_EQ(s_ctx, nullptr);
}

TEST_F(GlTest, SwapIntervalWithoutAContextIsUnknown) {
    EXPECT_EQ(gl_renderer_get_swap_interval(), -2);
    gl_renderer_set_swap_interval(0);
    EXPECT_EQ(s_swap_interval, 0);  // stored for the next context
    ASSERT_EQ(init(1), 1);
    EXPECT_EQ(gl_renderer_get_swap_interval(), 0);
    // EGL has no adaptive interval: the refusal falls back to 1.
    gl_renderer_set_swap_interval(-1);
    EXPECT_EQ(s_swap_interval, 1);
    EXPECT_EQ(gl_renderer_get_swap_interval(), 1);
}

// A second context sharing objects with the renderer's (the render and present threads' kind).
TEST_F(GlTest, SharedContextSeesTheRendererObjects) {
    ASSERT_EQ(init(1), 1);
    const GlSurfaceOps *ops = gl_surface_ops();
    void *shared = ops->create_context(window(), s_ctx);
    ASSERT_NE(shared, nullptr) << ops->error();
    EXPECT_EQ(glIsTexture(s_hr_tex), GL_TRUE);
    EXPECT_EQ(glIsTexture(s_raw_tex), GL_TRUE);
    // The renderer's context is made current again before the other is destroyed, so that the last
    // check is answered by the surviving context.
    ASSERT_EQ(ops->make_current(window(), s_ctx), 1);
    ops->destroy_context(shared);
    EXPECT_EQ(glIsTexture(s_hr_tex), GL_TRUE);
}

TEST_F(GlTest, ShutdownReadsDrawnPixelsBackFirst) {
    ASSERT_EQ(init(2), 1);
    // Written on the CPU side and uploaded by the flush, this pixel must come through the shutdown
    // unchanged.
    vram[5 * 1024 + 7] = 0x1234;
    gl_renderer_flush_cpu_uploads();
    // Something drawn on the GL side only: pure red with the mask bit over (10..13, 20..21).
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    // The surface is at 2x, so each native coordinate is doubled: 4 by 2 pixels at (10, 20) become
    // 8 by 4 texels at (20, 40).
    glScissor(10 * 2, 20 * 2, 4 * 2, 2 * 2);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The direct clear bypasses the renderer's own tracking, so the area is marked by hand. The
    // three points span the whole rectangle; (13, 21), checked below, is not one of them and is
    // covered only by their bounding box.
    const int xs[3] = {10, 13, 10}, ys[3] = {20, 20, 21};
    mark_prim_dirty(xs, ys, 3);
    gl_renderer_shutdown();
    EXPECT_EQ(s_ctx, nullptr);
    // Full red is 31 in the low five bits (0x001F), and alpha 1 becomes the mask bit (0x8000).
    EXPECT_EQ(vram[20 * 1024 + 10], 0x801F);
    EXPECT_EQ(vram[21 * 1024 + 13], 0x801F);
    EXPECT_EQ(vram[5 * 1024 + 7], 0x1234);
}

}  // namespace
