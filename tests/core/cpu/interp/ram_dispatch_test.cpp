// RAM-code dispatch edges: the recursion guard, the instruction guard, the entry poll, the
// exception sentinel and admission of clean RAM; spans, calls into native code and the host
// stack watermark, also on a guest thread's fiber.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cstring>
#include <string>

#include "core/check/xprobe.h"
#include "core/core_test_seams.h"
#include "core/cpu/host_time.h"
#include "core/cpu/traps.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/code_guard.h"
#include "core/trace/fatal.h"
#include "game_fixture/game_fixture.h"
#include "interp_fixture.h"
#include "support.h"

namespace interp_test {
namespace {

constexpr u32 kRomFn = 0xBFC01000u;  // native functions of the test backend
constexpr u32 kRamFn = 0x80150000u;
// The fixtures leave this in v1, so a test can tell that the native callee really ran and was not
// skipped.
constexpr u32 kV1Mark = 0x99u;

// Stands in for a compiled guest function: it leaves its mark in v1 and returns the way guest code
// does, by moving ra into pc.
void native_returns(CPUState *cpu) {
    cpu->gpr[kV1] = kV1Mark;
    cpu->pc = cpu->gpr[kRa];
}
// Rows are keyed by physical address. The mask strips the segment bits, so 0x80150000 becomes
// 0x00150000 and 0xBFC01000 becomes 0x1FC01000.
const PSXDispatchEntry kRows[] = {{kRamFn & 0x1FFFFFFFu, 0, native_returns}, {kRomFn & 0x1FFFFFFFu, 0, native_returns}};

// Registers the fixture game unit's text as the reference image (and puts it into RAM), so
// that its functions may run natively.
void register_game_text() {
    static u8 image[game_fixture::kTextWords * 4];
    std::memcpy(image, game_fixture::kText, sizeof image);
    dirty_ram_register_text_image(game_fixture::kTextBase & 0x1FFFFFFFu, image, sizeof image);
    // RAM gets the same words as the reference image, so the two agree when a function of the text
    // is about to run natively.
    for (u32 i = 0; i < game_fixture::kTextWords; ++i) psx_host_write_word(game_fixture::kTextBase + 4 * i, game_fixture::kText[i]);
}

// Asks the diagnostic call for its first counter and passes null for the others. The count is
// cumulative, so callers compare two readings.
u64 check_entries() {
    u64 entry = 0;
    psx_interrupt_check_path_diag(&entry, nullptr, nullptr, nullptr, nullptr, nullptr);
    return entry;
}

// Printing to stderr is what lets the parent process match the value: the halt happens in the
// child, whose globals the parent cannot read.
void report_recursion_func(const char *, const void *) {
    std::fprintf(stderr, "report: recursion_func 0x%08X\n", g_psx_recursion_func);
}
const PsxFatalReportHooks kRecursionReport = {nullptr, report_recursion_func, nullptr};

// The switches are read once per process: each case runs in a freshly started copy of this
// test program.
TEST_F(InterpTest, RecursionGuardHaltsOneLevelPastItsLimit) {
    // In this style the child runs the test again from its start and skips earlier death
    // statements, so the last setenv before its own statement is the one of its own case.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *env;  // null = unset
        s32 limit;
    };
    // A request of 10 is raised to the floor of 32, 40 is taken as it stands, and without the
    // variable the limit is 256.
    const Case cases[] = {{"10", 32}, {"40", 40}, {nullptr, 256}};
    // The run report the halt writes names the function the recursion kept entering.
    char named[64];
    std::snprintf(named, sizeof named, "report: recursion_func 0x%08X", kCode);
    for (const Case &c : cases) {
        if (c.env) setenv("PSX_RECURSION_LIMIT", c.env, 1);
        else unsetenv("PSX_RECURSION_LIMIT");
        // The child first dispatches with the depth equal to the limit, which must still run, and
        // then with one more, which must halt with exit code 1. For "10" that is 32 and then 33.
        // Exit code 4 means the function was recorded too early, and 3 means the guard never
        // tripped. The pattern also fixes the order: the success line comes directly before the
        // report line.
        EXPECT_EXIT(
            {
                qmtest::TempDir dir(true);
                psx_fatal_set_report_hooks(&kRecursionReport);
                put(kCode, {JR(kRa), kNop});
                cpu.gpr[kRa] = 0;
                g_psx_dispatch_depth = c.limit;
                if (dirty_ram_dispatch(&cpu, kCode, 0) == 1 && cpu.pc == 0) std::fprintf(stderr, "at the limit: ran\n");
                if (g_psx_recursion_func != 0) std::exit(4);
                g_psx_dispatch_depth = c.limit + 1;
                dirty_ram_dispatch(&cpu, kCode, 0);
                std::exit(3);
            },
            ::testing::ExitedWithCode(1),
            std::string("at the limit: ran\n") + named +
                "\n.*dispatch recursion guard tripped — runaway self-call \\(see dispatch_depth "
                "\\+ dirty_block cycle for the recursing PC\\)")
            << (c.env ? c.env : "unset");
    }
    // The environment belongs to the whole test process, so later tests must not inherit the last
    // case's value.
    unsetenv("PSX_RECURSION_LIMIT");
}

TEST_F(InterpTest, InstructionGuardYieldsAtExactlyTheMillionthInstruction) {
    // LUI t0 / ORI t0 / loop: ADDIU t0,-1 / BNE t0, loop / (slot) ADDIU v0,1 / JR ra / NOP.
    // Pass j's BNE is instruction 2j + 2 of the dispatch, the final JR instruction 2K + 3.
    struct Case {
        u32 passes;
        u64 yields;
        u32 yield_pc;  // where the dispatch yields and the next one starts
    };
    const Case cases[] = {
        {499998, 0, 0},            // the JR is the 999,999th: the dispatch ends by itself
        {499999, 1, kCode + 0x14},  // the last BNE is the millionth: yield before the JR
        {700000, 1, kCode + 0x08},  // pass 499,999's BNE is the millionth: yield in the loop
    };
    for (const Case &c : cases) {
        // The pass count is split over LUI and ORI: 700000 is 0xAAE60, giving 0xA and 0xAE60.
        // ADDIU sign-extends 0xFFFF to -1. The branch offset counts from the delay slot at 0x10,
        // so -2 words leads back to 0x08.
        put(kCode, {LUI(kT0, c.passes >> 16), ORI(kT0, kT0, c.passes & 0xFFFFu), ADDIU(kT0, kT0, 0xFFFF),
                    BNE(kT0, kZero, -2), ADDIU(kV0, kV0, 1), JR(kRa), kNop});
        cpu.gpr[kV0] = 0;
        cpu.gpr[kRa] = 0;
        // The yield counter is never reset here, so its growth over one run is what counts.
        const u64 yields = g_dirty_ram_guard_yields;
        dispatch(kCode);
        // The delay slot adds 1 on every pass, also on the last one where the branch is not taken.
        // A slot lost or run twice around the yield would therefore show up in v0.
        EXPECT_EQ(cpu.gpr[kV0], c.passes) << "the program still ends with the right result";
        EXPECT_EQ(g_dirty_ram_guard_yields - yields, c.yields) << c.passes;
        // The reason, pc and word describe the latest stop and are left unchecked where no yield
        // is expected. The recorded word must be the one still to be executed, not the branch that
        // used up the guard.
        if (c.yields) {
            EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "instruction guard");
            EXPECT_EQ(g_dirty_ram_last_unsupported_pc, c.yield_pc) << c.passes;
            EXPECT_EQ(g_dirty_ram_last_unsupported_insn, rd(c.yield_pc));
        }
    }
}

