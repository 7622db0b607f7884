// Projection capture with the hook called directly, as the GTE calls it: capacities, overflow,
// the frame gap, pairing of repeated projections nearest matrix first, replay phases, the
// translation limit, and who holds the hook when.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/time/cycles.h"
#include "framegen/motion_sets.h"
#include "framegen/projection_capture.h"
#include "framegen/render_pass.h"

namespace {

// The low six bits select the GTE operation: 0x01 is RTPS, which projects one vertex, and 0x30 is
// RTPT, which projects three. Both words also have bit 19 set, the flag a later test clears.
constexpr u32 kRtps = 0x00180001u, kRtpt = 0x00280030u;
// 1.0 in the GTE's fixed point with 12 fraction bits.
constexpr s16 kI = 4096;

// The defaults give an unturned matrix 1000 units deep, so tests that pass only tx get matrices
// that differ in nothing else.
PSXMotionMatrix mat(s32 tx, s32 ty = 0, s32 tz = 1000, std::array<s16, 9> r = {kI, 0, 0, 0, kI, 0, 0, 0, kI}) {
    PSXMotionMatrix m{};
    std::memcpy(m.m, r.data(), sizeof m.m);
    m.t[0] = tx, m.t[1] = ty, m.t[2] = tz;
    return m;
}
// Rows of a turn about z; 2896 / 4096 is 0.707, the sine and cosine of 45 degrees.
const std::array<s16, 9> kZ45 = {2896, -2896, 0, 2896, 2896, 0, 0, 0, kI};
const std::array<s16, 9> kZ90 = {0, -kI, 0, kI, 0, 0, 0, 0, kI};

// The array has the order of GTE data registers 0 to 5, so load can copy it in one piece. X sits
// in the low half of a VXY word: 0x00100020 is x 0x20, y 0x10. ra goes to gpr[31], which
// identifies the calling code when records are paired.
struct Inputs {
    u32 v[6] = {0x00100020u, 0x30u, 0, 0, 0, 0};  // VXY0, VZ0, VXY1, VZ1, VXY2, VZ2
    u32 ra = 0x80012340u;
};

class ProjectionHook : public ::testing::Test {
protected:
    void SetUp() override { psx_projection_reset_session(); }
    // Several tests end with a replay still installed. Destroying the histories has to remove the
    // hook, which is why it is checked only after the loop.
    void TearDown() override {
        g_psx_render_pass_active = 0;
        for (ProjectionHistory *h : made) psx_projection_destroy(h);
        EXPECT_EQ(g_psx_projection_command, nullptr) << "the hook outlived its objects";
    }
    // A refused capacity gives null, which is returned but not stored. The fixture owns what is
    // stored, so a test that destroys a history itself must also take it out of made.
    ProjectionHistory *make(u32 capacity) {
        ProjectionHistory *h = psx_projection_create(capacity);
        if (h) made.push_back(h);
        return h;
    }
    // Clears the whole CPU state first, so a matrix that a replay put into the control registers
    // cannot leak into the next command.
    void load(const PSXMotionMatrix &m, const Inputs &in = {}) {
        std::memset(&cpu, 0, sizeof cpu);
        u32 *c = cpu.cop2_ctrl;
        // Two elements share a register, the even one in the low half. The casts to u16 stop a
        // negative low element from filling the upper half with sign bits: -2896 becomes 0xF4B0.
        for (int k = 0; k < 4; ++k) c[k] = static_cast<u16>(m.m[2 * k]) | static_cast<u32>(static_cast<u16>(m.m[2 * k + 1])) << 16;
        // The ninth element has register 4 to itself and is stored sign-extended.
        c[4] = static_cast<u32>(static_cast<s32>(m.m[8]));
        for (int k = 0; k < 3; ++k) c[5 + k] = static_cast<u32>(m.t[k]);
        c[26] = 0xABCDu;  // H: must not be touched
        std::memcpy(cpu.cop2_data, in.v, sizeof in.v);
        cpu.gpr[31] = in.ra;
    }
    // What the GTE would project with after the hook: RT and TR as a matrix.
    PSXMotionMatrix rt_tr() const {
        PSXMotionMatrix m{};
        // Undoes the packing in load: element 3 is the upper half of register 1, because 3 / 2 is
        // 1 and 3 & 1 gives a shift of 16.
        for (int k = 0; k < 9; ++k) m.m[k] = static_cast<s16>(cpu.cop2_ctrl[k / 2] >> (16 * (k & 1)));
        for (int k = 0; k < 3; ++k) m.t[k] = static_cast<s32>(cpu.cop2_ctrl[5 + k]);
        return m;
    }
    // The hook answers 1 when it replaced the matrix and 0 when it left the command alone. The -1
    // for no hook keeps that case apart from a 0.
    int command(const PSXMotionMatrix &m, u32 cmd = kRtps, const Inputs &in = {}) {
        load(m, in);
        return g_psx_projection_command ? g_psx_projection_command(&cpu, cmd) : -1;
    }
    // One real frame projecting each matrix once with the same inputs.
    void capture(ProjectionHistory *h, std::initializer_list<PSXMotionMatrix> ms, u32 frames = 1, double max_move = 1e9) {
        // With equal inputs throughout, pairing can depend only on the matrices and their order.
        // The default max_move is so large that the moves in these tests stay within it.
        psx_projection_capture_begin(h);
        for (const PSXMotionMatrix &m : ms) EXPECT_EQ(command(m), 0) << "capturing never changes a command";
        psx_projection_capture_end(h, frames, max_move);
    }
    std::array<u32, 7> stats(const ProjectionHistory *h) {
        std::array<u32, 7> s;
        psx_projection_stats(h, s.data());
        return s;
    }
    // Indices into the counters, in the order psx_projection_stats writes them.
    enum { kCaptured, kMatched, kChanged, kUnmatched, kRejected, kOverflow, kReplayed };

