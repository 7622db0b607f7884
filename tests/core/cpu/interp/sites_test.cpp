// Interpreter site helpers: the backward tracers over a window of guest words, the
// draw-distance clamp and the pump at a block boundary.
#include <string>

#include "core/cpu/interp_sites.h"
#include "game_fixture/game_fixture.h"
#include "interp_fixture.h"

namespace interp_test {
namespace {

constexpr u32 kR4 = 4, kR5 = 5, kR6 = 6, kR8 = 8;
constexpr u32 MULT(u32 rs, u32 rt) { return R(0x18, 0, rs, rt); }

// Replaces the shared window that the tracers read. It is reset first, so no word of an earlier
// program remains, and the words go in with the oldest at index 0, so an index doubles as a
// position in the code.
void window(std::initializer_list<u32> words) {
    ws_backdrop_site_kind = PSXBackdropWindow{};
    u32 i = 0;
    for (u32 w : words) ws_backdrop_site_kind.words[i++] = w;
    ws_backdrop_site_kind.count = i;
}

TEST_F(InterpTest, ConstantTracerFollowsLuiOriAndMoves) {
    struct Case {
        std::vector<u32> words;  // the traced position is just after the last word
        u32 reg;
        int ok;
        s32 value;
    };
    // ADDIU sign-extends its immediate, so 0x1F800000 + 0xFFFF gives 0x1F7FFFFF. The two call
    // cases differ in the register alone: the trace passes over a JAL for s0, which a callee must
    // preserve, and gives up for r8.
    const Case cases[] = {
        {{LUI(kR8, 0x6666), ORI(kR8, kR8, 0x6667)}, kR8, 1, 0x66666667},
        {{LUI(kR8, 0x1F80), ADDIU(kR8, kR8, 0xFFFF), ADDU(kR6, kR8, kZero)}, kR6, 1, 0x1F7FFFFF},
        {{LUI(kR8, 0x1234), J(0x03, 0x80010000u), kNop}, kR8, 0, 0},         // a call may change r8
        {{LUI(kS0, 0x1234), J(0x03, 0x80010000u), kNop}, kS0, 1, 0x12340000},  // not a saved register
        {{LUI(kR8, 0x1234), LW(kR8, kR8, 0)}, kR8, 0, 0},                      // a load is no constant
        {{kNop, kNop}, kZero, 1, 0},
    };
    for (const Case &c : cases) {
        ws_backdrop_site_kind = PSXBackdropWindow{};
        for (u32 i = 0; i < c.words.size(); ++i) ws_backdrop_site_kind.words[i] = c.words[i];
        // The consumer of the register sits at the traced position, and the search goes backward
        // from there. The position is passed to the tracer explicitly; the window's count stays 0
        // here.
        ws_backdrop_site_kind.words[c.words.size()] = MULT(c.reg, kR4);
        s32 v = -1;
        EXPECT_EQ(psx_ws_bd_constant(static_cast<int>(c.words.size()), 0, c.reg, 4, &v), c.ok) << c.reg;
        if (c.ok) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST_F(InterpTest, ConstantTracerJoinsAtAJumpOnlyThroughOneForwardBranch) {
    // One branch (index 1) targets index 5, the position after the J's delay slot.
    window({LUI(kR8, 0x1111), BEQ(kR4, kZero, 3), kNop, J(0x02, 0x80010000u), kNop, MULT(kR8, kR4)});
    // Nothing falls through the J to index 5, so the branch at index 1 is the one way in. The
    // trace continues before that branch and finds the LUI.
    s32 v = 0;
    EXPECT_EQ(psx_ws_bd_constant(5, 0, kR8, 4, &v), 1);
    EXPECT_EQ(v, 0x11110000);
    // Two branches (indices 1 and 3) both target index 7.
    window({LUI(kR8, 0x1111), BNE(kR4, kZero, 5), kNop, BEQ(kR5, kZero, 3), kNop, J(0x02, 0x80010000u), kNop,
            MULT(kR8, kR4)});
    // Both branches carry the same LUI value, yet with two ways in the tracer declines instead of
    // comparing them.
    EXPECT_EQ(psx_ws_bd_constant(7, 0, kR8, 4, &v), 0);
}

TEST_F(InterpTest, CameraTracerRecognisesTheScratchpadCameraLoad) {
    struct Case {
        std::vector<u32> words;
        u32 reg;
        int ok;
    };
    // The base 0x1F800000 plus 0x176 is the address that counts. Word and signed halfword loads of
    // it qualify, and a copy or an added constant keeps the property, but subtracting the value
    // does not.
    const Case cases[] = {
        {{LUI(kR5, 0x1F80), LW(kR4, kR5, 0x176)}, kR4, 1},
        {{LUI(kR5, 0x1F80), I(0x21, kR4, kR5, 0x176)}, kR4, 1},       // LH
        {{LUI(kR5, 0x1F80), I(0x24, kR4, kR5, 0x176)}, kR4, 0},       // LBU is not
        {{LUI(kR5, 0x1F80), LW(kR4, kR5, 0x174)}, kR4, 0},            // another address
        {{LUI(kR5, 0x1F80), LW(kR4, kR5, 0x176), ADDU(kR6, kR4, kZero)}, kR6, 1},
        {{LUI(kR5, 0x1F80), LW(kR4, kR5, 0x176), ADDIU(kR6, kR4, 8)}, kR6, 1},
        {{LUI(kR5, 0x1F80), LW(kR4, kR5, 0x176), R(0x23, kR6, kR8, kR4)}, kR6, 0},  // SUBU of it as rt
    };
    for (const Case &c : cases) {
        ws_backdrop_site_kind = PSXBackdropWindow{};
        for (u32 i = 0; i < c.words.size(); ++i) ws_backdrop_site_kind.words[i] = c.words[i];
        EXPECT_EQ(psx_ws_bd_camera(static_cast<int>(c.words.size()), 0, c.reg, 8), c.ok) << std::hex << c.words.back();
    }
}

TEST_F(InterpTest, ClampSitesKeepTheFirst256WithOneLogLine) {
    std::vector<PSXDrawDistanceClampSite> sites(300);
    // Addresses fall as the index rises: record 0 has the highest and record 299 has 0x80012000.
    // Keeping the 256 lowest addresses instead of the first 256 records would therefore fail the
    // checks below.
    for (u32 i = 0; i < sites.size(); ++i) sites[i] = {0x80012000u + 4 * (299 - i), kNop, kT0, 100};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 300), 256);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "quillmere: [[draw_distance.clamp]] lists 300 sites; keeping the first 256\n");
    EXPECT_EQ(psx_draw_distance_clamp_site_count(), 256);
    EXPECT_NE(psx_draw_distance_clamp_find(0x80012000u + 4 * 299, kNop), nullptr) << "the first record is kept";
    EXPECT_EQ(psx_draw_distance_clamp_find(0x80012000u, kNop), nullptr) << "the 300th is dropped";
    EXPECT_NE(psx_draw_distance_clamp_find(0xA0012000u + 4 * 100, kNop), nullptr) << "found in any segment";