TEST_F(InterpTest, EntriesPollEverySixtyFourthTimeUnlessAnInterruptIsDeliverable) {
    // The shortest possible program: it jumps to ra, which is 0, so one dispatch is exactly one
    // entry.
    put(kCode, {JR(kRa), kNop});
    cpu.gpr[kRa] = 0;
    i_stat = 1;
    i_mask = 1;
    cpu.cop0[PSX_COP0_SR] = 0x400u;  // IM2 without IEc: pending, not deliverable
    // The interrupt registers and SR were assigned directly, so the resync has to follow the
    // assignments; the same call comes again after SR changes below.
    dirty_ram_irq_ambient_resync_after_restore();
    for (int i = 1; i <= 64; ++i) {
        // The difference is taken around a single dispatch, so the check is pinned to entry 64
        // itself: entries 1 to 63 must add nothing.
        const u64 before = check_entries();
        ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
        EXPECT_EQ(check_entries() - before, i == 64 ? 1u : 0u) << "entry " << i;
    }
    // Deliverable: the first entry takes it (the handler acknowledges the line and returns).
    install_handler({LUI(kK0, 0x1F80), SW(kZero, kK0, 0x1070), MFC0(kK1, PSX_COP0_EPC), kNop, JR(kK1), kRfe});
    // 0x401 adds IEc (bit 0) to IM2 (bit 10), which makes the pending line deliverable. The
    // handler's store of 0 to 0x1F801070 clears I_STAT, and it then returns through EPC with RFE
    // in the delay slot of the jump.
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    dirty_ram_irq_ambient_resync_after_restore();
    ASSERT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(i_stat, 0u) << "delivered on the first entry";
    EXPECT_EQ(cpu.pc, 0u) << "and the code at the target ran afterwards";
}

