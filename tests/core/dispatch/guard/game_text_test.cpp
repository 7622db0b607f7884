// Compiled game code through the fixture game unit: the row lookup, the guard in front of
// every native entry, and the runs themselves.
#include "core/dispatch/game_text.h"
#include "guard_fixture.h"

namespace {

using namespace guard_test;
using namespace game_fixture;

constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4;

TEST_F(GuardTest, OnlyTheExactKseg0FormOfARowIsFound) {
    for (u32 addr : {kF, kFResume, kG, kGResume, kH, kI}) EXPECT_EQ(psx_game_is_function_entry(addr), 1) << addr;
    const u32 no_row[] = {
        0x800120B4u,  // inside F, no row
        0x800120B2u,  // misaligned
        0x80013F0Cu,  // beyond the indexed words
        0x80012180u,  // just past the unit's index
        0x800120ACu,  // before its base
        0x000120B0u, 0xA00120B0u,  // other segments
        0x00000000u, 0xFFFFFFFCu,
    };
    for (u32 addr : no_row) {
        SCOPED_TRACE(addr);
        EXPECT_EQ(psx_game_is_function_entry(addr), 0);
        EXPECT_EQ(psx_game_text_native_ok(addr), 0);
        EXPECT_EQ(psx_dispatch_game_compiled(&cpu, addr), 0);
    }
}

TEST_F(GuardTest, TheTextWindowIsEightKibInAnySegment) {
    struct Case {
        u32 addr;
        int in;
    };
    for (const Case c : {Case{0x80012000u, 1}, Case{0x00013FFCu, 1}, Case{0xA0012000u, 1}, Case{0x80014000u, 0},
                         Case{0x80011FFCu, 0}, Case{0x80212000u, 0}}) {
        EXPECT_EQ(psx_game_address_in_text(c.addr), c.in) << c.addr;
    }
}

TEST_F(GuardTest, CompiledGameCodeRunsFromItsEntryAndItsContinuation) {
    register_game_text();
    cpu.gpr[kRa] = 0x80055550u;
    cpu.pc = 0x1234u;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kF), 1);
    EXPECT_EQ(cpu.pc, kG);  // F called G
    EXPECT_EQ(cpu.gpr[kRa], kFResume);
    EXPECT_EQ(cpu.gpr[kA0], 7u);
    EXPECT_EQ(cpu.gpr[kSp], kStack - 8);
    EXPECT_EQ(ram_word((kStack - 8) & 0x1FFFFFu), 0x80055550u);
    EXPECT_EQ(g_psx_last_fn_entry, kF);
    EXPECT_EQ(gd::calls().front(), (gd::Call{"psx_check_interrupts_dispatch_entry", kF, 0x1234u}));

    cpu.gpr[kV0] = 5;
    g_psx_last_fn_entry = 0;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kFResume), 1);
    EXPECT_EQ(cpu.pc, 0x80055550u);  // F returned
    EXPECT_EQ(cpu.gpr[kSp], kStack);
    EXPECT_EQ(cpu.gpr[kV0], 12u);
    EXPECT_EQ(g_psx_last_fn_entry, 0u);  // resumed, not entered
}

TEST_F(GuardTest, TheVsyncQueryAccelerationGetsTheResumeValueInsteadOfTheFunction) {
    register_game_text();
    gd::vsync_answer = 1;
    for (const u32 addr : {kF, kFResume, kGResume}) {
        SCOPED_TRACE(addr);
        gd::reset();
        gd::vsync_answer = 1;
        cpu.pc = 0x1234u;
        ASSERT_EQ(psx_dispatch_game_compiled(&cpu, addr), 1);
        const u32 resume = addr == kF ? 0u : addr;
        EXPECT_EQ(gd::names(), (std::vector<std::string>{"psx_check_interrupts_dispatch_entry", "psx_vsync_query_hle_try"}));
        EXPECT_EQ(gd::calls()[1], (gd::Call{"psx_vsync_query_hle_try", addr, resume}));
        EXPECT_EQ(cpu.pc, resume);
        EXPECT_EQ(cpu.gpr[kSp], kStack);  // F did not run
    }
}

TEST_F(GuardTest, ARefusedFunctionRunsNothingAndLeavesPcAlone) {
    register_game_text();
    psx_write_byte(0x800120C4u, 0x99);  // inside F's code range
    cpu.pc = 0x1234u;
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, kF), 0);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, kFResume), 0);
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_EQ(cpu.gpr[kSp], kStack);
    EXPECT_EQ(gd::count("psx_check_interrupts_dispatch_entry"), 0);
    EXPECT_EQ(gd::count("psx_vsync_query_hle_try"), 0);
    EXPECT_EQ(psx_game_text_native_ok(kF), 0);
    EXPECT_EQ(psx_game_text_native_ok_full(kF), 0);
    // The other functions of the page are compared over their own ranges and still run.
    EXPECT_EQ(psx_game_text_native_ok(kG), 1);
    EXPECT_EQ(psx_game_text_native_ok_full(kH), 1);
    // Back to the reference bytes, F runs again.
    psx_write_byte(0x800120C4u, image()[0x120C4 - kImageBase]);
    EXPECT_EQ(psx_dispatch_game_compiled(&cpu, kF), 1);
}

TEST_F(GuardTest, AFunctionRunningOffItsEndCallsTheNextOnlyWhileItMayRun) {
    register_game_text();
    cpu.gpr[kRa] = 0x80066660u;
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kH), 1);
    EXPECT_EQ(cpu.gpr[kV1], 8u);  // H, then I called directly
    EXPECT_EQ(cpu.pc, 0x80066660u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);

    psx_write_byte(0x800120F8u, 1);  // I no longer matches its reference
    ASSERT_EQ(psx_dispatch_game_compiled(&cpu, kH), 1);
    EXPECT_EQ(cpu.gpr[kV1], 4u);
    EXPECT_EQ(cpu.pc, kI);  // left for the dispatcher
}

TEST_F(GuardTest, WithoutAReferenceImageNoGameTextRunsNatively) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A fresh process, in which no image was ever registered.
    EXPECT_EXIT(
        {
            load_image_into_ram();
            const bool none = dirty_ram_text_image_registered() == 0 && psx_game_is_function_entry(kF) == 1 &&
                              psx_game_text_native_ok(kF) == 0 && psx_dispatch_game_compiled(&cpu, kF) == 0 &&
                              cpu.gpr[kSp] == kStack;
            std::exit(none ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