    CPUState cpu{};
    std::vector<ProjectionHistory *> made;
};

// Compares the two members separately so that padding in the struct cannot affect the result.
bool same(const PSXMotionMatrix &a, const PSXMotionMatrix &b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

TEST_F(ProjectionHook, CapacitiesOutsideOneTo262144AreRefused) {
    struct Case {
        u32 capacity;
        bool made;
    } cases[] = {{0, false}, {262145, false}, {0xFFFFFFFFu, false}, {1, true}, {262144, true}};
    // Both limits are inclusive: 1 and 262144 (2 to the power 18) succeed, while 0 and 262145 give
    // null.
    for (const Case &c : cases) EXPECT_EQ(make(c.capacity) != nullptr, c.made) << c.capacity;
    std::array<u32, 7> s;
    // Filled with a nonzero value first, so the zeros expected below must have been written by the
    // call.
    s.fill(9);
    psx_projection_stats(nullptr, s.data());
    EXPECT_EQ(s, (std::array<u32, 7>{}));
    // Every entry point takes a missing object.
    psx_projection_destroy(nullptr);
    psx_projection_invalidate(nullptr);
    psx_projection_capture_begin(nullptr);
    psx_projection_capture_end(nullptr, 1, 1);
    psx_projection_replay_begin(nullptr, 1);
    psx_projection_replay_end(nullptr);
    // Called by name, because with no capture or replay begun the hook pointer is null.
    EXPECT_EQ(psx_projection_command(&cpu, kRtps), 0) << "no object active";
}

TEST_F(ProjectionHook, AnOverflowingCaptureNeverPairs) {
    ProjectionHistory *h = make(8);
    psx_projection_capture_begin(h);
    // tx 0 to 7 fill the eight slots; 8 and 9 are only counted as overflow.
    for (s32 k = 0; k < 10; ++k) command(mat(k));
    psx_projection_capture_end(h, 1, 1e9);
    EXPECT_EQ(stats(h)[kCaptured], 8u);
    EXPECT_EQ(stats(h)[kOverflow], 2u);
    // The next frame has nothing complete to pair with; the one after it pairs again.
    std::initializer_list<PSXMotionMatrix> eight = {mat(0), mat(1), mat(2), mat(3), mat(4), mat(5), mat(6), mat(7)};
    // These equal the eight records that did fit, yet none may match, since the capture they came
    // from was cut short.
    capture(h, eight);
    EXPECT_EQ(stats(h)[kMatched], 0u);
    EXPECT_EQ(stats(h)[kUnmatched], 8u);
    capture(h, eight);
    EXPECT_EQ(stats(h)[kMatched], 8u);
    EXPECT_EQ(stats(h)[kChanged], 0u);
}

TEST_F(ProjectionHook, OnlyOneToEightFramesApartPair) {
    struct Case {
        u32 frames;
        u32 matched;
    } cases[] = {{0, 0}, {1, 2}, {8, 2}, {9, 0}};
    for (const Case &c : cases) {
        ProjectionHistory *h = make(4);
        capture(h, {mat(0), mat(5)});
        // The gap belongs to the later capture and tells how far it lies from the one before. Both
        // matrices move by one in x, so each match also counts as changed.
        capture(h, {mat(1), mat(6)}, c.frames);
        EXPECT_EQ(stats(h)[kMatched], c.matched) << c.frames;
        EXPECT_EQ(stats(h)[kUnmatched], 2 - c.matched) << c.frames;
        EXPECT_EQ(stats(h)[kChanged], c.matched) << c.frames;
    }
}

TEST_F(ProjectionHook, InputsThatDifferNeverPair) {
    Inputs rtpt;
    // Vertices 1 and 2 get values of their own, so that changing one of them shows whether the
    // command compares it.
    rtpt.v[2] = 0x00050006u, rtpt.v[3] = 7, rtpt.v[4] = 0x00080009u, rtpt.v[5] = 10;
    // In the segment case 0x80012340 becomes 0x20012340, which differs only in the top three bits
    // and still pairs. In the VZ0 case 0x30 becomes 0xFFFF0030, whose low half is the same. The
    // last case turns 0x00180001 into 0x00100001, the same operation with another flag, and must
    // not pair.
    struct Case {
        const char *what;
        u32 first, second;  // the commands of the two frames
        Inputs in;          // the second frame's inputs
        bool pairs;
    } cases[] = {
        {"another VZ2 of RTPT", kRtpt, kRtpt, [&] { Inputs i = rtpt; i.v[5] = 11; return i; }(), false},
        {"another VXY1 of RTPT", kRtpt, kRtpt, [&] { Inputs i = rtpt; i.v[2] = 1; return i; }(), false},
        {"another caller", kRtpt, kRtpt, [&] { Inputs i = rtpt; i.ra += 8; return i; }(), false},
        {"the caller's segment does not count", kRtpt, kRtpt, [&] { Inputs i = rtpt; i.ra ^= 0xA0000000u; return i; }(), true},
        {"RTPS ignores vertices 1 and 2", kRtps, kRtps, [&] { Inputs i = rtpt; i.v[2] = 1; i.v[5] = 0; return i; }(), true},
        {"VZ0 is read as 16 bits", kRtps, kRtps, [&] { Inputs i = rtpt; i.v[1] |= 0xFFFF0000u; return i; }(), true},
        {"another command flag", kRtps, kRtps ^ (1u << 19), rtpt, false},
    };
    for (const Case &c : cases) {
        ProjectionHistory *h = make(4);
        psx_projection_capture_begin(h);
        command(mat(0), c.first, rtpt);
        psx_projection_capture_end(h, 1, 1e9);
        psx_projection_capture_begin(h);
        // The matrix moves by one in each case, so only the command and its inputs decide whether
        // the frames pair.
        command(mat(1), c.second, c.in);
        psx_projection_capture_end(h, 1, 1e9);
        EXPECT_EQ(stats(h)[kMatched], c.pairs ? 1u : 0u) << c.what;
    }
}

TEST_F(ProjectionHook, RepeatedProjectionsPairWithDistinctRecordsNearestFirst) {
    ProjectionHistory *h = make(8);
    capture(h, {mat(0), mat(100)});
    // The order is reversed on purpose. Pairing by position would join 98 with 0; by distance 98
    // goes with 100 and 2 with 0, each two units away.
    capture(h, {mat(98), mat(2)});
    EXPECT_EQ(stats(h)[kMatched], 2u);
    EXPECT_EQ(stats(h)[kChanged], 2u);
    // Phase 0 hands each command its partner's matrix.
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0);
    // A replay is looked up by this frame's matrix, so the command must carry 98, not the 100 it
    // is to receive.
    EXPECT_EQ(command(mat(98)), 1);
    EXPECT_TRUE(same(rt_tr(), mat(100))) << rt_tr().t[0];
    EXPECT_EQ(cpu.cop2_ctrl[26], 0xABCDu);
    EXPECT_EQ(command(mat(2)), 1);
    EXPECT_TRUE(same(rt_tr(), mat(0))) << rt_tr().t[0];
    psx_projection_replay_end(h);
    EXPECT_EQ(stats(h)[kReplayed], 2u);
}

TEST_F(ProjectionHook, EachReplayedExecutionUsesTheNextCapturedRecord) {
    ProjectionHistory *h = make(8);
    capture(h, {mat(40), mat(60)});
    capture(h, {mat(50), mat(50)});  // a tie: the first older record goes to the first
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0);
    // A command that finds no record must not use one up: the next one still gets the first record
    // for 50.
    EXPECT_EQ(command(mat(51)), 0) << "no captured record has this matrix";
    EXPECT_TRUE(same(rt_tr(), mat(51)));
    EXPECT_EQ(command(mat(50)), 1);
    // 50 is ten away from both 40 and 60. The first record took 40, which leaves 60 for the
    // second.
    EXPECT_EQ(rt_tr().t[0], 40);
    EXPECT_EQ(command(mat(50)), 1);
    EXPECT_EQ(rt_tr().t[0], 60);
    EXPECT_EQ(command(mat(50)), 0) << "both records are used up";
    EXPECT_EQ(rt_tr().t[0], 50);
    // A second replay starts over.
    psx_projection_replay_begin(h, 0);
    EXPECT_EQ(command(mat(50)), 1);
    EXPECT_EQ(rt_tr().t[0], 40);
    // The counter starts again with each replay, so the two commands replaced in the first run are
    // not included.
    EXPECT_EQ(stats(h)[kReplayed], 1u);
}