TEST_F(InterpTest, SentinelOutsideAnExceptionEndsWithPcZero) {
    const u64 zero = g_pczero_count, traps = g_sentinel_reach_traps, dirty = g_sentinel_reach_dirty;
    // A value other than 0, so that the pc check below proves that the dispatch wrote it.
    cpu.pc = 0x1234u;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, PSX_EXCEPTION_SENTINEL, 0), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(g_pczero_count - zero, 1u);
    EXPECT_EQ(g_sentinel_reach_traps - traps, 1u);
    EXPECT_EQ(g_sentinel_reach_dirty - dirty, 1u);
    // This exit must also leave the interpreter's activity flag and the execution phase at 0, as
    // if no guest code were running.
    EXPECT_EQ(g_dirty_interp_active, 0);
    EXPECT_EQ(g_exec_phase, 0);
}

TEST_F(InterpTest, CleanTargetsRunOnlyWhenTheyLookLikeCode) {
    // The floor is a global that other tests depend on, so it is saved here and put back at the
    // end.
    const u32 saved_lo = g_text_image_lo;
    g_text_image_lo = 0x20000u;  // leaves [0x10000, 0x20000) clean and admissible
    struct Case {
        u32 target;
        u32 first;
        int result;
        u64 insns;
    };
    const Case cases[] = {
        {0x80018000u, kNop, 1, 3},        // clean, decodable: marked and interpreted
        {0x80018100u, 0xFFFFFFFFu, 0, 0},  // clean, not decodable: declined
        {kCode, kNop, 1, 3},              // at or above the floor: always dirty
        {kCode + 0x100, 0xFFFFFFFFu, 0, 0},  // ... and declined as an unsupported first word
        {0x80040000u, kNop, 0, 0},        // clean text-image RAM below the floor: declined
    };
    for (const Case &c : cases) {
        put(c.target, {c.first, JR(kRa), kNop});
        cpu.gpr[kRa] = 0;
        // This counter includes the delay slot: the first NOP, the JR and the slot make 3. The
        // per-target count in DispatchKeepsEntryStatisticsAndBitmaps gives 2 for a program of the
        // same shape.
        const u64 insns = g_dirty_ram_insns_run;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, c.target, 0), c.result) << std::hex << c.target;
        EXPECT_EQ(g_dirty_ram_insns_run - insns, c.insns) << std::hex << c.target;
        // Admission has a lasting effect: a target that was accepted must be marked dirty
        // afterwards, also when it was clean before.
        if (c.result) {
            EXPECT_EQ(dirty_ram_is_dirty(c.target), 1);
        }
    }
    g_text_image_lo = saved_lo;
}

TEST_F(InterpTest, DecodabilityFollowsTheOpcodeMap) {
    struct Case {
        u32 word;
        int ok;
    };
    // The accepted words include BREAK (function 0x0D), SLTU (0x2B), BGEZAL (opcode 1 with rt
    // 0x11) and the coprocessor 2 opcodes 0x12 and 0x3A. Their neighbours 0x2C and 0x3B are
    // refused, as is coprocessor 1: 0x44000000 has opcode 0x11.
    const Case cases[] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFDu, 0}, {kNop, 1},        {R(0x05, 1, 2, 3), 0},
                          {R(0x0D, 0, 0, 0), 1}, {R(0x2B, 1, 2, 3), 1}, {R(0x2C, 1, 2, 3), 0}, {I(0x01, 0x11, 1, 0), 1},
                          {I(0x01, 0x02, 1, 0), 0}, {0x44000000u, 0},   {0x48000000u, 1},  {0x9C000000u, 0},
                          {0xE8000000u, 1}, {0xEC000000u, 0}};
    for (const Case &c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.word), c.ok) << std::hex << c.word;
}

