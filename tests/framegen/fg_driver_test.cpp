// The frame-generation driver on the real renderer: synthetic guest frames (render-thread
// records) fed through the executor on an EGL pbuffer, the plan each present makes, the ticks
// that show generated frames and then the held real frame, replay of a recorded frame and the
// composed picture's rectangle. Times are the ones the driver asks for, never waited for.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_replay.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/context/gl_api.h"
#include "gl/wide/wide_surfaces.h"
#include "gl/hires/hiw.h"
#include "gl_fixture.h"
#include "gpu/gpu.h"
#include "platform/env.h"
#include "platform/platform_test_seams.h"
#include "present/presentation.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"
#include "present_fixture.h"

namespace {

using presenttest::PresentTest;

// A frozen clock for the driver: plans and due times are the ones it computes, never waited for.
u64 s_now = 1000000000000ull;
u64 fake_clock() { return s_now; }

void exec(u16 op, std::vector<s32> w) {
    w.resize(std::max<size_t>(w.size(), 8), 0);
    RtCmdHeader h{};
    h.op = op;
    h.payload = static_cast<u32>(w.size() * 4);
    gl_rth_exec(nullptr, &h, reinterpret_cast<const u8 *>(w.data()));
}

// A recorded present without overlay images.
void present(s32 x, s32 y, s32 w, s32 h) {
    std::vector<s32> p(20, 0);
    const s32 args[6] = {x, y, w, h, 0, 0};
    std::memcpy(&p[11], args, sizeof args);
    p[19] = 6;
    exec(31, p);
}

// One guest frame into the buffer at row by: a clear, then a red triangle shifted by dx.
void draw(s32 by, s32 dx, s32 h = 240) {
    exec(20, {0, by, 319, by + h - 1});
    exec(21, {0, by});
    exec(7, {0, by, 320, h, 0x0421});
    exec(9, {20 + dx, by + 20, 80 + dx, by + 20, 20 + dx, by + 80, 0x001F});
}

// A recorded native-wide present of the buffer at row by (base x 0, full height).
void present_wide(s32 by) {
    std::vector<s32> p(20, 0);
    const s32 args[4] = {0, by, 240, 0};
    std::memcpy(&p[11], args, sizeof args);
    p[19] = 4;
    exec(32, p);
}

// One native-wide guest frame at row by: a dark clear and a red triangle in the middle.
void draw_wide(s32 by) {
    exec(20, {0, by, 319, by + 239});
    exec(21, {0, by});
    exec(24, {0});
    exec(7, {0, by, 320, 240, 0x0421});
    exec(9, {100, by + 60, 220, by + 60, 100, by + 180, 0x001F});
}

// A triangle with precise corners at one PGXP depth, drawn in the buffer at row by.
void depth_triangle(s32 by, float z, u16 colour) {
    const s32 f = 65536;
    exec(5, {1, 20 * f, (by + 20) * f, 80 * f, (by + 20) * f, 20 * f, (by + 80) * f});
    s32 zw;
    std::memcpy(&zw, &z, 4);
    exec(39, {1, zw, zw, zw});
    exec(9, {20, by + 20, 80, by + 20, 20, by + 80, colour});
}

struct DepthBook {
    u64 tris = 0, clears = 0, reasons[5] = {};
    bool operator==(const DepthBook &o) const {
        return tris == o.tris && clears == o.clears && std::memcmp(reasons, o.reasons, sizeof reasons) == 0;
    }
};
DepthBook depth_book() {
    DepthBook b;
    gl_renderer_pgxp_render_stats(&b.tris, &b.clears, nullptr);
    gl_renderer_pgxp_depth_clear_reasons(b.reasons);
    return b;
}

s64 s_ahead = 0;
s64 fake_ahead() { return s_ahead; }

class FgDriver : public PresentTest {
protected:
    void SetUp() override {
        PresentTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        ASSERT_TRUE(start(320, 240, scale_));
        fg_clock = fake_clock;
        platform_env_unset("PSX_FRAME_GEN_FORCE");
        s_fg_guest_hz = 59.94;
        s_fg_refresh_hz = 60.0;
        s_fg_flip_vb = 1;
        s_fg_nbuf = 0;
        s_fg_dups = s_fg_flushed = s_fg_flips = 0;
        s_fg_rejected = s_fg_skipped_plan = 0;
        s_fg_end_ahead = s_fg_end_bp = s_fg_end_phase = 0;
        s_fg_generated = 0;
        s_fg_real_presents = 0;
        s_fg_due = 0;
        s_ahead = 0;
        fg_frames_ahead = fake_ahead;
        gl_renderer_set_frame_generation(1);
    }
    void TearDown() override {
        s_fg_hold_until = s_fg_resim_until = 0;  // on the frozen clock a hold would outlast the test
        fg_clock = rt_now_ns;
        fg_frames_ahead = rt_frames_ahead;
        platform_env_unset("PSX_FRAME_GEN_FORCE");
        gl_renderer_set_frame_generation(0);
        gl_renderer_set_pgxp_depth(0);
        gl_renderer_set_pgxp_depth_threshold(4096.0f);
        glb_wide_disable_target();
        glb_wide_configure(0, 0);
        PresentTest::TearDown();
    }
    void force(bool on) {
        presenttest::set_env("PSX_FRAME_GEN_FORCE", on ? "1" : nullptr);
        gl_renderer_set_frame_generation(1);
    }
    // Lists buffers A (row 0) and B (row 240), then draws and shows A for `vblanks` vblanks.
    void warm_up(int vblanks) {
        present(0, 0, 320, 240);
        present(0, 240, 320, 240);
        show(0, 0, vblanks);
    }
    // Native-wide (426 wide, margins of 53) with the slow compositing: lists buffers A and B,
    // then draws A and shows it for two vblanks.
    void wide_warm_up() {
        glw::s_wide_fast = 0;
        exec(22, {426, 53});
        present_wide(0);
        present_wide(240);
        draw_wide(0);
        present_wide(0);
        present_wide(0);
        exec(37, {0});
    }
    void show(s32 by, s32 dx, int vblanks, s32 h = 240) {
        draw(by, dx, h);
        for (int i = 0; i < vblanks; ++i) present(0, by, 320, h);
        exec(37, {0});
    }
    int scale_ = 1;
};

// The same at an internal scale of 2, where mask stencils are rebuilt over damaged rectangles.
class FgDriverScaled : public FgDriver {
protected:
    FgDriverScaled() { scale_ = 2; }
};

}  // namespace