TEST_F(ProjectionHook, ReplayPhasesRunFromThePreviousFrameToThisOne) {
    ProjectionHistory *h = make(8);
    const PSXMotionMatrix before = mat(-100, 10, 1000), now = mat(100, 30, 2000, kZ45);
    capture(h, {before});
    capture(h, {now});
    PSXMotionMatrix half;
    // The expected middle comes from the blend function itself, so the test ties the replay to
    // that function's result at phase 32768 / 65536 = 0.5.
    ASSERT_EQ(psx_motion_blend_matrix(&before, &now, 0.5, 1.2, &half), 1);
    struct Case {
        u32 phase;
        PSXMotionMatrix expected;
    } cases[] = {{0, before}, {32768, half}, {65536, now}, {70000, now}, {0xFFFFFFFFu, now}};
    g_psx_render_pass_active = 1;
    for (const Case &c : cases) {
        psx_projection_replay_begin(h, c.phase);
        // Still 1 at phase 65536 and above, where the matrix put in equals the one already there:
        // a changed pair counts as replaced at every phase tried here.
        EXPECT_EQ(command(now), 1) << c.phase;
        EXPECT_TRUE(same(rt_tr(), c.expected)) << c.phase << ": x " << rt_tr().t[0] << " m0 " << rt_tr().m[0];
        psx_projection_replay_end(h);
    }
    EXPECT_EQ(half.t[0], 0);
    // 3784 / 4096 is the cosine of 22.5 degrees, half the turn. Averaging the elements would give
    // (4096 + 2896) / 2 = 3496 and shrink the picture.
    EXPECT_EQ(half.m[0], 3784);
}