TEST_F(InterpTest, SpanBudgetAndArguments) {
    const u32 end = kCode + 0x20;
    struct Case {
        std::vector<u32> words;
        u64 budget;
        int ok;
        u32 code;
    };
    // Both programs add 1 to v0 twice within eight words. In the second, the branch at 0x04 goes
    // one word past its delay slot, to 0x0C, and so still reaches the ADDIU at 0x10.
    const std::vector<u32> straight = {ADDIU(kV0, kV0, 1), ADDIU(kV0, kV0, 1), kNop, kNop,
                                       kNop,               kNop,               kNop, kNop};
    const std::vector<u32> branching = {ADDIU(kV0, kV0, 1), BEQ(kZero, kZero, 1), kNop, kNop,
                                        ADDIU(kV0, kV0, 1), kNop,                 kNop, kNop};
    // Budget 0 is enough for code that runs straight to the end. A branch ends the dispatch inside
    // a span, so going on after it takes budget; with none the run fails with code 4.
    const Case cases[] = {{straight, 0, 1, 0}, {branching, 0, 0, 4}, {branching, 100, 1, 0}};
    for (const Case &c : cases) {
        for (u32 i = 0; i < c.words.size(); ++i) put(kCode + 4 * i, {c.words[i]});
        cpu.gpr[kV0] = 0;
        EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, end, c.budget), c.ok);
        SpanFailure f{};
        dirty_ram_span_last_failure(&f);
        if (!c.ok) {
            EXPECT_EQ(f.code, c.code);
            EXPECT_EQ(f.start, kCode);
            EXPECT_EQ(f.end, end);
        } else {
            EXPECT_EQ(cpu.gpr[kV0], 2u);
        }
        // Both bounds start at 1, so reading back 0 proves that the call wrote them.
        u32 lo = 1, hi = 1;
        dirty_ram_span_get(&lo, &hi);
        EXPECT_EQ(lo | hi, 0u) << "the span is cleared after every run";
    }
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, kCode, 0), 1) << "start = end succeeds at once";

    struct Bad {
        CPUState *ctx;
        u32 start, end;
    };
    // In order: no CPU state, a start and then an end that is not word-aligned, an end without the
    // segment bits of the start, and an end below the start.
    const Bad bad[] = {{nullptr, kCode, end},         {&cpu, kCode + 2, end},   {&cpu, kCode, end + 1},
                       {&cpu, kCode, end & 0x1FFFFFFFu}, {&cpu, end, kCode}};
    for (const Bad &b : bad) {
        EXPECT_EQ(dirty_ram_run_span(b.ctx, b.start, b.end, 100), 0);
        SpanFailure f{};
        dirty_ram_span_last_failure(&f);
        // Bad arguments share code 6. The reached address equals the start and the instruction
        // count is 0, so the refusal comes before any guest code runs.
        EXPECT_EQ(f.code, 6u);
        EXPECT_EQ(f.reached, b.start);
        EXPECT_EQ(f.insns, 0u);
    }
    // The bounds are physical addresses. With a span set by hand, a run must refuse to start
    // instead of replacing it, although its own arguments are valid.
    dirty_ram_span_set(kCode & 0x1FFFFFFFu, end & 0x1FFFFFFFu);
    EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, end, 100), 0) << "a span is already active";
    // Left set, the span would make later dispatches stop at their first transfer.
    dirty_ram_span_set(0, 0);
}

// The dispatch hook is a plain function that receives no test data, so the wrong return address
// travels through this variable.
u32 s_elsewhere = 0;
// Imitates a callee that comes back at an address other than the call's return address; it runs
// nothing and leaves v1 alone.
void call_returns_elsewhere(CPUState *cpu, u32, u32) { cpu->pc = s_elsewhere; }

TEST_F(InterpTest, SpanCallsOutToNativeCodeAndBack) {
    const u32 end = kCode + 0x20;
    // JAL can only reach its own 256 MiB region, so the callee at 0xBFC01000 has to be called
    // through a register.
    const std::vector<u32> by_jalr = {LUI(kT0, kRomFn >> 16), ORI(kT0, kT0, kRomFn & 0xFFFFu), JALR(kRa, kT0), kNop,
                                      ADDIU(kV0, kV0, 1)};
    // Two leading NOPs put this call at 0x08 as well, so both programs return to kCode + 0x10 and
    // share the checks below.
    const std::vector<u32> by_jal = {kNop, kNop, J(0x03, kRamFn), kNop, ADDIU(kV0, kV0, 1)};
    guest_harness::Machine::set_native_rows(kRows, 2);
    for (const auto &words : {by_jalr, by_jal}) {
        // The rest of the span is filled with NOPs, so words of the previous program cannot run
        // after the call.
        for (u32 i = 0; i < 8; ++i) put(kCode + 4 * i, {i < words.size() ? words[i] : kNop});
        // The first word tells the programs apart: the JAL version starts with a NOP.
        const u32 callee = words[0] == kNop ? kRamFn : kRomFn;

        // Without a hook the call goes to the native rows. The hook set further down takes its
        // place for the failing half.
        guest_harness::Machine::set_dispatch_call(nullptr);
        cpu.gpr[kV0] = 0;
        cpu.gpr[kV1] = 0;
        EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, end, 1000), 1) << std::hex << callee;
        EXPECT_EQ(cpu.gpr[kV1], kV1Mark) << "the native callee ran";
        EXPECT_EQ(cpu.gpr[kV0], 1u) << "and the span went on after the call";

        // This lies well beyond the span's end at 0x20 and differs from the return address. The
        // run must fail with code 7 and name the callee, the expected ra and the actual pc.
        s_elsewhere = kCode + 0x400;
        guest_harness::Machine::set_dispatch_call(call_returns_elsewhere);
        EXPECT_EQ(dirty_ram_run_span(&cpu, kCode, end, 1000), 0);
        SpanFailure f{};
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.code, 7u);
        EXPECT_EQ(f.returned_to, s_elsewhere);
        EXPECT_EQ(f.reached, callee);
        EXPECT_EQ(f.ra, kCode + 0x10);
    }
}