TEST_F(FgDriver, ThirtyOnSixtyShowsOneGeneratedFrameAtHalfWay) {
    force(true);  // no projection sources: the fit fails, force plans anyway
    warm_up(2);
    show(240, 10, 1);  // the flip that plans
    EXPECT_EQ(s_fg_flip_vb, 2);
    EXPECT_EQ(s_fg_last_slots, 2);
    EXPECT_EQ(s_fg_last_n, 1);
    EXPECT_EQ(s_fg_fit.ok, 0);
    ASSERT_EQ(s_fg_pending, 1);
    // The first tick ran at once: one generated frame at phase 0.5.
    EXPECT_EQ(s_fg_generated.load(), 1u);
    EXPECT_NEAR(s_fg_replay_phase, 0.5, 0.02);
    EXPECT_EQ(s_fg_real_presents.load(), 0u);
    // The real frame is due one refresh later.
    EXPECT_EQ(s_fg_due - s_fg_t0, s_fg_step_ns);
    EXPECT_NEAR(static_cast<double>(s_fg_step_ns), 1e9 / 60.0, 1e3);
    EXPECT_EQ(fg_tick(nullptr, s_fg_due - 1), s_fg_due);  // early: wait
    EXPECT_EQ(fg_tick(nullptr, s_fg_due), 0u);
    EXPECT_EQ(s_fg_real_presents.load(), 1u);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_generated.load(), 1u);
}

