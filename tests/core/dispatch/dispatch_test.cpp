// The dispatcher and the generated-code contract, driven through the fixture BIOS unit.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bios_fixture/bios_fixture.h"
#include "core/bios/bios_hle.h"
#include "core/bus/bus.h"
#include "core/dispatch/fntrace.h"
#include "core/time/cycles.h"
#include "diag/debug_server.h"
#include "dispatch_doubles.h"
#include "mods/mod_runtime_hooks.h"
#include "support.h"

namespace {

using namespace bios_fixture;
namespace dd = dispatch_doubles;

constexpr u32 kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kT0 = 8, kSp = 29, kRa = 31;
constexpr u32 kStack = 0x801FFF00u;
constexpr u32 kScratchStack = 0x1F8003F0u;

// Stores seen by the context's write callback, with the store PC published at that moment.
struct SeenStore {
    u32 addr, value, store_pc;
};
std::vector<SeenStore> s_stores;
void recording_write_word(u32 addr, u32 value) {
    s_stores.push_back({addr, value, g_debug_last_store_pc});
    psx_write_word(addr, value);
}

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
        psx_cycles_reset_for_boot();
        psx_next_service_cycle = 1000000000ull;  // no device service inside a case
        psx_icache_reset();
        g_psx_dispatch_depth = 0;
        g_dispatch_static_hits = 0;
        g_psx_call_bail = 0;
        g_psx_bail_first = g_psx_bail_resolved = g_psx_bail_flattened = 0;
        g_debug_current_func_addr = 0;
        g_psx_bios_hle_hook = nullptr;
        g_psx_mod_guest_functions = 0;
        fntrace_restore_game_started(0);
        s_stores.clear();
        ASSERT_EQ(psx_bios_activate(&FixtureBIOS_psx_bios_backend), 1);
        FixtureBIOS_cps_mark();
        dd::reset();
        cpu.gpr[kSp] = kStack;
    }
    void TearDown() override {
        fntrace_restore_game_started(0);
        dd::reset();
    }

    u64 clock() const { return psx_get_cycle_count(); }

    CPUState cpu{};
};

TEST_F(DispatchTest, ResetRowIsReachedThroughEverySegment) {
    struct Case {
        u32 target;
        bool segment_miss;
    };
    for (const Case c : {Case{0xBFC00000u, false}, Case{0x9FC00000u, true}, Case{0x1FC00000u, true}}) {
        SCOPED_TRACE(c.target);
        dd::reset();
        cpu.gpr[kV0] = 0;
        const u64 hits = g_dispatch_static_hits;
        psx_dispatch(&cpu, c.target);
        EXPECT_EQ(cpu.gpr[kV0], 0x12345678u);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(g_debug_current_func_addr, 0x1FC00000u);
        EXPECT_EQ(g_psx_last_fn_entry, 0x1FC00000u);
        EXPECT_EQ(g_dispatch_static_hits, hits + 1);
        ASSERT_EQ(dd::log().misses.size(), c.segment_miss ? 1u : 0u);
        if (c.segment_miss) {
            EXPECT_EQ(dd::log().misses[0].target, c.target);
            EXPECT_EQ(dd::log().misses[0].home, 0xBFC00000u);
            EXPECT_EQ(dd::log().misses[0].kind, 1u);
        }
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(dd::log().checks, 1);  // the outermost dispatcher checks once when it returns
    }
}

TEST_F(DispatchTest, ShellWindowRunsItsRomRowAndGoesToRamCodeFirstOnceTheGameHasStarted) {
    struct Case {
        u32 target;
        u32 miss_home;  // 0 = no segment miss
    };
    const Case cases[] = {{0x80030064u, 0}, {0x00030064u, 0x80030064u}, {0xBFC0A564u, 0x80030064u}};
    for (const int started : {0, 1}) {
        fntrace_restore_game_started(started);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << "started " << started << " target " << std::hex << c.target);
            dd::reset();
            cpu.gpr[kV0] = 0;
            psx_dispatch(&cpu, c.target);
            EXPECT_EQ(cpu.gpr[kV0], 0x64u);
            EXPECT_EQ(g_debug_current_func_addr, 0x1FC0A564u);
            // Only RAM addresses of the shell go to the RAM-code dispatcher, and only after the
            // game has started; it declines, and the table row runs.
            const bool offered = started && (c.target & 0x1FFFFFFFu) < 0x800000u;
            ASSERT_EQ(dd::log().ram_offers.size(), offered ? 1u : 0u);
            if (offered) { EXPECT_EQ(dd::log().ram_offers[0].target, c.target); }
            ASSERT_EQ(dd::log().misses.size(), c.miss_home ? 1u : 0u);
            if (c.miss_home) { EXPECT_EQ(dd::log().misses[0].home, c.miss_home); }
        }
    }
}