TEST_F(InterpTest, MixedStackLimitComesFromTheEnvironment) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *kb;     // PSX_MIXED_STACK_KB, null = unset
        const char *owner;  // PSX_MIXED_OWNER, null = unset
        u64 bytes;
    };
    // A size of 10 KiB is raised to the floor of 64 KiB, and 700 KiB applies when no size is
    // given. An owner setting of "0" makes the limit 0, whatever size is asked for.
    const Case cases[] = {{"10", nullptr, 64u * 1024u},
                          {"128", nullptr, 128u * 1024u},
                          {nullptr, nullptr, 700u * 1024u},
                          {"", "1", 700u * 1024u},
                          {"10", "0", 0}};
    for (const Case &c : cases) {
        if (c.kb) setenv("PSX_MIXED_STACK_KB", c.kb, 1);
        else unsetenv("PSX_MIXED_STACK_KB");
        if (c.owner) setenv("PSX_MIXED_OWNER", c.owner, 1);
        else unsetenv("PSX_MIXED_OWNER");
        // The limit is computed in the child, so the comparison is made there too and only its
        // outcome travels back as the exit status.
        EXPECT_EXIT(std::exit(psx_mixed_stack_limit_bytes() == c.bytes ? 0 : 1), ::testing::ExitedWithCode(0), "")
            << (c.kb ? c.kb : "unset");
    }
    unsetenv("PSX_MIXED_STACK_KB");
    unsetenv("PSX_MIXED_OWNER");
}

// Nests host frames of about 1 KiB each kib times, then enters compiled code.
[[gnu::noinline]] int enter_deep(CPUState *cpu, int kib) {
    char pad[1024];
    // Handing the array's address to an asm that may touch memory keeps the compiler from dropping
    // the unused array, and the frame with it.
    asm volatile("" : : "r"(pad) : "memory");
    if (kib == 0) return interp_enter_compiled(cpu, game_fixture::kH);
    const int r = enter_deep(cpu, kib - 1);
    // Using the array again after the call keeps this frame alive during the recursion; otherwise
    // the call could become a jump that reuses the frame.
    asm volatile("" : : "r"(pad) : "memory");
    return r;
}

TEST_F(InterpTest, DeepHostStackRaisesTheBailInsteadOfNesting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The 10 is raised to the 64 KiB floor, which the roughly 80 KiB of frames used below clearly
    // exceed.
    setenv("PSX_MIXED_STACK_KB", "10", 1);
    unsetenv("PSX_MIXED_OWNER");
    // Each failed stage returns its own number, which becomes the child's exit status and shows
    // how far the run got.
    auto body = [&] {
        register_game_text();
        g_compiled_standin = [](CPUState *, u32) { return 1; };
        if (interp_enter_compiled(&cpu, game_fixture::kH) != 1 || g_psx_call_bail != 0 || g_compiled_calls != 1)
            return 2;  // shallow: the compiled code runs
        // Cleared so that the pc found after the deep entry can only have been set by that entry.
        cpu.pc = 0;
        if (enter_deep(&cpu, 80) != 1) return 3;
        // The deep entry also returns 1. What tells it from a normal call is the raised bail, with
        // pc naming the function still to be run.
        if (g_psx_call_bail != 1 || cpu.pc != game_fixture::kH) return 4;
        return g_compiled_calls == 1 ? 0 : 5;  // deep: not nested
    };
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");

    // A limit of 2^54 + 1 KiB, more bytes than 64 bits hold, is exceeded by no stack: the deep
    // entry runs the compiled code too (its bytes once wrapped to a 1 KiB limit).
    setenv("PSX_MIXED_STACK_KB", "18014398509481985", 1);
    auto huge = [&] {
        register_game_text();
        g_compiled_standin = [](CPUState *, u32) { return 1; };
        if (enter_deep(&cpu, 80) != 1 || g_psx_call_bail != 0) return 2;
        return g_compiled_calls == 1 ? 0 : 3;
    };
    EXPECT_EXIT(std::exit(huge()), ::testing::ExitedWithCode(0), "");
    unsetenv("PSX_MIXED_STACK_KB");
}

