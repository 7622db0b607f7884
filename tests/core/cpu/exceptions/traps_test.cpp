// System calls, the fatal traps and what the dispatcher does with a target without code.
#include "core/core_test_seams.h"
#include "exc_fixture.h"

#include "core/cpu/interp.h"
#include "core/cpu/traps.h"

namespace {

using namespace exc_test;
using namespace bios_fixture;

// Guest RAM address where the tests place instruction words for the dispatcher to examine. Its
// physical form is 0x4000, which the reports print beside it.
constexpr u32 kStub = 0x80004000u;

class TrapsTest : public ExcTest {
protected:
    // Writes consecutive words from the given address and leaves what follows untouched. A caller
    // that reuses an address clears it first, or the tail of a longer earlier sequence would still
    // be there.
    void write_code(u32 at, const std::vector<u32> &words) {
        for (size_t i = 0; i < words.size(); ++i) wr(at + 4 * static_cast<u32>(i), words[i]);
    }
};

// A result of 0 means the call was completed in place, with no exception entered. Entering clears
// bit 0 of SR (0x401 becomes 0x400) and returns in v0 whether interrupts were on: 1 the first
// time, 0 the second.
TEST_F(TrapsTest, CriticalSectionCallsRunNatively) {
    cpu.cop0[kSR] = 0x401u;
    cpu.gpr[kA0] = 1;  // EnterCriticalSection
    cpu.pc = kT;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.gpr[kV0], 1u);
    EXPECT_EQ(cpu.cop0[kSR], 0x400u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 3);
    // The first call left the PC at 0, so it is set again; a0 still selects the same call.
    cpu.pc = kT;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.gpr[kV0], 0u);  // already inside

    // Starting from 0 shows which bits the call sets by itself: bit 0 and bit 10, together 0x401.
    cpu.cop0[kSR] = 0;
    cpu.gpr[kA0] = 2;  // ExitCriticalSection sets IM2 as well
    cpu.pc = kT;
    EXPECT_EQ(psx_syscall(&cpu, 0), 0);
    EXPECT_EQ(cpu.cop0[kSR], 0x401u);
    EXPECT_EQ(cpu.pc, 0u);
}

// Call 7 is not handled in place, so it goes through the exception entry and returns 1. The BEV
// bit of SR selects the ROM vector whatever the RAM vector holds; without it the RAM vector is the
// first address run.
TEST_F(TrapsTest, OtherSyscallsEnterTheKernelAsTheCpuDoes) {
    struct Case {
        const char *name;
        u32 sr;
        bool vector;      // the RAM vector holds a jump to the ROM vector's code
        u32 dispatched;   // first address run
    };
    const Case cases[] = {
        {"RAM vector", 0x401u, true, 0x80000080u},
        {"BEV with the vector", 0x00400401u, true, kRomVector},
        {"BEV without the vector", 0x00400401u, false, kRomVector},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.vector) install_vector(kRomVector);
        else write_code(0x80000080u, {0, 0, 0, 0});
        cpu.cop0[kSR] = c.sr;
        cpu.cop0[kCause] = 0x400u;
        cpu.gpr[kA0] = 7;
        // Cleared for each case, so that 0x180 afterwards can only come from this case's handler.
        cpu.gpr[kS4] = 0;
        cpu.pc = kT;
        const u32 mark = g_psx_recent_fn_i;
        EXPECT_EQ(psx_syscall(&cpu, 0), 1);
        EXPECT_EQ(cpu.cop0[kEPC], kT);
        EXPECT_EQ(cpu.cop0[kCause], 0x420u);  // ExcCode 8, the rest kept
        // The low six bits of SR hold three pairs of mode bits, and the entry shifts them up by
        // one pair: 0x401 becomes 0x404, with interrupts off in the new current pair. The bits
        // above stay as they were.
        EXPECT_EQ(cpu.cop0[kSR], (c.sr & ~0x3Fu) | 0x4u);
        EXPECT_EQ(cpu.gpr[kS4], 0x180u);  // the handler ran
        const std::vector<u32> seen = dispatched_since(mark);
        // Stops the test on an empty list, since front() needs an element.
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.front(), c.dispatched);
        EXPECT_EQ(psx_get_in_exception(), 0);  // not an interrupt delivery
    }
}