TEST_F(DispatchTest, RamCodeDispatcherTakesPrecedenceWhenItHandlesTheShell) {
    fntrace_restore_game_started(1);
    dd::ram_dispatch = [](CPUState *c, u32, u32) {
        c->gpr[kV0] = 0xAAu;
        c->pc = 0;
        return 1;
    };
    const u64 hits = g_dispatch_static_hits;
    psx_dispatch(&cpu, 0x80030064u);
    EXPECT_EQ(cpu.gpr[kV0], 0xAAu);
    EXPECT_EQ(g_dispatch_static_hits, hits);
}

TEST_F(DispatchTest, WrittenGameTextGoesToRamCodeFirst) {
    for (const int dirty : {0, 1}) {
        dd::reset();
        dd::game_text_answer = 1;
        dd::dirty_answer = dirty;
        psx_dispatch(&cpu, 0x80012000u);
        // Not in the table: a clean address is offered once (after the lookup), a written one
        // before the lookup as well.
        EXPECT_EQ(dd::log().ram_offers.size(), dirty ? 2u : 1u);
        ASSERT_EQ(dd::log().unknown.size(), 1u);
        EXPECT_EQ(dd::log().unknown[0].phys, 0x12000u);
    }
}

TEST_F(DispatchTest, KernelRowsRunOnlyWhileKernelBlessAcceptsThem) {
    // Refused: the row is treated as uncompiled.
    dd::bless_answer = 0;
    cpu.gpr[kRa] = 0;
    psx_dispatch(&cpu, kK);
    EXPECT_EQ(dd::log().bless_asked, std::vector<u32>{0x540u});
    ASSERT_EQ(dd::log().ram_offers.size(), 1u);
    ASSERT_EQ(dd::log().unknown.size(), 1u);
    EXPECT_EQ(dd::log().unknown[0].target, kK);
    EXPECT_EQ(dd::log().unknown[0].phys, 0x540u);

    // Accepted: reached from the RAM address, its KSEG0 mirror and the kernel's copy in ROM.
    struct Case {
        u32 target;
        bool segment_miss;
    };
    for (const Case c : {Case{0x00000540u, false}, Case{0x80000540u, true}, Case{0xBFC1E514u, true}}) {
        SCOPED_TRACE(c.target);
        dd::reset();
        dd::bless_answer = 1;
        cpu.gpr[kRa] = 0;
        cpu.gpr[kV1] = 0;
        const u64 hits = g_dispatch_static_hits;
        psx_dispatch(&cpu, c.target);
        EXPECT_EQ(cpu.gpr[kV1], 0x41u);  // B's v0 for a0 = 0x40, copied after the return
        EXPECT_EQ(g_dispatch_static_hits, hits + 3);
        EXPECT_EQ(dd::log().traced, (std::vector<u32>{c.target, kB, kKResume}));
        EXPECT_EQ(dd::log().bless_asked, (std::vector<u32>{0x540u, 0x54Cu}));
        ASSERT_EQ(dd::log().misses.size(), c.segment_miss ? 1u : 0u);
        if (c.segment_miss) { EXPECT_EQ(dd::log().misses[0].home, 0x540u); }
        // Cached code fetches at block starts and at multiples of 16 only.
        const std::vector<u32> kernel_fetches = {0x540u, 0x54Cu, 0x550u};
        std::vector<u32> seen;
        for (u32 pc : dd::log().fetch_misses)
            if (pc < 0x1000u) seen.push_back(pc);
        EXPECT_EQ(seen, kernel_fetches);
    }
}