// A guest thread in fiber mode runs on a fiber's own mapped stack: the stack measures (the
// call contract's limit and the cross-probe's note) count that stack, not the thread's.
struct FiberRun {
    CPUState *cpu;
    // The fiber that measure_on_fiber hands control back to when it is done.
    PSXFiber back;
    int result;
};

void measure_on_fiber(void *param) {
    FiberRun &run = *static_cast<FiberRun *>(param);
    run.result = [&] {
        if (interp_enter_compiled(run.cpu, game_fixture::kH) != 1 || g_psx_call_bail != 0 || g_compiled_calls != 1)
            return 2;  // shallow on the fiber: the compiled code runs
        run.cpu->pc = 0;
        if (enter_deep(run.cpu, 80) != 1 || g_psx_call_bail != 1 || g_compiled_calls != 1) return 3;
        // The deep entry left a bail pending; it is cleared before the probe is exercised.
        g_psx_call_bail = 0;
        dirty_ram_xprobe_watch_set("0x800120E0");
        // The sequence number before the note also selects the note's slot in the ring, so it has
        // to be read first.
        const u64 seq = g_xdet_seq;
        dirty_ram_xprobe_call_note(run.cpu, game_fixture::kH, 0x80010000u, 0);
        if (g_xdet_seq != seq + 1) return 4;
        // The fiber's whole stack is 256 KiB, so a depth measured on it must be smaller. The
        // distance to another stack would not have to be.
        return g_xdet[seq % PSX_XPROBE_DETAIL_RING].stk_kb < 256 ? 0 : 5;
    }();
    // Control goes back by an explicit switch, so the creator can destroy the fiber and read the
    // result.
    psx_fiber_switch(run.back);
}

TEST_F(InterpTest, OnAGuestThreadsFiberTheHostStackMeasuresAreTheFibers) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The limit of 64 KiB lies below the 80 KiB of nested frames, and those still fit into the
    // fiber's 256 KiB.
    setenv("PSX_MIXED_STACK_KB", "64", 1);
    unsetenv("PSX_MIXED_OWNER");
    auto body = [&] {
        register_game_text();
        g_compiled_standin = [](CPUState *, u32) { return 1; };
        // The result starts at 1, a value the fiber never stores, so a fiber that did not run
        // cannot pass for success.
        FiberRun run{&cpu, psx_fiber_convert_thread(), 1};
        PSXFiber fiber = psx_fiber_create(256u * 1024u, measure_on_fiber, &run);
        if (!fiber) return 6;
        psx_fiber_switch(fiber);
        psx_fiber_destroy(fiber);
        return run.result;
    };
    EXPECT_EXIT(std::exit(body()), ::testing::ExitedWithCode(0), "");
    unsetenv("PSX_MIXED_STACK_KB");
}

