// The guest thread scheduler: the loop, TCB save and load, ChangeThread and the switches that
// interrupt handlers make.
#include "core/core_test_seams.h"
#include "exc_fixture.h"

#include "core/check/lockstep.h"
#include "core/check/precise_slices.h"
#include "core/cpu/traps.h"

namespace {

using namespace exc_test;
using namespace bios_fixture;

class SchedulerTest : public ExcTest {
protected:
    u32 slot(u32 t, u32 reg) const { return rd(t + PSX_TCB_REGS + 4 * reg); }
};

TEST_F(SchedulerTest, FirstRunDispatchesTheResetVectorFromPc) {
    ASSERT_EQ(cpu.pc, PSX_RESET_VECTOR);
    ASSERT_EQ(rd(PSX_KERNEL_THREAD_HEADER_PTR), 0u);
    cpu.gpr[kRa] = 0;
    const u32 mark = g_psx_recent_fn_i;
    psx_scheduler_run(&cpu);
    EXPECT_EQ(dispatched_since(mark), std::vector<u32>{kReset});
    EXPECT_EQ(cpu.gpr[kV0], 0x12345678u);
    EXPECT_EQ(g_in_scheduler_run, 0);
    EXPECT_EQ(g_sched_escape.code, static_cast<u32>(PSX_SCHED_ENDED));
}

TEST_F(SchedulerTest, TcbSaveKeepsK0OutAndLoadGivesItTheResumePc) {
    build_thread_tables(0);
    const u32 t = tcb(2);
    wr(t + PSX_TCB_REGS + 4 * kK0, 0xDEADu);
    for (u32 n = 1; n < 32; ++n) cpu.gpr[n] = 0x100u + n;
    cpu.hi = 0x11u;
    cpu.lo = 0x22u;
    cpu.cop0[kSR] = 0x43Du;  // current, previous and old pairs all in use
    cpu.cop0[kCause] = 0x20u;
    psx_save_context_to_tcb(&cpu, t, 0x80010000u);

    EXPECT_EQ(slot(t, kK0), 0xDEADu);
    EXPECT_EQ(slot(t, kV0), 0x102u);
    EXPECT_EQ(slot(t, kRa), 0x11Fu);
    EXPECT_EQ(rd(t + PSX_TCB_PC), 0x80010000u);
    EXPECT_EQ(rd(t + PSX_TCB_HI), 0x11u);
    EXPECT_EQ(rd(t + PSX_TCB_LO), 0x22u);
    EXPECT_EQ(rd(t + PSX_TCB_SR), 0x434u);  // pushed
    EXPECT_EQ(rd(t + PSX_TCB_CAUSE), 0x20u);

    for (u32 n = 1; n < 32; ++n) cpu.gpr[n] = 0;
    cpu.cop0[kSR] = 0;
    EXPECT_EQ(psx_restore_context_from_tcb(&cpu, t), 0x80010000u);
    EXPECT_EQ(cpu.gpr[kK0], 0x80010000u);
    EXPECT_EQ(cpu.gpr[kV0], 0x102u);
    EXPECT_EQ(cpu.gpr[kRa], 0x11Fu);
    EXPECT_EQ(cpu.cop0[kSR], 0x40Du);  // popped: the old pair is gone
}

TEST_F(SchedulerTest, ChangeThreadSwitchesAndTheCallerRunsAgainWhenTheThreadEnds) {
    build_thread_tables(0);
    // Thread 0 calls ChangeThread(thread 1) from T; thread 1's code ends at once.
    write_tcb(tcb(0), PSX_TCB_IN_USE, kT, {{kA0, 3}, {kA1, tcb(1)}, {kRa, kRunEnd}, {kV1, 0x31}, {kSp, kStack}});
    wr(tcb(0) + PSX_TCB_REGS + 4 * kK0, 0xDEADu);
    write_tcb(tcb(1), PSX_TCB_IN_USE, kThreadEnd, {{kRa, 0}, {kSp, kStack - 0x100}});
    const u64 esc0 = g_sched_escape_seq;
    const u32 mark = g_psx_recent_fn_i;

    psx_scheduler_run(&cpu);

    EXPECT_EQ(dispatched_since(mark), (std::vector<u32>{kT, kThreadEnd, kRunEnd}));
    // The caller's TCB: its registers except k0, its pushed SR, resume at its ra.
    EXPECT_EQ(rd(tcb(0) + PSX_TCB_PC), kRunEnd);
    EXPECT_EQ(slot(tcb(0), kA1), tcb(1));
    EXPECT_EQ(slot(tcb(0), kV1), 0x31u);
    EXPECT_EQ(slot(tcb(0), kK0), 0xDEADu);
    EXPECT_EQ(rd(tcb(0) + PSX_TCB_SR), 0x404u);
    // Loaded back when thread 1 ended: k0 holds the resume PC, SR is popped.
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(0));
    EXPECT_EQ(cpu.gpr[kK0], kRunEnd);
    EXPECT_EQ(cpu.gpr[kV1], 0x31u);
    EXPECT_EQ(cpu.gpr[kS1], 0xEEu);
    EXPECT_EQ(cpu.cop0[kSR], 0x401u);
    EXPECT_EQ(g_sched_return_tcb, 0u);
    ASSERT_EQ(g_sched_escape_seq, esc0 + 2);
    const SchedEscapeRecord &there = g_sched_escape_ring[esc0 & (PSX_SCHED_RING_SIZE - 1)];
    const SchedEscapeRecord &back = g_sched_escape_ring[(esc0 + 1) & (PSX_SCHED_RING_SIZE - 1)];
    EXPECT_EQ(there.tcb_left, tcb(0));
    EXPECT_EQ(there.tcb_entered, tcb(1));
    EXPECT_EQ(back.tcb_left, tcb(1));
    EXPECT_EQ(back.tcb_entered, tcb(0));
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(SchedulerTest, ChangeThreadWithoutASwitchContinuesWithTheLiveRegisters) {
    build_thread_tables(0);
    write_tcb(tcb(0), PSX_TCB_IN_USE, kRunEnd, {{kV0, 0xAAu}});  // stale registers and PC
    struct Case {
        const char *name;
        u32 target;
    };
    for (const Case c : {Case{"itself", tcb(0)}, Case{"free TCB", tcb(1)}, Case{"not a TCB", kTcbBase + 4},
                         Case{"null", 0}}) {
        SCOPED_TRACE(c.name);
        for (u32 n = 1; n < 32; ++n) cpu.gpr[n] = 0x500u + n;
        cpu.gpr[kA0] = 3;
        cpu.gpr[kA1] = c.target;
        const std::vector<u32> live(cpu.gpr, cpu.gpr + 32);
        cpu.cop0[kSR] = 0x401u;
        cpu.pc = kT;
        const u64 esc0 = g_sched_escape_seq;
        EXPECT_EQ(psx_syscall(&cpu, 0), 0);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(std::vector<u32>(cpu.gpr, cpu.gpr + 32), live);
        EXPECT_EQ(cpu.cop0[kSR], 0x401u);
        EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(0));
        EXPECT_EQ(g_sched_escape_seq, esc0);
    }
}