TEST_F(ProjectionHook, MovesBeyondTheLimitsAreRejectedAndNeverReplayed) {
    struct Case {
        const char *what;
        PSXMotionMatrix now;
        u32 matched;
    } cases[] = {
        {"z moves 20 in two frames", mat(0, 0, 1020), 1},
        {"z moves 21", mat(0, 0, 1021), 0},
        {"x moves -21", mat(-21, 0, 1000), 0},
        {"turns 45 degrees", mat(0, 0, 1000, kZ45), 1},
        {"turns 90 degrees", mat(0, 0, 1000, kZ90), 0},
    };
    for (const Case &c : cases) {
        ProjectionHistory *h = make(4);
        capture(h, {mat(0)});
        // A limit of 10 per frame over a gap of two frames allows a move of 20, so 20 passes and
        // 21 does not, in either direction. The turn is judged separately: the last two cases do
        // not move at all.
        capture(h, {c.now}, 2, 10.0);
        EXPECT_EQ(stats(h)[kMatched], c.matched) << c.what;
        EXPECT_EQ(stats(h)[kRejected], 1 - c.matched) << c.what;
        g_psx_render_pass_active = 1;
        psx_projection_replay_begin(h, 32768);
        // matched doubles as the expected answer: 1 for a replaced matrix, 0 for a rejected pair.
        EXPECT_EQ(command(c.now), static_cast<int>(c.matched)) << c.what;
        if (!c.matched) {
            EXPECT_TRUE(same(rt_tr(), c.now)) << c.what;
        }
        psx_projection_replay_end(h);
        // Has to be cleared before the next case, because a capture does not start while a pass is
        // active.
        g_psx_render_pass_active = 0;
    }
}

