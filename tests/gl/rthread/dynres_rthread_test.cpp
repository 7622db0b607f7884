// Dynamic-resolution steps while the render thread runs: the emulation side records the step
// once per level without taking the context, and the render thread applies it with the
// display rectangle that came with it.
#include "gl_fixture.h"
#include "gl/dynres/dynres.h"
#include "gl/dynres/dynres_api.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "present/render_thread.h"

namespace {

using gltest::GlTest;

class DynresRenderThread : public GlTest {
protected:
    void TearDown() override {
        gl_renderer_render_thread_stop();
        s_dyn_on = 0;
        GlTest::TearDown();
        gr_set_backend(GPU_RENDERER_SOFTWARE);
    }
};

TEST_F(DynresRenderThread, TheSameLevelTwiceRecordsOneStep) {
    s_dyn_on = 1;
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_reset_state(1);
    ASSERT_EQ(init(4), 1);
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_reset_state(0);
    // A shown 320 x 240 display at (64, 16) and a drawing area inside it.
    for (u32 w : {0x05000000u | 64u | 16u << 10, 0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12,
                  0x07000000u | 16u | (16u + 240u) << 10, 0x08000001u, 0x03000000u})
        gpu_write_gp1(w);
    for (u32 w : {0xE3000000u | 64u | 16u << 10, 0xE4000000u | 383u | 255u << 10}) gpu_write_gp0(w);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    DynresStepStats st{};
    gl_renderer_dynres_stats(&st);
    const u64 steps = st.steps;

    RtStats before{}, after{};
    rt_get_stats(&before);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    rt_get_stats(&after);
    EXPECT_EQ(after.records - before.records, 1u);
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.level, 2);  // the level sent
    EXPECT_EQ(st.pending, 0);

    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.steps, steps + 1);
    EXPECT_EQ(st.last_from, 4);
    EXPECT_EQ(st.last_to, 2);
    EXPECT_EQ(st.rects, 1);  // the display rectangle from the record covers the drawing area
    EXPECT_EQ(s_dyn_rth_disp_valid, 0);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(s_hr_scale, 2);
    EXPECT_EQ(s_out_scale, 2);
}

}  // namespace