TEST_F(FgDriver, DuplicatesBuffersAndSizeChanges) {
    warm_up(1);
    const u64 flips = s_fg_flips;
    present(0, 0, 320, 240);  // A again
    EXPECT_EQ(s_fg_dups, 1u);
    EXPECT_EQ(s_fg_flips, flips);
    // A fifth display rectangle pushes the oldest out and forgets the recording buffer.
    present(0, 100, 320, 240);
    present(320, 0, 320, 240);
    present(320, 240, 320, 240);
    ASSERT_EQ(s_fg_nbuf, 4);
    EXPECT_EQ(s_fg_buf[0].y, 240);
    EXPECT_EQ(s_fg_cur_buf, -1);
    EXPECT_EQ(s_fg_dups, 1u);

    // A size change between the two real frames names both rectangles.
    gl_renderer_set_frame_generation(1);
    s_fg_nbuf = 0;
    warm_up(1);
    show(240, 0, 1);
    show(0, 0, 1, 224);  // A shown at its new size
    EXPECT_STREQ(s_fg_noplan_why, "display size changed 320x240@0,240 -> 320x224@0,0");
    EXPECT_EQ(s_fg_pending, 0);
}

TEST_F(FgDriver, BadFitIsRejectedWithoutForce) {
    warm_up(2);
    s_fg_real_ema = s_fg_swap_ema = 0.0;  // room for a generated frame whatever the machine's load
    show(240, 10, 2);
    EXPECT_EQ(s_fg_rejected, 1u);
    EXPECT_STREQ(s_fg_reject_why, "no projections");
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_generated.load(), 0u);
}

TEST_F(FgDriver, EndsOfSequences) {
    force(true);
    s_fg_refresh_hz = 120.0;  // 30 fps on 120 Hz: three generated frames
    warm_up(2);
    show(240, 10, 1);
    ASSERT_EQ(s_fg_pending, 1);
    ASSERT_EQ(s_fg_n, 3);
    ASSERT_EQ(s_fg_k, 2);

    // A refused frame (its pair no longer valid) still advances k and the due time.
    s_fg_l[s_fg_pb].valid = 0;
    u64 due = s_fg_due;
    EXPECT_EQ(fg_tick(nullptr, due), due + s_fg_step_ns);
    EXPECT_EQ(s_fg_k, 3);
    EXPECT_EQ(s_fg_generated.load(), 1u);
    s_fg_l[s_fg_pb].valid = 1;

    // Two frames queued ahead without force end the sequence.
    s_fg_force = 0;
    s_ahead = 2;
    const u64 flushed = s_fg_flushed;
    EXPECT_EQ(fg_tick(nullptr, s_fg_due), 0u);
    EXPECT_EQ(s_fg_end_ahead, 1u);
    EXPECT_EQ(s_fg_flushed, flushed + 1);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_real_presents.load(), 1u);
}

// Frames queued ahead right after a generated frame was shown mean that generation falls
// behind: the tick counts a trip and lowers the ceiling. Frames a re-simulation queued (the
// self-check's recording and replays are presented unpaced) are no such sign.
TEST_F(FgDriver, FramesQueuedByAReSimulationAreNoTrip) {
    for (const bool resim : {false, true}) {
        SCOPED_TRACE(resim ? "re-simulated" : "played");
        force(true);
        s_fg_nbuf = 0;
        s_fg_refresh_hz = 120.0;
        warm_up(2);
        show(240, 10, 1);
        ASSERT_EQ(s_fg_pending, 1);
        ASSERT_EQ(s_fg_last_gen_ns, s_now);  // the first generated frame, just shown
        if (resim) gl_renderer_frame_gen_resim();
        s_fg_force = 0;
        s_ahead = 2;
        const s32 behind = s_fg_trip_behind;
        EXPECT_EQ(fg_tick(nullptr, s_fg_due), 0u);
        EXPECT_EQ(s_fg_trip_behind - behind, resim ? 0 : 1);
        EXPECT_EQ(s_fg_pending, 0);
        s_ahead = 0;
    }
}