TEST_F(InterpTest, NativeCalleeThatChangesRaRaisesTheBailAndTheRunGoesOnThere) {
    constexpr u32 new_ra = kCode + 0x40;
    // JR to r0 ends the program with pc 0. The ADDIU at the normal return address would raise v0,
    // which is how a wrong return would show.
    put(kCode, {J(0x03, game_fixture::kH), kNop, ADDIU(kV0, kV0, 1), JR(kZero), kNop});
    put(new_ra, {ORI(kV1, kZero, 0x77), JR(kZero), kNop});
    // The callee reports success with pc 0 but has replaced ra, so the caller must notice that
    // control belongs at new_ra. Returning 0 for other addresses declines them.
    g_compiled_standin = [](CPUState *c, u32 addr) {
        if (addr != game_fixture::kH) return 0;
        c->gpr[kRa] = new_ra;
        c->pc = 0;
        return 1;
    };
    register_game_text();
    // The ledger is emptied first, so that its top entry and count of 1 come from this run.
    psx_bail_ledger_reset();
    const u64 first = g_psx_bail_first;
    cpu.gpr[kV0] = 0;
    cpu.gpr[kV1] = 0;
    dispatch(kCode);
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    u32 site_ra = 0, wild = 0;
    u64 count = 0;
    psx_bail_ledger_top(&site_ra, &wild, nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(site_ra, kCode + 8) << "recorded with the call's return address";
    EXPECT_EQ(wild, new_ra);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(cpu.gpr[kV1], 0x77u) << "execution went on at the changed ra";
    EXPECT_EQ(cpu.gpr[kV0], 0u) << "not at the call's return address";
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(InterpTest, CallContractResolvesAPendingBailAtItsReturn) {
    struct Case {
        s32 bail;
        u32 pc, sp, ra;
        int result;
        s32 bail_after;
        u32 pc_after;
    };
    // With a bail pending, pc is compared with the return address, and ra does not matter: the
    // first case resolves with ra 0. Without one, ra and sp must both match; a stack pointer 8 too
    // low raises a bail and puts ra into pc.
    const Case cases[] = {
        {1, 0x80100008u, kStack, 0, 0, 0, 0},             // reached: resolved
        {1, 0x80100010u, kStack, 0, 1, 1, 0x80100010u},   // elsewhere: still pending
        {0, 0, kStack, 0x80100008u, 0, 0, 0},             // kept
        {0, 0, kStack - 8, 0x80100008u, 1, 1, 0x80100008u},  // sp differs: broken
    };
    for (const Case &c : cases) {
        g_psx_call_bail = c.bail;
        cpu.pc = c.pc;
        cpu.gpr[kSp] = c.sp;
        cpu.gpr[kRa] = c.ra;
        const u64 resolved = g_psx_bail_resolved;
        EXPECT_EQ(psx_call_contract(&cpu, 0x80100008u, kStack), c.result);
        EXPECT_EQ(g_psx_bail_resolved - resolved, c.bail == 1 && c.result == 0 ? 1u : 0u);
        EXPECT_EQ(g_psx_call_bail, c.bail_after);
        EXPECT_EQ(cpu.pc, c.pc_after);
    }
    // The last case leaves a bail pending, which would disturb the code that runs next.
    g_psx_call_bail = 0;
}

TEST_F(InterpTest, DispatchKeepsEntryStatisticsAndBitmaps) {
    const u32 target = 0xA0104000u;  // KSEG1: the third segment plane
    const u32 phys = target & 0x1FFFFFFFu;
    put(target, {ADDIU(kV0, kZero, 1), JR(kRa), kNop});
    cpu.gpr[kRa] = 0;
    g_dirty_interp_chain_target = 0;
    for (int i = 0; i < 2; ++i) ASSERT_EQ(dirty_ram_dispatch(&cpu, target, 0), 1);
    const DirtyRamPcEntry *e = nullptr;
    // The table is searched from end to end by physical key, so the test does not depend on where
    // an entry is placed.
    for (const DirtyRamPcEntry &x : g_dirty_ram_pc_table)
        if (x.key == phys) e = &x;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->entries, 2u);
    EXPECT_EQ(e->fresh_entries, 2u);
    EXPECT_EQ(e->insns, 4u) << "two instructions per dispatch (the delay slot is the jump's)";
    // One bit stands for one guest word: p >> 7 selects the 32-bit element and bits 2 to 6 of p
    // the bit in it. For 0x00104000 that is element 0x2080, bit 0.
    const auto bit = [](const u32 *bm, u32 p) { return (bm[p >> 7] >> ((p >> 2) & 31u)) & 1u; };
    EXPECT_EQ(bit(g_dirty_ram_dispatch_pc_bitmap, phys), 1u);
    EXPECT_EQ(bit(g_dirty_ram_dispatch_seg_bitmap[2], phys), 1u);
    EXPECT_EQ(bit(g_dirty_ram_dispatch_seg_bitmap[1], phys), 0u);
    // The executed-word bitmap includes the delay slot, although the instruction count above
    // leaves it out.
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(bit(g_dirty_ram_exec_pc_bitmap, phys + 4 * i), 1u) << i;
    // Here one bit stands for a 4 KiB page: page 0x104 is bit 4 of element 8.
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[phys >> 17] >> ((phys >> 12) & 31u)) & 1u, 1u);
}

TEST_F(InterpTest, SiteCountersKeepOneRecordPerFrame) {
    SiteCounter c = {{}, 0, 0, 0xFFFFFFFFu, 0};
    // A hit with a new frame number moves the finished frame into the history: 4 files frame 3
    // with 3 hits, and 7 files frame 4 with 1. Frame 7 is still open, so it appears in the current
    // fields and not in the history.
    for (u32 frame : {3u, 3u, 3u, 4u, 7u, 7u}) dirty_ram_site_counter_hit(&c, frame);
    EXPECT_EQ(c.seq, 2u);
    EXPECT_EQ(c.history[0].frame, 3u);
    EXPECT_EQ(c.history[0].count, 3u);
    EXPECT_EQ(c.history[1].frame, 4u);
    EXPECT_EQ(c.history[1].count, 1u);
    EXPECT_EQ(c.frame, 7u);
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.max_per_frame, 3u);
}