TEST_F(SchedulerTest, HandlerChangingTheThreadSwitchesAtOnceFromTheSentinelEpc) {
    build_thread_tables(0);
    write_tcb(tcb(0), PSX_TCB_IN_USE, kThreadEnd, {{kRa, 0}, {kSp, kStack}});
    write_tcb(tcb(1), PSX_TCB_IN_USE, kRunEnd, {{kSp, kStack - 0x100}});
    raise_lines(1u, 1u);
    handler_script(0, tcb(1));
    const u32 mark = g_psx_recent_fn_i;

    // U ends with a check whose resume address is 0: the exception runs with the sentinel EPC,
    // so its thread switch cannot wait for a later check point.
    psx_scheduler_run(&cpu);

    EXPECT_EQ(dispatched_since(mark), (std::vector<u32>{kThreadEnd, kHandler, PSX_EXCEPTION_SENTINEL, kRunEnd}));
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(1));
    EXPECT_EQ(cpu.gpr[kS1], 0xEEu);
    EXPECT_EQ(psx_defer_switch_pending(nullptr, nullptr), 0);
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(SchedulerTest, HandlerChangingTheThreadInsideNativeFramesSwitchesAtTheNextServiceCheck) {
    build_thread_tables(0);
    // Thread 0 runs A, which calls B; the interrupt is taken at A's call (inside the dispatcher).
    write_tcb(tcb(0), PSX_TCB_IN_USE, kA, {{kRa, kRunEnd}, {kSp, kStack}});
    // Thread 1 switches straight back to thread 0.
    write_tcb(tcb(1), PSX_TCB_IN_USE, kT, {{kA0, 3}, {kA1, tcb(0)}, {kRa, kRunEnd}, {kSp, kStack - 0x100}});
    raise_lines(1u, 1u);
    handler_script(0, tcb(1));
    const u32 mark = g_psx_recent_fn_i;

    psx_scheduler_run(&cpu);

    // The interrupted thread ran on into B; B's closing check made the switch, saving thread 0
    // to resume in A after the call. Thread 1 switched back, A finished, and at the end of
    // thread 0's code the loop returned to thread 1.
    EXPECT_EQ(dispatched_since(mark), (std::vector<u32>{kA, kHandler, kB, kT, kAResume, kRunEnd, kRunEnd}));
    EXPECT_EQ(rd(tcb(0) + PSX_TCB_PC), kAResume);
    EXPECT_EQ(slot(tcb(0), kV0), 6u);  // B's result, live at the switch
    EXPECT_EQ(slot(tcb(0), kSp), kStack - 8);
    EXPECT_EQ(psx_defer_switch_pending(nullptr, nullptr), 0);
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(1));
    // The check that made the switch was left by the escape: the lockstep recorder is not
    // left suppressed for the rest of the run.
    EXPECT_EQ(g_ls_suppress_record, 0);
}