TEST_F(FgDriver, NeedingAllFourSlotsFlushesThePendingSequence) {
    force(true);
    s_fg_refresh_hz = 120.0;
    warm_up(2);
    show(240, 10, 1);
    ASSERT_EQ(s_fg_pending, 1);
    const u64 flushed = s_fg_flushed;
    // The guest draws on without presenting: A, then B, then A again closes two more frames.
    draw(0, 20);
    draw(240, 30);
    EXPECT_EQ(s_fg_pending, 1);  // one slot was still free
    draw(0, 40);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(s_fg_flushed, flushed + 1);
    EXPECT_EQ(s_fg_real_presents.load(), 1u);
    const s32 slots[4] = {s_fg_cur, s_fg_older, s_fg_newer, -1};
    EXPECT_NE(slots[0], slots[1]);
    EXPECT_NE(slots[0], slots[2]);
}

TEST_F(FgDriver, AGeneratedFrameLeavesTheRealFramesDepthAsItWas) {
    constexpr u16 kRed = 0x001F, kGreen = 0x03E0;
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_depth_threshold(0.0f);  // depth clears only when asked for
    force(true);
    present(0, 0, 320, 240);
    present(0, 240, 320, 240);
    draw(0, 0);
    depth_triangle(0, 2000.0f, kRed);
    present(0, 0, 320, 240);
    present(0, 0, 320, 240);
    exec(37, {0});
    draw(240, 10);
    depth_triangle(240, 2000.0f, kRed);  // near
    const DepthBook before = depth_book();
    present(0, 240, 320, 240);  // asks for a depth clear, then draws a generated frame at once
    ASSERT_EQ(s_fg_generated.load(), 1u);
    ASSERT_EQ(s_fg_pending, 1);
    EXPECT_TRUE(depth_book() == before) << "the generated frame's depth triangles and clears counted as the real frame's";
    // The guest goes on drawing in the buffer it showed: a farther triangle over the near one.
    // The clear the present asked for comes first, so it is not tested against the old depth.
    depth_triangle(240, 5000.0f, kGreen);
    gl_renderer_sync_cpu();
    EXPECT_EQ(vram[270 * 1024 + 30] & 0x7FFF, kGreen);
    const DepthBook after = depth_book();
    EXPECT_EQ(after.clears, before.clears + 1);
    EXPECT_EQ(after.reasons[PGXP_CLEAR_PRESENT], before.reasons[PGXP_CLEAR_PRESENT] + 1);
}

// A generated frame drawn between the guest's records of a triangle (its precise positions,
// perspective weights, depths and projected UVs) and the triangle itself leaves those records
// as they were: the triangle the guest draws next still gets its precise vertices.
TEST_F(FgDriver, AGeneratedFrameLeavesTheNextTrianglesPreciseInputsAsTheyWere) {
    force(true);
    warm_up(2);
    draw(240, 10);
    const float xs[3] = {10.25f, 20.5f, 30.75f}, ys[3] = {5.5f, 250.25f, 260.75f}, q[3] = {0.5f, 0.25f, 0.125f};
    std::memcpy(s_pc_x, xs, sizeof xs);
    std::memcpy(s_pc_y, ys, sizeof ys);
    std::memcpy(s_pq, q, sizeof q);
    std::memcpy(s_pz, q, sizeof q);
    std::memcpy(s_puv_u, xs, sizeof xs);
    std::memcpy(s_puv_v, ys, sizeof ys);
    s_pc_valid = s_pq_valid = s_pz_valid = s_puv_valid = 1;
    present(0, 240, 320, 240);  // plans and draws a generated frame at once
    ASSERT_EQ(s_fg_generated.load(), 1u);
    EXPECT_EQ(s_pc_valid + s_pq_valid + s_pz_valid + s_puv_valid, 4);
    EXPECT_EQ(std::memcmp(s_pc_x, xs, sizeof xs), 0);
    EXPECT_EQ(std::memcmp(s_pc_y, ys, sizeof ys), 0);
    EXPECT_EQ(std::memcmp(s_pq, q, sizeof q), 0);
    EXPECT_EQ(std::memcmp(s_pz, q, sizeof q), 0);
    EXPECT_EQ(std::memcmp(s_puv_u, xs, sizeof xs), 0);
    EXPECT_EQ(std::memcmp(s_puv_v, ys, sizeof ys), 0);
    glb_clear_triangle_inputs();
}