TEST_F(InterpTest, PendingLoadIsSavedRestoredAndFlushed) {
    const DirtyRamLoadDelayState in = {kT0, 0xCAFEu, 1, 1};
    dirty_ram_ld_delay_restore(&in);
    DirtyRamLoadDelayState out{};
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(std::memcmp(&in, &out, sizeof in), 0);
    u32 gpr[32] = {};
    // Register 0 starts with a wrong value to show that the flush also restores it to 0.
    gpr[0] = 5;
    dirty_ram_ld_delay_flush(gpr);
    EXPECT_EQ(gpr[kT0], 0xCAFEu);
    EXPECT_EQ(gpr[0], 0u);
    // A flush delivers the load once: afterwards nothing is armed, so a second flush could not
    // overwrite a newer value.
    dirty_ram_ld_delay_save(&out);
    EXPECT_EQ(out.armed, 0u);
    dirty_ram_ld_delay_save(nullptr);
    dirty_ram_ld_delay_restore(nullptr);
}

TEST_F(InterpTest, CallReturnWindowRecordsOnlyCallsInside) {
    g_callret_lo = 0x80100000u;
    g_callret_hi = 0x80100100u;
    struct Case {
        u32 target;
        bool recorded;
    };
    // The window includes its lower bound and excludes its upper one: 0x801000FC is recorded,
    // 0x80100100 is not.
    for (const Case &c : {Case{0x80100000u, true}, Case{0x801000FCu, true}, Case{0x80100100u, false},
                          Case{0x800FFFFCu, false}}) {
        const u32 slot = callret_begin(&cpu, kCode, c.target);
        EXPECT_EQ(slot != PSX_CALLRET_NONE, c.recorded) << std::hex << c.target;
        if (slot != PSX_CALLRET_NONE) {
            // v0 changes between begin and end, so the recorded result must have been read when
            // the call ended.
            cpu.gpr[kV0] = 0x42u;
            callret_end(slot, &cpu, 14);
            EXPECT_EQ(g_callret_ring[slot].target, c.target);
            EXPECT_EQ(g_callret_ring[slot].outcome, 14u);
            EXPECT_EQ(g_callret_ring[slot].ret_v0, 0x42u);
        }
    }
    // Equal bounds make the window empty and disarm it; a target that was recorded before then
    // gets no slot.
    g_callret_lo = g_callret_hi = 0;
    EXPECT_EQ(callret_armed(), 0);
    EXPECT_EQ(callret_begin(&cpu, kCode, 0x80100000u), PSX_CALLRET_NONE);
}

TEST_F(InterpTest, InterpretationStopsAtTheNativeCallersReturnAddress) {
    struct Case {
        u32 w0, w1;
        u32 stop;
        u32 v0;
    };
    // The branch offset 0x0F counts from the delay slot at 0x04: 0x04 + 0x3C = 0x40. Its delay
    // slot still runs, which gives the single increment.
    const Case cases[] = {
        {ADDIU(kV0, kV0, 1), ADDIU(kV0, kV0, 1), kCode + 8, 2},           // reached sequentially
        {BEQ(kZero, kZero, 0x0F), ADDIU(kV0, kV0, 1), kCode + 0x40, 1},  // reached by a branch
    };
    for (const Case &c : cases) {
        put(kCode, {c.w0, c.w1});
        put(c.stop, {ADDIU(kV0, kV0, 0x100)});  // never executed
        cpu.gpr[kV0] = 0;
        EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, c.stop), 1);
        EXPECT_EQ(cpu.pc, c.stop);
        EXPECT_EQ(cpu.gpr[kV0], c.v0);
    }
}

TEST_F(InterpTest, InsideASpanEveryTransferEndsTheDispatch) {
    put(kCode, {BEQ(kZero, kZero, 1), ADDIU(kV0, kV0, 1), kNop, ADDIU(kV0, kV0, 1)});
    // The bounds are physical. The branch target at 0x08 lies inside them, so it is the transfer
    // itself that ends the dispatch, not leaving the span.
    dirty_ram_span_set(kCode & 0x1FFFFFFFu, (kCode + 0x100) & 0x1FFFFFFFu);
    cpu.gpr[kV0] = 0;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, 0), 1);
    EXPECT_EQ(cpu.pc, kCode + 8) << "handed back at the branch target";
    EXPECT_EQ(cpu.gpr[kV0], 1u);
    dirty_ram_span_set(0, 0);
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 0x10), 1);
    EXPECT_EQ(cpu.pc, kCode + 0x10) << "without a span the branch is followed";
    // v0 still holds 1 from the first dispatch; the delay slot and the ADDIU at 0x0C add one each.
    EXPECT_EQ(cpu.gpr[kV0], 3u);
}

}  // namespace
}  // namespace interp_test
