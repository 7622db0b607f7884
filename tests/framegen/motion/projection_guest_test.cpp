// Projection capture and replay over a guest drawing routine (guest/tests/projection.S) run in
// the interpreter: real frames are captured outside passes; replays run inside real render-pass
// transactions and must draw what a frame with the blended matrix draws.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "core/bus/bus.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_api.h"
#include "core/time/cycles.h"
#include "framegen/motion_sets.h"
#include "framegen/passes/render_pass_tx.h"
#include "render_pass_gl_accepting.h"
#include "framegen/projection_capture.h"
#include "framegen/render_pass.h"
#include "guest_harness/guest_harness.h"

namespace {

// Guest addresses of the three arguments the drawing routine takes: the matrix, the vertices and
// the four result words.
constexpr u32 kMatrix = 0x80100000u, kVertices = 0x80100040u, kOut = 0x80100080u;


using Screen = std::array<u32, 4>;  // SXY2 of RTPS, SXY0..2 of RTPT

PSXMotionMatrix mat(std::array<s16, 9> r, s32 x, s32 y, s32 z) {
    PSXMotionMatrix m{};
    std::memcpy(m.m, r.data(), sizeof m.m);
    m.t[0] = x, m.t[1] = y, m.t[2] = z;
    return m;
}
constexpr std::array<s16, 9> kIdentity = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
constexpr std::array<s16, 9> kZ45 = {2896, -2896, 0, 2896, 2896, 0, 0, 0, 4096};

class ProjectionGuest : public ::testing::Test {
protected:
    void SetUp() override {
        m.boot();
        m.load(guest_harness::read_exe(guest_harness::exe_path("projection")));
        m.run();
        // The guest program reports the bounds of its drawing routine in the first two mailbox
        // words; draw then runs just that span.
        start = m.mailbox(0), end = m.mailbox(1);
        ASSERT_NE(start, 0u);
        render_pass_set_gl_ops(&qmtest::k_gl_accepting);
        render_pass_reset_session();
        psx_projection_reset_session();
        // The screen offsets have 16 fraction bits, which puts the projection centre at 160, 120,
        // the middle of a 320 by 240 screen.
        gte_write_ctrl(&m.cpu, 24, 160u << 16);  // OFX
        gte_write_ctrl(&m.cpu, 25, 120u << 16);  // OFY
        gte_write_ctrl(&m.cpu, 26, 300);         // H
        const s16 v[3][4] = {{100, 50, 0, 0}, {-100, 0, 50, 0}, {0, -80, -50, 0}};
        for (u32 k = 0; k < 3; ++k) {
            // Each vertex takes eight bytes: y and x in one word with x in the low half, then z.
            // The casts to u16 keep a negative x from overwriting y.
            put(kVertices + 8 * k, static_cast<u16>(v[k][0]) | static_cast<u32>(static_cast<u16>(v[k][1])) << 16);
            put(kVertices + 8 * k + 4, static_cast<u16>(v[k][2]));
        }
        h = psx_projection_create(64);
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override {
        psx_projection_destroy(h);
        render_pass_set_gl_ops(nullptr);
        render_pass_reset_session();
    }
    // The mask turns a guest address into an offset in the 2 MB of RAM: 0x80100040 becomes
    // 0x100040.
    void put(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + (address & 0x1FFFFFu), &value, 4); }
    Screen screen() const { return {m.word(kOut), m.word(kOut + 4), m.word(kOut + 8), m.word(kOut + 12)}; }
    // The game's matrix in RAM, then its drawing routine.
    Screen draw(const PSXMotionMatrix &matrix) {
        std::memcpy(memory_get_ram_ptr() + (kMatrix & 0x1FFFFFu), &matrix, sizeof matrix);
        m.cpu.gpr[4] = kMatrix, m.cpu.gpr[5] = kVertices, m.cpu.gpr[6] = kOut;
        // Must be the same for each draw, because records from different callers do not pair.
        m.cpu.gpr[31] = 0x80012000u;
        EXPECT_EQ(dirty_ram_run_span(&m.cpu, start, end, 100000), 1);
        return screen();
    }
    // Draws outside a pass with the capture open. The commands are recorded but unchanged, so the
    // result is also the reference picture for this matrix.
    Screen real_frame(const PSXMotionMatrix &matrix, double max_move = 1e9) {
        psx_projection_capture_begin(h);
        const Screen s = draw(matrix);
        psx_projection_capture_end(h, 1, max_move);
        return s;
    }