// A generated native-wide frame is its replay over the live wide image: the real frame's
// deferred wide passes are in the image it copies, and the replay's own are in the picture it
// shows.
TEST_F(FgDriver, AGeneratedWideFrameDrawsTheDeferredWidePassesFirst) {
    force(true);
    s_fg_refresh_hz = 120.0;  // three generated frames per real one
    wide_warm_up();
    draw_wide(240);
    present_wide(240);
    ASSERT_EQ(s_fg_pending, 1);
    ASSERT_EQ(s_fg_generated.load(), 1u);
    ASSERT_TRUE(s_fg_l[s_fg_pb].wide);
    // The guest draws blue over the shown buffer before the next tick; its wide pass waits in
    // the queue. The next generated frame copies the live wide image as its background (blue,
    // once the queue is drawn) and replays the red triangle over it.
    exec(9, {0, 240, 700, 240, 0, 700, 0x7C00});
    ASSERT_NE(fg_tick(nullptr, s_fg_due), 0u);
    ASSERT_EQ(s_fg_generated.load(), 2u);
    EXPECT_EQ(hiw_queue_length(), 0) << "the generated frame left wide passes to be drawn after it was shown";
    // Window column 150 shows wide column 200 (VRAM x 147), inside the triangle at frame row 120;
    // window column 250 shows VRAM x 280, outside it.
    EXPECT_EQ(pixel(150, 120), 0xF80000u);
    EXPECT_EQ(pixel(250, 120), 0x0000F8u);
}