    // The clamp is live only with both the switch on and at least one site. Emptying the list ends
    // that but leaves the switch as it was set.
    psx_mod_set_draw_distance_clamp(1);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 1);
    EXPECT_EQ(psx_draw_distance_set_clamp_sites(sites.data(), 0), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp_live, 0) << "no sites: not live even with the switch on";
    EXPECT_EQ(psx_mod_draw_distance_clamp_enabled(), 1);
    psx_mod_set_draw_distance_clamp(0);
}

TEST_F(InterpTest, ClampAppliesOnlyWhereTheExpectedWordIsInGameText) {
    const u32 add = ADDU(kV0, kT0, kZero);
    struct Case {
        u32 pc, expected, word;
        u32 v0;
    };
    // With t0 at 500 and a limit of 100, v0 shows whether the clamp came first. t1 is 0, so the
    // differing word also computes plain t0 and its 500 means that t0 was left alone.
    const Case cases[] = {
        {0x80012100u, add, add, 100},               // clamped before the instruction reads t0
        {0x80012100u, add, ADDU(kV0, kT0, kT1), 500},  // the word differs: not applied
        {kCode, add, add, 500},                      // outside the game text
    };
    for (const Case &c : cases) {
        const PSXDrawDistanceClampSite site = {c.pc, c.expected, kT0, 100};
        psx_draw_distance_set_clamp_sites(&site, 1);
        psx_mod_set_draw_distance_clamp(1);
        cpu.gpr[kT0] = 500;
        cpu.gpr[kT1] = 0;
        step(c.pc, c.word);
        EXPECT_EQ(cpu.gpr[kV0], c.v0) << std::hex << c.pc;
    }
    // The switch and the site list are shared state; both are cleared so that later tests run
    // without a clamp.
    psx_mod_set_draw_distance_clamp(0);
    psx_draw_distance_set_clamp_sites(nullptr, 0);
}

TEST_F(InterpTest, PumpBoundaryStopsWhenAnExceptionMovesExecution) {
    const u32 moved = kCode + 0x200;
    // The handler acknowledges the software request and leaves for another address.
    install_handler({MTC0(kZero, PSX_COP0_CAUSE), LUI(kK1, moved >> 16), ORI(kK1, kK1, moved & 0xFFFFu), JR(kK1), kRfe});
    put(moved, {JR(kZero), kNop});
    // IEc with mask bit 8 in SR and the matching software request in Cause make the exception
    // deliverable at once.
    cpu.cop0[PSX_COP0_SR] = 0x101u;
    cpu.cop0[PSX_COP0_CAUSE] = 0x100u;
    cpu.pc = kCode;
    // A result of 1 tells the caller to stop, because pc no longer holds the resume address; 0
    // means it may go on there.
    EXPECT_EQ(dirty_ram_pump_boundary(&cpu, kCode, 3), 1);
    EXPECT_EQ(cpu.pc, moved);

    // Nothing to deliver: continue at pc; a `pc` of 0 is put back and counted.
    cpu.cop0[PSX_COP0_CAUSE] = 0;
    cpu.pc = kCode;
    EXPECT_EQ(dirty_ram_pump_boundary(&cpu, kCode + 4, 3), 1) << "pc differs from the resume address";
    const u64 fired = g_async_rfe_fire_count;
    // Unlike the mismatch above, a pc of 0 does not stop the caller: the resume address is written
    // back and the result is 0.
    cpu.pc = 0;
    EXPECT_EQ(dirty_ram_pump_boundary(&cpu, kCode + 8, 3), 0);
    EXPECT_EQ(cpu.pc, kCode + 8);
    EXPECT_EQ(g_async_rfe_fire_count - fired, 1u);
    // pc already equals the resume address here, so the pending bail is the sole reason for the 1.
    g_psx_call_bail = 1;
    EXPECT_EQ(dirty_ram_pump_boundary(&cpu, kCode + 8, 3), 1) << "a pending bail stops";
    g_psx_call_bail = 0;
}

}  // namespace
}  // namespace interp_test