TEST_F(ProjectionHook, AnUnchangedProjectionIsLeftAlone) {
    ProjectionHistory *h = make(4);
    capture(h, {mat(7)});
    capture(h, {mat(7)});
    EXPECT_EQ(stats(h)[kMatched], 1u);
    EXPECT_EQ(stats(h)[kChanged], 0u);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0);
    // The pair matches but both matrices are equal, so there is nothing to replace and the command
    // does not count as replayed.
    EXPECT_EQ(command(mat(7)), 0);
    EXPECT_EQ(stats(h)[kReplayed], 0u);
}

TEST_F(ProjectionHook, WhoHoldsTheHook) {
    ProjectionHistory *a = make(4), *b = make(4);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    psx_projection_capture_begin(a);
    EXPECT_EQ(g_psx_projection_command, &psx_projection_command);
    EXPECT_EQ(command(mat(0), 0x12u), 0) << "not a projection";
    // 0x1000 lies outside the low six bits, so this is still an RTPT and becomes the one record of
    // a.
    EXPECT_EQ(command(mat(0), kRtpt | 0x1000u), 0);
    psx_projection_capture_begin(b);  // takes the hook over
    command(mat(1));
    // Ending a while b holds the hook leaves the hook alone, but a still keeps its count.
    psx_projection_capture_end(a, 1, 1e9);
    EXPECT_EQ(g_psx_projection_command, &psx_projection_command) << "a no longer held it";
    psx_projection_capture_end(b, 1, 1e9);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats(a)[kCaptured], 1u) << "the RTPT";
    EXPECT_EQ(stats(b)[kCaptured], 1u);

    // Replays need a pass; a replay still installed when the pass is over stops at its next command.
    psx_projection_replay_begin(b, 0);
    EXPECT_EQ(g_psx_projection_command, nullptr);
    g_psx_render_pass_active = 1;
    psx_projection_capture_begin(a);
    EXPECT_EQ(g_psx_projection_command, nullptr) << "no capture inside a pass";
    psx_projection_replay_begin(b, 0);
    EXPECT_EQ(g_psx_projection_command, &psx_projection_command);
    g_psx_render_pass_active = 0;
    // The replay belongs to a pass that is over, so this command is left as it is and the hook
    // removes itself.
    EXPECT_EQ(command(mat(1)), 0);
    EXPECT_EQ(g_psx_projection_command, nullptr);

    // A capture does not record inside a pass either.
    psx_projection_capture_begin(a);
    g_psx_render_pass_active = 1;
    // The capture began outside the pass, so the flag has to be checked at each command as well,
    // not just at the start.
    command(mat(2));
    g_psx_render_pass_active = 0;
    psx_projection_capture_end(a, 1, 1e9);
    EXPECT_EQ(stats(a)[kCaptured], 0u);

    psx_projection_capture_begin(a);
    psx_projection_destroy(a);
    // a was made first, so it is at the front; without this TearDown would destroy it a second
    // time.
    made.erase(made.begin());
    EXPECT_EQ(g_psx_projection_command, nullptr) << "destroying the active object removes the hook";
    psx_projection_capture_begin(b);
    // The reset hits b in the middle of a capture: the hook goes and the counters clear, but the
    // object stays valid and TearDown still frees it.
    psx_projection_reset_session();
    EXPECT_EQ(g_psx_projection_command, nullptr);
    EXPECT_EQ(stats(b), (std::array<u32, 7>{}));
}