TEST_F(DispatchTest, CallReturnsThroughTheCallersContinuationStub) {
    cpu.gpr[kRa] = 0;
    cpu.write_word = recording_write_word;
    const u64 before = clock();
    psx_dispatch(&cpu, kA);

    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[kV0], 11u);  // B: 5 + 1, then A adds 5
    EXPECT_EQ(cpu.gpr[kSp], kStack);
    EXPECT_EQ(g_dispatch_static_hits, 3u);
    EXPECT_EQ(dd::log().traced, (std::vector<u32>{kA, kB, kAResume}));
    EXPECT_EQ(g_psx_last_fn_entry, 0x1FC00100u);
    // The ring of recent dispatches ends with the same three addresses.
    for (u32 k = 0; k < 3; ++k)
        EXPECT_EQ(g_psx_recent_fn[(g_psx_recent_fn_i - 3 + k) & 63], dd::log().traced[k]);

    // The store published its PC before the write callback ran.
    ASSERT_EQ(s_stores.size(), 1u);
    EXPECT_EQ(s_stores[0].addr, kStack - 8);
    EXPECT_EQ(s_stores[0].store_pc, 0xBFC00104u);

    // Uncached ROM code fetches before every instruction, at run-time addresses.
    EXPECT_EQ(dd::log().fetch_misses, (std::vector<u32>{0xBFC00100u, 0xBFC00104u, 0xBFC00108u, 0xBFC0010Cu,
                                                        0xBFC00200u, 0xBFC00204u, 0xBFC00110u, 0xBFC00114u,
                                                        0xBFC00118u, 0xBFC0011Cu}));

    // Every block end flushed the batch before its interrupt check, inside the function; the
    // function exits flushed too, so nothing is left uncommitted.
    const auto &checks = dd::log().checks_at;
    ASSERT_EQ(checks.size(), 3u);
    const u32 resumes[3] = {kB, kAResume, 0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(checks[i].resume, resumes[i]);
        EXPECT_EQ(checks[i].batch, 0u);
        EXPECT_EQ(checks[i].defer, 1);
    }
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_GE(clock() - before, 10u);  // at least one cycle per instruction
    EXPECT_EQ(dd::log().checks, 1);
}