// The interpreter leaves after a system call the kernel took (the handler has run and
// returned past the SYSCALL in a nested dispatch) and goes on after the critical-section calls,
// which run in place.
TEST_F(TrapsTest, TheInterpreterLeavesAfterASystemCallTheKernelTook) {
    constexpr u32 kSyscall = 0x0000000Cu;
    struct Case {
        u32 a0;
        int result;
        u32 handler_runs;  // s4 = 0x180 marks the handler
    };
    // Calls 1 and 2 are the critical-section pair; 7 and 0 both go to the kernel.
    const Case cases[] = {{1, 0, 0}, {2, 0, 0}, {7, 1, 1}, {0, 1, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a0);
        install_vector(kRomVector);
        cpu.cop0[kSR] = 0x401u;
        cpu.gpr[kA0] = c.a0;
        cpu.gpr[kS4] = 0;
        u32 next = 0;
        EXPECT_EQ(exec_one_fetched(&cpu, kT, kSyscall, &next), c.result);
        EXPECT_EQ(cpu.gpr[kS4], c.handler_runs ? 0x180u : 0u);
        // The next address is checked only when the interpreter goes on. After a kernel call the
        // saved EPC is checked instead, and it is the SYSCALL's own address.
        if (c.result == 1) EXPECT_EQ(cpu.cop0[kEPC], kT);
        else EXPECT_EQ(next, kT + 4);
    }
}

// Each trap ends its process with exit code 1, so it runs under the crash helper, which hands back
// the crash line and the output.
TEST_F(TrapsTest, FatalTrapsWriteTheirTextToTheCrashFile) {
    struct Case {
        const char *name;
        std::function<void(CPUState *)> trap;
        std::string line;
    };
    const Case cases[] = {
        {"syscall without handler",
         [](CPUState *c) {
             // A zero word at the RAM vector is what makes the system call count as having no
             // handler.
             psx_host_write_word(0x80000080u, 0);
             c->cop0[12] = 0x401u;
             c->gpr[4] = 7;
             c->pc = kT;
             psx_syscall(c, 0);
         },
         "SYSCALL 7 with no handler @ PC=0xBFC00300"},
        {"break", [](CPUState *c) { psx_break(c, 0x12345u, 0x80010000u); }, "BREAK @ PC=0x80010000, code=0x12345"},
        {"overflow",
         [](CPUState *c) {
             c->pc = 0x80010004u;
             psx_arith_overflow(c);
         },
         "OVERFLOW @ PC=0x80010004"},
        {"unaligned access",
         [](CPUState *c) {
             // Each register holds 0x100 plus its number, so the report shows which one it read:
             // ra is register 31 and prints 0x11F, t9 is 25 and prints 0x119.
             for (u32 n = 1; n < 32; ++n) c->gpr[n] = 0x100u + n;
             psx_unaligned_access(c, 0x80020001u, 0x80010008u);
         },
         "ADEL: addr=0x80020001 PC=0x80010008 ra=0x0000011F v0=0x00000102 a0=0x00000104 t9=0x00000119 (hit #1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Crash r = run_expecting_crash([&] { c.trap(&cpu); });
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_EQ(r.line, c.line);
    }
    // The report also dumps guest memory. Entry 10 of the table lies at 0x800DFEE0 + 40 =
    // 0x800DFF08, and the mask is the word right after it, at 0x800DFF0C.
    const Crash adel = run_expecting_crash([&] {
        wr(0x800DFEE0u + 4 * 10, 0xCAFEu);
        wr(0x800DFF0Cu, 0xBEEFu);
        psx_unaligned_access(&cpu, 0x80020001u, 0x80010008u);
    });
    EXPECT_NE(adel.text.find("  Callback table at 0x800DFEE0: [0]=0x00000000"), std::string::npos) << adel.text;
    EXPECT_NE(adel.text.find(" [10]=0x0000CAFE\n  Mask=0x0000BEEF s0="), std::string::npos) << adel.text;
}

// The dispatcher decodes a few short instruction sequences itself and leaves their target in the
// PC, without recording an unknown dispatch. A target may come from ra, an immediate, a built
// address or a table in memory.
TEST_F(TrapsTest, RecognisedStubsContinueWhereTheyLead) {
    struct Case {
        const char *name;
        std::vector<u32> code;
        u32 expect_pc;
        u32 reg, reg_value;  // a register the stub sets (0: none)
    };
    // The low half added by addiu is sign-extended: 0x80020000 plus 0x8000 taken as -0x8000 gives
    // 0x80018000. With ori it is not, so 0x80010000 and 0x2340 give 0x80012340.
    const Case cases[] = {
        {"jr ra", {0x03E00008u, 0x24020005u}, 0x80012340u, kV0, 0x99u},                 // delay slot not run
        {"j", {0x08000000u | (0x00012340u >> 2), 0x24020005u}, 0x80012340u, kV0, 0x99u},  // same segment
        {"addiu/jr with addiu delay slot", {0x240805E0u, 0x01000008u, 0x2409FFFFu}, 0x5E0u, 9, 0xFFFFFFFFu},
        {"lui/ori/jr", {0x3C088001u, 0x35082340u, 0x01000008u}, 0x80012340u, 0, 0},
        {"lui/addiu/jr", {0x3C088002u, 0x25088000u, 0x01000008u}, 0x80018000u, 0, 0},
        {"jump table", {0x3C088000u, 0x25085000u, 0x00044880u, 0x01094021u, 0x8D080010u, 0x01000008u}, 0x80013000u, 0, 0},
        {"jump table, nop before jr",
         {0x3C088000u, 0x25085000u, 0x00044880u, 0x01094021u, 0x8D080010u, 0, 0x01000008u}, 0x80013000u, 0, 0},
    };
    // The stub shifts a0 left by two, adds it to the base 0x80005000 and loads at offset 0x10, so
    // for 2 it reads 0x80005018.
    wr(0x80005000u + 4 * 2 + 0x10, 0x80013000u);  // the jump table's entry for a0 = 2
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Eight zero words cover the longest stub, which has seven, so nothing of the case before
        // remains.
        write_code(kStub, {0, 0, 0, 0, 0, 0, 0, 0});
        write_code(kStub, c.code);
        cpu.gpr[kRa] = 0x80012340u;
        cpu.gpr[kV0] = 0x99u;
        cpu.gpr[kA0] = 2;
        cpu.gpr[9] = 0;
        // A marker that is no expected target, so a dispatch that left the PC alone would fail.
        cpu.pc = 0xFFFFu;
        psx_unknown_dispatch(&cpu, kStub, kStub & 0x1FFFFFFFu);
        EXPECT_EQ(cpu.pc, c.expect_pc);
        if (c.reg) { EXPECT_EQ(cpu.gpr[c.reg], c.reg_value); }
    }
    EXPECT_TRUE(unknown_records().empty());

    // 0 and the physical address 0xE10 return at once.
    cpu.pc = 0xFFFFu;
    psx_unknown_dispatch(&cpu, 0, 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pc0_reason, 4);
    cpu.pc = 0xFFFFu;
    // The address is the uncached alias of 0xE10; the match is on the physical address.
    psx_unknown_dispatch(&cpu, 0xA0000E10u, 0xE10u);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_TRUE(unknown_records().empty());
    // The sentinel 0x80000048 is refused as an exact address: the word just before it, 0x80000044,
    // is accepted.
    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(PSX_EXCEPTION_SENTINEL), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000044u), 1);
}