TEST_F(ProjectionHook, ResetAndInvalidateForgetBothCaptures) {
    ProjectionHistory *h = make(4);
    capture(h, {mat(0)});
    psx_projection_reset_session();
    // The history can be used right after a reset; it only needs one more frame before it can pair
    // again.
    capture(h, {mat(1)});
    EXPECT_EQ(stats(h)[kMatched], 0u) << "nothing left to pair with";
    capture(h, {mat(2)});
    EXPECT_EQ(stats(h)[kMatched], 1u);
    psx_projection_invalidate(h);
    EXPECT_EQ(stats(h), (std::array<u32, 7>{}));
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0);
    EXPECT_EQ(command(mat(2)), 0) << "the capture is gone";
}

TEST_F(ProjectionHook, EndingACaptureTwiceCountsItOnce) {
    ProjectionHistory *h = make(4);
    capture(h, {mat(0)});
    capture(h, {mat(1)});
    const std::array<u32, 7> once = stats(h);
    // With no capture begun in between, this call must not move the frames along. If it did, the
    // current frame could become its own predecessor and the replay below would find no change.
    psx_projection_capture_end(h, 1, 1e9);
    EXPECT_EQ(stats(h), once);
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0);
    EXPECT_EQ(command(mat(1)), 1) << "still paired with the frame before";
    EXPECT_EQ(rt_tr().t[0], 0);
}

TEST_F(ProjectionHook, AReplayBeforeTheCaptureEndedFindsNothing) {
    ProjectionHistory *h = make(4);
    capture(h, {mat(0)});
    capture(h, {mat(1)});
    psx_projection_capture_begin(h);
    // This capture is begun but not ended, so its record has no partner yet.
    command(mat(5));
    g_psx_render_pass_active = 1;
    psx_projection_replay_begin(h, 0);
    // Neither the last finished frame nor the unfinished one is replaced. The answer 0 rather than
    // -1 shows that the hook is installed and simply finds no record.
    EXPECT_EQ(command(mat(1)), 0);
    EXPECT_EQ(command(mat(5)), 0);
}

}  // namespace