TEST_F(DispatchTest, ResumeAddressTheFunctionDoesNotKnowStartsItAtItsEntry) {
    cpu.pc = 0xBFC00400u;
    cpu.gpr[kRa] = 0x80001234u;
    FixtureBIOS_func_1FC00100(&cpu);
    EXPECT_EQ(cpu.pc, kB);  // ran from the entry up to its call of B
    EXPECT_EQ(cpu.gpr[kRa], kAResume);
    EXPECT_EQ(psx_read_word(kStack - 8), 0x80001234u);
    EXPECT_EQ(g_psx_last_fn_entry, 0x1FC00100u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(DispatchTest, ExitFlushesOnlyWhenTheOutermostActivationLeaves) {
    // An answered SYSCALL leaves at once, without a block end: only the exit can flush.
    dd::syscall = [](CPUState *) { return 1; };
    for (const s32 outer : {0, 1}) {
        SCOPED_TRACE(outer);
        g_psx_cyc_bb_defer = outer;  // 1: as if entered from another generated function
        FixtureBIOS_func_1FC00300(&cpu);
        EXPECT_EQ(g_psx_cyc_bb_defer, outer);
        EXPECT_EQ(g_psx_cyc_batch, outer ? 1u : 0u);  // the SYSCALL's own cycle
        g_psx_cyc_bb_defer = 0;
        psx_cyc_batch_flush();
    }
}

TEST_F(DispatchTest, CallVectorsAreDecodedInPlace) {
    struct Case {
        u32 vector;
        u32 words[4];
        u32 handler;  // 0: not a recognised stub
        u32 steps;
    };
    const Case cases[] = {
        {0xB0u, {0x240805E0u, 0x01000008u, 0, 0}, 0x5E0u, 3},                      // ADDIU/JR/NOP/NOP
        {0xA0u, {0x3C088001u, 0x2508FFF0u, 0x01000008u, 0}, 0x8000FFF0u, 4},       // LUI/ADDIU/JR/NOP
        {0xC0u, {0x3C088001u, 0x3508FFF0u, 0x01000008u, 0}, 0, 0},                 // ORI: not a stub
        {0xB0u, {0x240805E0u, 0x01000008u, 0, 0x12345678u}, 0, 0},                 // no trailing NOP
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vector << " " << c.words[0]);
        for (u32 i = 0; i < 4; ++i) psx_host_write_word(c.vector + 4 * i, c.words[i]);
        dd::reset();
        cpu.gpr[kT0] = 0xDEADu;
        const u64 before = clock();
        psx_dispatch(&cpu, c.vector);
        EXPECT_EQ(clock() - before, c.steps);  // fetches cost nothing here
        if (c.handler) {
            EXPECT_EQ(cpu.gpr[kT0], c.handler);
            EXPECT_EQ(dd::log().traced, (std::vector<u32>{c.vector, c.handler}));
            std::vector<u32> fetches;
            for (u32 i = 0; i < c.steps; ++i) fetches.push_back(c.vector + 4 * i);
            EXPECT_EQ(dd::log().fetch_misses, fetches);
            ASSERT_EQ(dd::log().unknown.size(), 1u);  // only the handler is looked up
            EXPECT_EQ(dd::log().unknown[0].target, c.handler);
        } else {
            EXPECT_EQ(cpu.gpr[kT0], 0xDEADu);
            ASSERT_EQ(dd::log().unknown.size(), 1u);
            EXPECT_EQ(dd::log().unknown[0].target, c.vector);
        }
    }
}

TEST_F(DispatchTest, HooksAnswerBeforeTheTable) {
    static u32 s_hle_target;
    s_hle_target = 0;
    g_psx_bios_hle_hook = [](CPUState *, u32 p) {
        s_hle_target = p;
        return 1;
    };
    cpu.gpr[kRa] = 0;
    cpu.gpr[kV0] = 7;
    psx_dispatch(&cpu, kReset);
    EXPECT_EQ(s_hle_target, 0x1FC00000u);  // asked with the physical address
    EXPECT_EQ(cpu.gpr[kV0], 7u);           // the row did not run
    EXPECT_EQ(g_dispatch_static_hits, 0u);

    // A mod's replacement comes first and keeps the BIOS hook from being asked.
    s_hle_target = 0;
    g_psx_mod_guest_functions = 1;
    dd::mod_function = [](CPUState *c, u32) {
        c->pc = c->gpr[kRa];
        return 1;
    };
    psx_dispatch(&cpu, kReset);
    EXPECT_EQ(s_hle_target, 0u);
    EXPECT_EQ(cpu.gpr[kV0], 7u);

    // A mod hook that declines leaves the turn to the BIOS hook.
    dd::mod_function = [](CPUState *, u32) { return 0; };
    psx_dispatch(&cpu, kReset);
    EXPECT_EQ(s_hle_target, 0x1FC00000u);
}

TEST_F(DispatchTest, TableSearchIsBoundedByTheTablesOwnRowCount) {
    EXPECT_EQ(psx_dispatch_table_find(FixtureBIOS_dispatch_table, 0, 0x540u), nullptr);
    EXPECT_EQ(psx_dispatch_table_find(nullptr, 5, 0x540u), nullptr);
    // Every prefix of the table finds exactly its own rows, and nothing between or beyond them.
    const u32 rows = FixtureBIOS_dispatch_table_rows;
    for (u32 len = 1; len <= rows; ++len) {
        for (u32 i = 0; i < rows; ++i) {
            const u32 addr = FixtureBIOS_dispatch_table[i].address;
            const PSXDispatchEntry *e = psx_dispatch_table_find(FixtureBIOS_dispatch_table, len, addr);
            EXPECT_EQ(e, i < len ? &FixtureBIOS_dispatch_table[i] : nullptr) << len << " " << i;
            EXPECT_EQ(psx_dispatch_table_find(FixtureBIOS_dispatch_table, len, addr + 4), nullptr);
            EXPECT_EQ(psx_dispatch_table_find(FixtureBIOS_dispatch_table, len, addr - 4), nullptr);
        }
    }

    // A dispatcher over an empty table sends everything to the RAM-code dispatcher.
    PSXDispatchLayout empty = FixtureBIOS_layout;
    empty.rows = 0;
    psx_dispatch_loop(&empty, &cpu, kReset, 0);
    EXPECT_EQ(g_dispatch_static_hits, 0u);
    ASSERT_EQ(dd::log().unknown.size(), 1u);
    EXPECT_EQ(dd::log().unknown[0].phys, 0x1FC00000u);

    // The same rows with their whole count again: the loop finds the row it skipped before.
    dd::reset();
    PSXDispatchLayout whole = FixtureBIOS_layout;
    cpu.gpr[kSp] = kStack;
    psx_dispatch_loop(&whole, &cpu, kReset, 0);
    EXPECT_GT(g_dispatch_static_hits, 0u);
    EXPECT_TRUE(dd::log().unknown.empty());

    // Windows of size 0 never match: the shell address stays a RAM address.
    PSXDispatchLayout no_windows = FixtureBIOS_layout;
    no_windows.kernel_size = 0;
    no_windows.shell_size = 0;
    dd::reset();
    psx_dispatch_loop(&no_windows, &cpu, kS, 0);
    ASSERT_EQ(dd::log().unknown.size(), 1u);
    EXPECT_EQ(dd::log().unknown[0].phys, 0x30064u);
}

// RAM code (not in the table) scripted through the RAM-code dispatcher: each entry says what
// the "callee" at that address does to the context.
struct Scripted {
    u32 target;
    std::function<void(CPUState *)> effect;
};
std::vector<Scripted> s_script;
void run_script() {
    dd::ram_dispatch = [](CPUState *c, u32 target, u32) {
        for (const Scripted &s : s_script)
            if (s.target == target) {
                s.effect(c);
                return 1;
            }
        return 0;
    };
}

constexpr u32 kF = 0x80050000u;       // the callee
constexpr u32 kRet = 0x80010040u;     // the caller's return address
constexpr u32 kOther = 0x80060000u;   // somewhere else

TEST_F(DispatchTest, DispatchCallFinishesWhenTheCallComesBackOnTheCallersStack) {
    struct Case {
        const char *what;
        u32 sp0;
        u32 sp_after;   // sp when the callee returns to kRet
        u32 ra_after;
        bool finished;  // otherwise it goes on at kRet (a recursive activation)
    };
    const Case cases[] = {
        {"same stack", kStack, kStack, 0, true},
        {"another RAM stack", kStack, kStack - 0x100, kRet, false},
        {"RAM to scratchpad, ra = return", kStack, kScratchStack, kRet, true},
        {"scratchpad to RAM, ra = return", kScratchStack, kStack, kRet, true},
        {"RAM to scratchpad, other ra", kStack, kScratchStack, kOther, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dd::reset();
        s_script = {{kF, [c](CPUState *cpu) {
                         cpu->gpr[kSp] = c.sp_after;
                         cpu->gpr[kRa] = c.ra_after;
                         cpu->pc = kRet;
                     }},
                    // The recursive activation's code at the return address goes back to the
                    // caller's stack and returns to the same place.
                    {kRet, [c](CPUState *cpu) {
                         cpu->gpr[kSp] = c.sp0;
                         cpu->pc = kRet;
                     }}};
        run_script();
        cpu.gpr[kSp] = c.sp0;
        psx_dispatch_call(&cpu, kF, kRet);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(dd::log().traced, (c.finished ? std::vector<u32>{kF} : std::vector<u32>{kF, kRet}));
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        ASSERT_FALSE(dd::log().checks_at.empty());
        EXPECT_EQ(dd::log().checks_at.back().resume, kRet);  // outermost finish checks at the return
        EXPECT_EQ(g_psx_bail_first, 0u);
    }
}

TEST_F(DispatchTest, TheFixtureCalleeReturnsThroughTheDispatchCall) {
    cpu.gpr[kRa] = kRet;
    cpu.gpr[kA0] = 9;
    psx_dispatch_call(&cpu, kB, kRet);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[kV0], 10u);
    EXPECT_EQ(dd::log().traced, std::vector<u32>{kB});
}

TEST_F(DispatchTest, CallThatLosesItsReturnIsFlattenedByTheOutermostDispatcher) {
    // The callee "returns" with pc 0 but ra changed: it did not come back as expected.
    s_script = {{kF, [](CPUState *cpu) {
                     cpu->gpr[kRa] = kOther;
                     cpu->pc = 0;
                 }},
                {kOther, [](CPUState *cpu) {
                     cpu->gpr[kRa] = kRet;
                     cpu->pc = kRet;
                 }}};
    run_script();
    psx_dispatch_call(&cpu, kF, kRet);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(dd::log().traced, (std::vector<u32>{kF, kOther}));
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, NestedDispatcherUnwindsABailAndTheOneWaitingForTheReturnResolvesIt) {
    // Nested: the bail stays raised and the dispatcher returns with pc = the new ra.
    s_script = {{kF, [](CPUState *cpu) {
                     cpu->gpr[kRa] = kOther;
                     cpu->pc = 0;
                 }}};
    run_script();
    g_psx_dispatch_depth = 1;
    psx_dispatch_call(&cpu, kF, kRet);
    EXPECT_EQ(g_psx_call_bail, 1);
    EXPECT_EQ(cpu.pc, kOther);
    EXPECT_EQ(g_psx_dispatch_depth, 1);
    EXPECT_EQ(g_psx_bail_first, 1u);
    EXPECT_EQ(g_psx_bail_flattened, 0u);
    EXPECT_TRUE(dd::log().checks_at.empty());  // only the outermost checks

    // A nested run of guest code that leaves pc at 0 returns without an interrupt check.
    const u32 bail_pc = cpu.pc;
    g_psx_call_bail = 0;
    cpu.gpr[kRa] = 0;
    psx_dispatch(&cpu, kReset);
    EXPECT_EQ(dd::log().checks, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 1);
    g_psx_call_bail = 1;
    cpu.pc = bail_pc;

    // A raised bail whose unwinding reaches the pending return on the caller's stack is
    // resolved there.
    s_script = {{kOther, [](CPUState *cpu) { cpu->pc = kRet; }}};
    psx_dispatch_call(&cpu, kOther, kRet);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_bail_resolved, 1u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 1);

    // A raised bail elsewhere unwinds a nested dispatcher without running anything more.
    s_script = {{kOther, [](CPUState *cpu) {
                     g_psx_call_bail = 1;
                     cpu->pc = kF;
                 }}};
    dd::reset();
    run_script();
    psx_dispatch_call(&cpu, kOther, kRet);
    EXPECT_EQ(dd::log().traced, std::vector<u32>{kOther});
    EXPECT_EQ(g_psx_call_bail, 1);
    g_psx_call_bail = 0;
    g_psx_dispatch_depth = 0;
}