// By default an unknown target ends the run. With the switch at 0 the run goes on: the PC becomes
// 0 with reason 4, and the target, its physical address, ra, a0 and a1 are kept in one record.
TEST_F(TrapsTest, UnrecognisedTargetsAreFatalUnlessSwitchedToSurvive) {
    // Half-matching patterns are not stubs either.
    const std::vector<std::vector<u32>> codes = {
        {0x24020005u, 0x03E00008u},               // nothing jumps
        {0x3C088001u, 0x35292340u, 0x01000008u},  // lui t0 / ori t1,t1: not the same register
        {0x240805E0u, 0x01200008u},               // addiu t0 / jr t1
    };
    for (const auto &code : codes) {
        write_code(kStub, {0, 0, 0, 0, 0, 0, 0});
        write_code(kStub, code);
        cpu.gpr[kRa] = 0x80012340u;
        cpu.gpr[kA0] = 0xA0u;
        cpu.gpr[kA1] = 0xA1u;
        const Crash r = run_expecting_crash([&] { psx_unknown_dispatch(&cpu, kStub, 0x4000u); });
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_EQ(r.line,
                  "FAIL-FAST unknown dispatch: addr=0x80004000 phys=0x00004000 ra=0x80012340 a0=0x000000A0 "
                  "a1=0x000000A1 — see psx_last_run_report.json");

        // The switch is given through the environment of a separate child. Its exit code 2 for a
        // failed check differs from the 1 of a fatal halt.
        const qmtest::ChildResult survive = qmtest::run_in_child({{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0"}}, [&] {
            cpu.pc = 0xFFFFu;
            psx_unknown_dispatch(&cpu, kStub, 0x4000u);
            const auto &rec = unknown_records();
            const bool ok = cpu.pc == 0 && g_pc0_reason == 4 && rec.size() == 1 && rec[0].target == kStub &&
                            rec[0].phys == 0x4000u && rec[0].ra == 0x80012340u && rec[0].a0 == 0xA0u &&
                            rec[0].a1 == 0xA1u;
            return ok ? 0 : 2;
        });
        EXPECT_EQ(survive.exit_code, 0) << survive.output;
    }
}

// The report looks for two values in RAM, the target as given and the target with its low two bits
// cleared. One word of each is planted at a different address, so each scan has its own hit.
TEST_F(TrapsTest, MisalignedTargetReportScansRamForIt) {
    wr(0x80003000u, 0x80001002u);
    wr(0x80003010u, 0x80001000u);
    cpu.gpr[kRa] = 0x8000ABCDu;
    const Crash r = run_expecting_crash([&] { psx_unknown_dispatch(&cpu, 0x80001002u, 0x1002u); });
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.line, "DISPATCH FATAL: misaligned target 0x80001002");
    for (const char *part : {"  aligned form: 0x80001000\n", "  physical:     0x00001002\n", "  $ra:          0x8000ABCD\n",
                             "\n  dispatch_tail (last 0 of 0):\n",
                             "\n  RAM scan for 0x80001002:\n    RAM[0x80003000] = 0x80001002\n",
                             "\n  RAM scan for 0x80001000:\n    RAM[0x80003010] = 0x80001000\n"}) {
        EXPECT_NE(r.text.find(part), std::string::npos) << part << "\n" << r.text;
    }
    EXPECT_NE(r.output.find("DISPATCH FATAL"), std::string::npos);  // also on stderr
    // The halt's own line carries the whole report, well past 512 bytes, to its last scan line.
    const size_t halt = r.output.find("fatal halt: DISPATCH FATAL");
    // The offset is used in the comparison below, so a missing halt line must stop the test here.
    ASSERT_NE(halt, std::string::npos) << r.output;
    EXPECT_GT(r.text.size(), 520u);
    // Twelve characters, the length of the "fatal halt: " prefix, are skipped on stderr. The last
    // character of the crash file's text is left out of the comparison.
    EXPECT_EQ(r.output.compare(halt + 12, r.text.size() - 1, r.text, 0, r.text.size() - 1), 0) << r.output.substr(halt);
}