// A generated native-wide frame copies the live wide image's colour (its alpha the mask bit)
// over a generation surface whose stencil holds another frame's mask bits; a mask-checked draw
// of its replay rebuilds the stencil of every row and column it copied, the last ones included.
TEST_F(FgDriverScaled, AGeneratedWideFrameRebuildsTheMaskStencilOfAllItCopied) {
    force(true);
    wide_warm_up();
    // Buffer B: its clear, then, drawn outside the display rectangle (so never replayed), a
    // mask-setting triangle whose wide pass covers the right margin down to the last row and
    // column; then a mask-checked triangle inside.
    exec(20, {0, 240, 319, 479});
    exec(21, {0, 240});
    exec(24, {0});
    exec(7, {0, 240, 320, 240, 0x0421});
    exec(20, {320, 240, 639, 479});
    exec(2, {1, 0});
    exec(9, {310, 240, 1000, 240, 310, 1000, 0x7C00});
    exec(20, {0, 240, 319, 479});
    exec(2, {0, 1});
    exec(9, {100, 300, 220, 300, 100, 420, 0x001F});
    exec(2, {0, 0});
    present_wide(240);
    ASSERT_EQ(s_fg_generated.load(), 1u);
    ASSERT_TRUE(s_fg_l[s_fg_pb].wide);
    ASSERT_NE(s_fg_w_fbo, 0u);

    // Stencil bit 0 against alpha over the generation surface's rows of the source frame.
    const FgLogEntry &src = s_fg_l[s_fg_src_older ? s_fg_pa : s_fg_pb];
    const int S = 2, w = 426 * S, y0 = src.y * S, h = src.h * S;
    std::vector<u8> rgba(static_cast<size_t>(w) * h * 4), stencil(static_cast<size_t>(w) * h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_w_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glReadPixels(0, y0, w, h, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const auto at = [&](int x, int y) { return static_cast<size_t>(y) * w + x; };
    ASSERT_EQ(rgba[at(w - 1, h - 1) * 4 + 3], 255) << "the margin's mask bit did not reach the copied image";
    int stale = 0, first_x = -1, first_y = -1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int mask = rgba[at(x, y) * 4 + 3] >= 128 ? 1 : 0;
            if ((stencil[at(x, y)] & 1) == mask) continue;
            if (stale++ == 0) first_x = x, first_y = y;
        }
    EXPECT_EQ(stale, 0) << "first stale stencil at surface pixel " << first_x << "," << first_y + y0;
}

TEST_F(FgDriver, ShuttingTheRendererDownFreesTheRecordedPrimitives) {
    force(true);
    warm_up(2);
    show(240, 10, 1);
    ASSERT_NE(s_fg_l[s_fg_newer].prims.items, nullptr);
    gl_renderer_shutdown();
    for (const FgLogEntry &e : s_fg_l) {
        EXPECT_EQ(e.prims.items, nullptr);
        EXPECT_EQ(e.prims.capacity, 0u);
    }
}

// Replay of a recorded frame onto a background of its own clear colour redraws it exactly; a
// clear before the first drawing is skipped, a fill after it is not, and a triangle drawn
// outside the display rectangle is never replayed.
class FgReplay : public PresentTest, public ::testing::WithParamInterface<int> {
protected:
    void TearDown() override {
        gl_renderer_set_frame_generation(0);
        PresentTest::TearDown();
    }
};

namespace {

std::vector<u32> region(const std::vector<u32> &hr, int S, int x, int y, int w, int h) {
    std::vector<u32> out;
    for (int r = y * S; r < (y + h) * S; ++r)
        for (int c = x * S; c < (x + w) * S; ++c) out.push_back(hr[static_cast<size_t>(r) * 1024 * S + c]);
    return out;
}

void record_scene() {
    exec(20, {0, 0, 319, 239});
    exec(21, {0, 0});
    exec(7, {0, 0, 320, 240, 0x0C63});                                 // clear
    exec(9, {30, 30, 120, 40, 40, 150, 0x7C00});                       // flat
    exec(10, {150, 20, 0x001F, 300, 60, 0x03E0, 200, 200, 0x7C00});    // Gouraud
    exec(11, {20, 160, 0, 0, 100, 160, 63, 0, 20, 230, 0, 63, 0, 480, 8});
    exec(12, {200, 150, 0, 0, 0x808080, 300, 150, 63, 0, 0x4080C0, 250, 230, 0, 63, 0xC08040, 0, 480, 8, 0});
    exec(13, {240, 10, 40, 20, 0x7FFF});                               // flat rectangle
    exec(14, {130, 100, 32, 32, 0, 0, 0, 480, 8});                     // textured rectangle
    exec(16, {0, 239, 319, 120, 0x03FF});                              // line
    exec(7, {100, 200, 20, 20, 0x7C1F});                               // a fill after drawing
    exec(20, {0, 240, 319, 479});                                      // outside the display
    exec(9, {10, 250, 100, 250, 10, 300, 0x7FFF});
    exec(20, {0, 0, 319, 239});
}

}  // namespace

TEST_P(FgReplay, RecordedFrameReplaysExactly) {
    const int S = GetParam();
    ASSERT_TRUE(start(320, 240, S));
    // A 4-bit texture page at x 0 (page 8: x 512) and a CLUT row at (0, 480).
    std::vector<u16> page(64 * 64);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<u16>(i * 2654435761u >> 7);
    glb_vram_transfer_in(512, 0, 64, 64, page.data());
    std::vector<u16> clut(16);
    for (int i = 0; i < 16; ++i) clut[i] = static_cast<u16>(0x1000 + i * 0x421);
    glb_vram_transfer_in(0, 480, 16, 1, clut.data());
    gl_renderer_set_frame_generation(1);
    s_fg_nbuf = 0;
    present(0, 0, 320, 240);  // lists the display buffer
    record_scene();
    ASSERT_EQ(s_fg_cur_buf, 0);
    fg_rotate();
    const FgLogEntry &e = s_fg_l[s_fg_newer];
    ASSERT_EQ(e.valid, 1);
    coherence_flush_batches(0);
    const std::vector<u32> real = gltest::read_hr_colour();
    const std::vector<u32> want = region(real, S, 0, 0, 320, 240);

    s_fg_fit = FgCamFit{};
    for (const u16 background : {u16{0x0C63}, u16{0x5294}}) {
        glb_fill_rect(0, 0, 320, 240, background);
        glb_fill_rect(0, 240, 320, 240, 0x1234);
        coherence_flush_batches(0);
        fg_replay(nullptr, &e, 0.5, 0);
        coherence_flush_batches(0);
        const std::vector<u32> hr = gltest::read_hr_colour();
        const std::vector<u32> got = region(hr, S, 0, 0, 320, 240);
        const std::vector<u32> outside = region(hr, S, 0, 240, 320, 240);
        for (u32 px : outside) ASSERT_EQ(px, outside[0]);  // the outside triangle was not replayed
        if (background == 0x0C63) {
            EXPECT_EQ(got, want) << "scale " << S;
        } else {
            // The first clear was skipped: the background shows where nothing was drawn; the
            // later fill was replayed.
            const auto at = [&](int x, int y) { return got[static_cast<size_t>(y * S) * 320 * S + x * S]; };
            EXPECT_NE(at(5, 5), want[static_cast<size_t>(5 * S) * 320 * S + 5 * S]);
            EXPECT_EQ(at(110, 210), want[static_cast<size_t>(210 * S) * 320 * S + 110 * S]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Scales, FgReplay, ::testing::Values(1, 2));

// A composed frame that is neither wide nor flagged takes the picture rectangle a real frame
// takes in the same window: the output-aspect and fill-screen switches apply to it too, so the
// picture does not change size between real and generated frames.
class FgComposeWindow : public PresentTest {};

TEST_F(FgComposeWindow, UnflaggedFramesFollowTheOutputSwitches) {
    ASSERT_TRUE(start(1920, 1200));
    presenttest::fill_vram(0, 0, 320, 240, 0x001F);  // red
    coherence_flush_batches(0);
    FgLogEntry e{};
    e.w = 320;
    e.h = 240;
    const struct {
        const char *aspect, *fill;
        int top, left;  // first red row and column (GL rows, from the bottom)
    } cases[] = {
        {nullptr, "1", 0, 0},     // the whole window
        {"16:9", nullptr, 60, 0},  // 1920 x 1080 between bars above and below
    };
    for (const auto &c : cases) {
        presenttest::set_env("PS1_KESTRIX_OUTPUT_ASPECT", c.aspect);
        presenttest::set_env("PS1_KESTRIX_FILL_SCREEN", c.fill);
        fg_compose(&e, 0, 0, 0, 0);
        const char *what = c.fill ? "fill" : c.aspect;
        EXPECT_EQ(pixel(c.left, c.top), 0xF80000u) << what;
        EXPECT_EQ(pixel(1919, 1199 - c.top), 0xF80000u) << what;
        EXPECT_EQ(pixel(960, 600), 0xF80000u) << what;
        if (c.top > 0) {
            EXPECT_EQ(pixel(960, c.top - 1), 0u) << what;
            EXPECT_EQ(pixel(960, 1200 - c.top), 0u) << what;
        }
    }
}

TEST(FgCompose, PictureRectangles) {
    const struct {
        int win_w, win_h, num, den, flag;
        const char *aspect;
        int fill;
        int x, y, w, h;
    } cases[] = {
        {800, 600, 4, 3, 0, nullptr, 0, 0, 0, 800, 600},      // 4:3 fills a 4:3 window
        {1280, 720, 4, 3, 0, nullptr, 0, 160, 0, 960, 720},   // pillar-boxed
        {1280, 720, 16, 9, 1, nullptr, 0, 160, 0, 960, 720},  // the output-aspect flag: 4:3
        {1280, 720, 4, 3, 1, "16:9", 0, 0, 0, 1280, 720},     // 16:9 output
        {1280, 720, 4, 3, 0, "21:9", 0, 0, 86, 1280, 548},    // 21:9 letterboxed
        {1280, 720, 4, 3, 1, nullptr, 1, 0, 0, 1280, 720},    // fill screen
        {1280, 720, 0, 3, 0, nullptr, 0, 0, 0, 1280, 720},    // no aspect: the whole window
    };
    for (const auto &c : cases) {
        int x, y, w, h;
        present_picture_rect(c.win_w, c.win_h, c.num, c.den, c.flag, c.aspect, c.fill, &x, &y, &w, &h);
        EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{c.x, c.y, c.w, c.h}))
            << c.win_w << "x" << c.win_h << " " << c.num << ":" << c.den << " flag " << c.flag;
    }
}
