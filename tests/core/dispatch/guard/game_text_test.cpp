// Compiled game code through the fixture game unit: the row lookup, the guard in front of
// every native entry, and the runs themselves.
#include "core/dispatch/game_text.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/mod_hooks.h"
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

TEST_F(GuardTest, TheTextWindowIsTheUnitsCodeInAnySegment) {
    struct Case {
        u32 addr;
        int in;
    };
    // The fixture unit's code ranges run from 0x800120B0 to 0x80012180.
    for (const Case c : {Case{0x800120B0u, 1}, Case{0x0001217Cu, 1}, Case{0xA00120B0u, 1}, Case{0x80012180u, 0},
                         Case{0x800120ACu, 0}, Case{0x802120B0u, 0}, Case{0x80013000u, 0}}) {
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

// The dispatcher's short way into compiled game text takes a row only on the guard's kept
// answer and in the state where RAM-code dispatch would go straight to the row, and then
// leaves everything as RAM-code dispatch would have left it.
TEST_F(GuardTest, TheDispatchersShortWayRunsARowAsRamCodeDispatchDoes) {
    register_game_text();
    const CPUState start = [this] {
        CPUState c = cpu;
        c.gpr[kRa] = 0x80055550u;
        c.pc = 0x1234u;
        return c;
    }();
    cpu = start;
    EXPECT_EQ(dirty_ram_dispatch_game(&cpu, kF), 0) << "no answer kept yet";
    EXPECT_EQ(cpu.pc, 0x1234u);
    EXPECT_TRUE(gd::calls().empty());

    struct After {
        int result;
        CPUState cpu;
        std::vector<gd::Call> calls;
        u32 last_block;
        s32 phase, active, mixed;
    };
    const auto run = [&](bool short_way) {
        cpu = start;
        gd::reset();
        g_exec_phase = 0;
        g_dirty_interp_active = 0;
        const int r = short_way ? dirty_ram_dispatch_game(&cpu, kF) : dirty_ram_dispatch(&cpu, kF, 0);
        std::vector<gd::Call> calls = gd::calls();
        if (!short_way) calls.erase(calls.begin());  // the double's note of the call itself
        return After{r, cpu, calls, g_psx_last_block, g_exec_phase, g_dirty_interp_active, g_mixed_depth};
    };
    const After ram_code = run(false);  // also keeps the answer
    const After short_way = run(true);
    ASSERT_EQ(ram_code.result, 1);
    EXPECT_EQ(short_way.result, 1);
    EXPECT_EQ(std::memcmp(short_way.cpu.gpr, ram_code.cpu.gpr, sizeof ram_code.cpu.gpr), 0);
    EXPECT_EQ(short_way.cpu.pc, kG);  // F called G
    EXPECT_EQ(short_way.cpu.pc, ram_code.cpu.pc);
    EXPECT_EQ(short_way.calls, ram_code.calls);  // the interrupt check on entry, the vsync query
    EXPECT_EQ(short_way.last_block, kF);
    EXPECT_EQ(short_way.last_block, ram_code.last_block);
    EXPECT_EQ(short_way.phase, ram_code.phase);
    EXPECT_EQ(short_way.active, ram_code.active);
    EXPECT_EQ(short_way.mixed, ram_code.mixed);

    // Where RAM-code dispatch has more to do, the short way does nothing.
    struct Case {
        const char *name;
        u32 target;
        void (*set)();
        void (*undo)();
    };
    const Case declined[] = {
        {"no row at the address", kF + 4u, [] {}, [] {}},
        {"a mod's function-entry hook armed", kF, [] { g_psx_mod_function_entry_hooks = 1; },
         [] { g_psx_mod_function_entry_hooks = 0; }},
        {"a span running", kF, [] { dirty_ram_span_set(0x12000u, 0x14000u); }, [] { dirty_ram_span_set(0, 0); }},
        {"the game's start still to be noted", kF, [] { fntrace_set_game_range(0x80018000u); },
         [] { fntrace_set_game_range(0); }},
        {"past the recursion guard's depth", kF, [] { g_psx_dispatch_depth = 1000; }, [] { g_psx_dispatch_depth = 0; }},
        // Last: the written page keeps the answer from being kept again.
        {"a byte of the function written", kF, [] { psx_write_byte(0x800120C4u, 0x99); }, [] {}},
    };
    for (const Case &c : declined) {
        SCOPED_TRACE(c.name);
        cpu = start;
        c.set();
        gd::reset();
        EXPECT_EQ(dirty_ram_dispatch_game(&cpu, c.target), 0);
        c.undo();
        EXPECT_EQ(cpu.pc, 0x1234u);
        EXPECT_EQ(cpu.gpr[kSp], kStack);
        EXPECT_TRUE(gd::calls().empty());
    }
}

// The dispatcher takes the short way itself where the BIOS table has no row: the first call of
// a function goes through RAM-code dispatch (which works the guard's answer out), later ones
// do not.
TEST_F(GuardTest, TheDispatcherTakesTheShortWayOnceTheAnswerIsKept) {
    register_game_text();
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        gd::reset();
        cpu.gpr[kRa] = 0x80066660u;
        cpu.gpr[kV1] = 0;
        psx_dispatch_call(&cpu, kH, 0x80066660u);
        EXPECT_EQ(cpu.gpr[kV1], 8u);  // H, then I called directly
        EXPECT_EQ(gd::count("dirty_ram_dispatch"), pass == 0 ? 1 : 0);
        EXPECT_EQ(gd::count("psx_check_interrupts_dispatch_entry"), 1);
    }
}

// A mod's function-entry hooks run once per entry into a compiled game function, also when the
// hook itself rewrites the function so that the compiled code is refused and the entry is
// interpreted instead.
TEST_F(GuardTest, AFunctionEntryHookRunsOncePerEntryWhenItsWriteRefusesTheCompiledCode) {
    register_game_text();
    static int s_entries;
    static u32 s_target;
    s_entries = 0;
    s_target = 0;
    PsxModHooks hooks{};
    hooks.function_entry = [](CPUState *, u32 target) {
        ++s_entries;
        s_target = target;
        // I's delay-slot nop becomes another one: the same program, other bytes.
        psx_write_word(0x800120F8u, 0x00000021u);
        return 0;
    };
    psx_mod_set_machine_hooks(&hooks);
    g_psx_mod_function_entry_hooks = 1;
    cpu.gpr[kRa] = 0x80066660u;
    cpu.gpr[kV1] = 10;
    const int r = dirty_ram_dispatch(&cpu, kI, 0);
    g_psx_mod_function_entry_hooks = 0;
    psx_mod_set_machine_hooks(nullptr);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s_entries, 1);
    EXPECT_EQ(s_target, kI);
    EXPECT_EQ(psx_game_text_native_ok(kI), 0);  // the hook's write refused the compiled code
    EXPECT_EQ(cpu.gpr[kV1], 14u);              // I ran once, interpreted
    EXPECT_EQ(cpu.pc, 0x80066660u);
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