TEST_F(DispatchTest, SyscallPublishesItsAddressAndLeavesWhenAnswered) {
    // Answered: the function leaves at once with pc as the system call left it.
    dd::syscall = [](CPUState *c) {
        c->pc = 0;
        c->gpr[kV1] = 0x5C;
        return 1;
    };
    cpu.gpr[kA0] = 1;
    cpu.gpr[kA1] = 2;
    cpu.gpr[kV0] = 0;
    cpu.gpr[kRa] = 0;
    psx_dispatch(&cpu, kT);
    EXPECT_EQ(dd::log().syscall_pcs, std::vector<u32>{kT});
    EXPECT_EQ(cpu.gpr[kV1], 0x5Cu);
    EXPECT_EQ(cpu.gpr[kV0], 0u);  // the ADD after it did not run

    // Not answered: execution goes on after the SYSCALL.
    dd::syscall = nullptr;
    psx_dispatch(&cpu, kT);
    EXPECT_EQ(cpu.gpr[kV0], 3u);
    EXPECT_EQ(cpu.pc, 0u);
}

TEST_F(DispatchTest, OverflowTrapReportsTheTrappingInstruction) {
    qmtest::TempDir dir(true);  // the trap writes psx_crash.txt into the working directory
    cpu.gpr[kA0] = 0x7FFFFFFFu;
    cpu.gpr[kA1] = 1;
    cpu.gpr[kRa] = 0;
    const qmtest::ChildResult r = qmtest::run_in_child({}, [&] {
        psx_dispatch(&cpu, kT);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.output.find("OVERFLOW @ PC=0xBFC00304"), std::string::npos) << r.output;
    std::ifstream crash(dir.path() / "psx_crash.txt");
    std::string line;
    std::getline(crash, line);
    EXPECT_EQ(line, "OVERFLOW @ PC=0xBFC00304");
}

}  // namespace