    // Carries the arguments into the pass and the results out, since the transaction hands its
    // callback just one user pointer.
    struct Replay {
        ProjectionGuest *self;
        PSXMotionMatrix matrix;
        u32 phase;
        Screen drawn{};
        u32 trx_after = 0;
    };
    static int replay_pass(CPUState *, void *user, u32) {
        Replay *r = static_cast<Replay *>(user);
        psx_projection_replay_begin(r->self->h, r->phase);
        r->drawn = r->self->draw(r->matrix);
        // Read while the replay is still installed, so it shows what the draw itself left in TRX
        // and not what the end of the pass restored.
        r->trx_after = r->self->m.cpu.cop2_ctrl[5];
        psx_projection_replay_end(r->self->h);
        return 1;
    }
    // The frame re-run inside a render pass with the replay at phase; what it drew.
    Screen replay(const PSXMotionMatrix &matrix, u32 phase) {
        Replay r{this, matrix, phase};
        const PSXRenderPassRequest rq{16, 32768, 0, 0, 320, 240};
        EXPECT_EQ(render_transaction(&m.cpu, &rq, replay_pass, &r, -1), 1);
        // The blended matrix may stay in the registers for one command only. Otherwise the RTPT
        // after the RTPS would no longer carry the matrix its record is looked up by.
        EXPECT_EQ(r.trx_after, static_cast<u32>(matrix.t[0])) << "the GTE put this frame's TR back";
        return r.drawn;
    }
    std::array<u32, 7> stats() const {
        std::array<u32, 7> s;
        psx_projection_stats(h, s.data());
        return s;
    }

    guest_harness::Machine m;
    u32 start = 0, end = 0;
    ProjectionHistory *h = nullptr;
};

TEST_F(ProjectionGuest, ReplaysDrawTheFrameAtTheBlendedMatrix) {
    const PSXMotionMatrix before = mat(kIdentity, -60, 20, 1000), now = mat(kZ45, 60, -20, 1400);
    const Screen drawn_before = real_frame(before);
    const Screen drawn_now = real_frame(now);
    ASSERT_NE(drawn_before, drawn_now);
    EXPECT_EQ(stats()[0], 2u) << "the RTPS and the RTPT";
    EXPECT_EQ(stats()[1], 2u) << "matched";
    EXPECT_EQ(stats()[2], 2u) << "changed";

    // Phase 0 must give the earlier picture although the guest has this frame's matrix in RAM.
    EXPECT_EQ(replay(now, 0), drawn_before);
    EXPECT_EQ(stats()[6], 2u) << "replayed";
    EXPECT_EQ(replay(now, 65536), drawn_now);
    PSXMotionMatrix half;
    ASSERT_EQ(psx_motion_blend_matrix(&before, &now, 0.5, 1.2, &half), 1);
    // Drawn with no hook installed, so the blended matrix goes through the plain GTE path and is
    // not recorded.
    const Screen expected_half = draw(half);
    EXPECT_EQ(replay(now, 32768), expected_half);
    // Without these two checks, a replay that ignored its phase could go unnoticed if the pictures
    // happened to agree.
    EXPECT_NE(expected_half, drawn_before);
    EXPECT_NE(expected_half, drawn_now);

    // The pass put everything back; the captures saw none of the replayed commands.
    EXPECT_EQ(g_psx_projection_command, nullptr);
    // Still the two commands of the last real frame.
    EXPECT_EQ(stats()[0], 2u);
    draw(now);
    EXPECT_EQ(screen(), drawn_now);
}

TEST_F(ProjectionGuest, AJumpBeyondTheLimitIsNeverReplayed) {
    real_frame(mat(kIdentity, 0, 0, 1000));
    const PSXMotionMatrix jumped = mat(kIdentity, 0, 0, 1500);
    // z jumps by 500 in one frame against a limit of 100, so the pairs for both commands are
    // rejected.
    const Screen drawn = real_frame(jumped, 100.0);
    EXPECT_EQ(stats()[4], 2u) << "rejected";
    // With no usable pair the replay changes nothing, and even at the halfway phase the picture is
    // the one the real frame drew.
    EXPECT_EQ(replay(jumped, 32768), drawn);
    EXPECT_EQ(stats()[6], 0u) << "replayed";
}

}  // namespace