// A thread switch made by an instruction inside a precise slice leaves the slice through the
// loop's escape. The slice's flags are not left behind: the next block may be sliced again,
// and the interpreter and idle skipping see no slice running.
TEST_F(SchedulerTest, ChangeThreadInsideAPreciseSliceLeavesNoSliceRunning) {
    constexpr u32 kSyscallAt = 0x80003000u, kReturnAt = 0x80003010u;
    build_thread_tables(0);
    write_tcb(tcb(0), PSX_TCB_IN_USE, kReset, {{kSp, kStack}});
    write_tcb(tcb(1), PSX_TCB_IN_USE, kRunEnd, {{kSp, kStack - 0x100}});
    wr(kSyscallAt, 0x0000000Cu);   // syscall
    wr(kReturnAt, 0x03E00008u);    // jr ra
    wr(kReturnAt + 4, 0);          // nop
    static bool s_sliced;
    s_sliced = false;
    // Thread 0's code slices a block whose first instruction is ChangeThread(thread 1).
    g_psx_bios_hle_hook = [](CPUState *c, u32 p) -> int {
        if (p != (kReset & 0x1FFFFFFFu) || s_sliced) return 0;
        s_sliced = true;
        c->gpr[kA0] = 3;
        c->gpr[kA1] = tcb(1);
        c->gpr[kRa] = kRunEnd;
        psx_slice_block_impl(c, kSyscallAt, 1, 1);
        return 0;
    };
    const s32 slicing = g_psx_precise_slice;
    g_psx_precise_slice = 1;
    const u32 mark = g_psx_recent_fn_i;
    psx_scheduler_run(&cpu);
    g_psx_bios_hle_hook = nullptr;

    EXPECT_TRUE(s_sliced);
    EXPECT_EQ(dispatched_since(mark), (std::vector<u32>{kReset, kRunEnd, kRunEnd}));
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
    EXPECT_EQ(g_exec_phase, 0);
    // The next forced slice runs its block: it returns through ra, out of the game's code.
    cpu.gpr[kRa] = kRunEnd;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kReturnAt, 2, 1), 1);
    EXPECT_EQ(cpu.pc, kRunEnd);
    g_psx_precise_slice = slicing;
}

TEST_F(SchedulerTest, NonDispatchableResumeAddressesAreFatal) {
    struct Case {
        const char *name;
        std::function<void(SchedulerTest *)> body;
        std::string text;
    };
    const Case cases[] = {
        {"state load at 0", [](SchedulerTest *) { psx_scheduler_resume_at(0); },
         "savestate restore: non-dispatchable resume PC 0x00000000"},
        {"state load at the sentinel", [](SchedulerTest *) { psx_scheduler_resume_at(PSX_EXCEPTION_SENTINEL); },
         "savestate restore: non-dispatchable resume PC 0x80000048"},
        {"TCB resuming at 0",
         [](SchedulerTest *t) {
             t->build_thread_tables(1);
             t->write_tcb(tcb(1), PSX_TCB_IN_USE, 0, {});
             psx_scheduler_run(&t->cpu);
         },
         "scheduler: TCB 0x800010C0 has non-dispatchable resume PC 0x00000000"},
        {"TCB resuming at the sentinel",
         [](SchedulerTest *t) {
             t->build_thread_tables(1);
             t->write_tcb(tcb(1), PSX_TCB_IN_USE, PSX_EXCEPTION_SENTINEL, {});
             psx_scheduler_run(&t->cpu);
         },
         "fatal: exception sentinel 0x80000048 persisted in TCB 0x800010C0 resume PC (restore_context_from_tcb)"},
        {"sentinel saved", [](SchedulerTest *t) { psx_save_context_to_tcb(&t->cpu, tcb(2), PSX_EXCEPTION_SENTINEL); },
         "fatal: exception sentinel 0x80000048 persisted in TCB 0x80001180 resume PC (save_context_to_tcb)"},
        {"resume without the loop", [](SchedulerTest *) { psx_scheduler_resume_at(0x80010000u); },
         "scheduler: thread switch or resume requested with no scheduler loop running"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Crash r = run_expecting_crash([&] { c.body(this); });
        EXPECT_EQ(r.exit_code, 1) << r.output;
        EXPECT_EQ(r.line, c.text);
    }
}

TEST_F(SchedulerTest, StateLoadResumesAtItsPcInsideTheLoop) {
    // The reset code stands in for the loader: its dispatch ends, and a resume at E follows.
    static bool s_resumed;
    s_resumed = false;
    cpu.gpr[kRa] = 0;
    g_psx_bios_hle_hook = [](CPUState *, u32 p) -> int {
        if (p == (kReset & 0x1FFFFFFFu) && !s_resumed) {
            s_resumed = true;
            psx_scheduler_resume_at(kRunEnd);
        }
        return 0;
    };
    const u32 mark = g_psx_recent_fn_i;
    psx_scheduler_run(&cpu);
    g_psx_bios_hle_hook = nullptr;
    EXPECT_EQ(dispatched_since(mark), (std::vector<u32>{kReset, kRunEnd}));
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), kRunEnd);
    EXPECT_EQ(cpu.gpr[kS1], 0xEEu);
    psx_scheduler_top_level_resume_clear();
}

}  // namespace