// The counter is read inside the child just before the dispatch, so the check is on a rise of
// exactly one, whatever the count was before.
TEST_F(TrapsTest, SentinelOutsideAnExceptionIsCountedAndNotRun) {
    // Its word is a NOP, which is no stub: with the run surviving, it returns at once.
    wr(PSX_EXCEPTION_SENTINEL, 0);
    const qmtest::ChildResult r = qmtest::run_in_child({{"PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0"}}, [&] {
        const u64 traps0 = g_sentinel_reach_traps;
        cpu.pc = 0xFFFFu;
        psx_unknown_dispatch(&cpu, PSX_EXCEPTION_SENTINEL, 0x48u);
        return (g_sentinel_reach_traps == traps0 + 1 && cpu.pc == 0) ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

// Three bails with one key outnumber a single bail with another, so the top entry is the later key
// with count 3, while two unique keys are reported. Outputs that are not wanted may be null.
TEST_F(TrapsTest, BailLedgerKeepsTheMostFrequentKey) {
    psx_bail_ledger_reset();
    // Starts at 1 so that the 0 read back shows that an empty ledger does write the count.
    u64 count = 1;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u);
    psx_bail_record(0x80010000u, 0x801FFF00u, 0x80020000u, 0x801FFE00u);
    for (int i = 0; i < 3; ++i) psx_bail_record(0x80010008u, 0x801FFF00u, 0x80020010u, 0x801FFE00u);
    u32 ra = 0, wild = 0, unique = 0;
    psx_bail_ledger_top(&ra, &wild, nullptr, nullptr, &count, &unique);
    EXPECT_EQ(ra, 0x80010008u);
    EXPECT_EQ(wild, 0x80020010u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(unique, 2u);
    // This global goes by order and not by frequency, so it keeps the first bail's ra although the
    // other key leads the ledger.
    EXPECT_EQ(g_bail_first_site_ra, 0x80010000u);  // the first one stays latched
}

}  // namespace
