// Exception delivery at check points: entry as the CPU makes it, the handler's RFE escape back
// into the check, cooldowns, nesting and the sentinel EPC.
#include "core/core_test_seams.h"
#include "exc_fixture.h"

#include "core/check/lockstep.h"

namespace {

using namespace exc_test;
using namespace bios_fixture;

class DeliveryTest : public ExcTest {
protected:
    u64 entries() const {
        u64 e = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, &e, nullptr);
        return e;
    }
    u32 cooldown_left() const {
        u32 c = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, &c, nullptr, nullptr);
        return c;
    }
    const IrqCtxRecord &last_record() const { return g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)]; }
};

TEST_F(DeliveryTest, HandlerRunsWithTheCpusEntryStateAndItsRfeResumesTheInterruptedCode) {
    raise_lines(1u, 1u);
    cpu.cop0[kSR] = 0x401u;
    handler_script(0);  // acknowledges every line
    for (u32 n = 1; n < 32; ++n) cpu.gpr[n] = 0x1000u + n;
    cpu.hi = 0xAAAAu;
    cpu.lo = 0xBBBBu;
    const std::vector<u32> before(cpu.gpr, cpu.gpr + 32);
    const u64 e0 = entries(), set0 = g_async_rfe_set_count;

    psx_check_interrupts_at(&cpu, kResume);

    EXPECT_EQ(entries(), e0 + 1);
    // The delivery took the resume address as its asynchronous-RFE resume point; with the
    // handler done none is in force.
    EXPECT_EQ(g_async_rfe_set_count, set0 + 1);
    EXPECT_EQ(g_async_rfe_resume_pc, 0u);
    EXPECT_EQ(rd(kHandlerSeenSr), 0x404u);  // KU/IE pairs pushed, interrupts off
    EXPECT_EQ(rd(kHandlerSeenK0), kHandler);  // the vector's address load, executed at entry
    EXPECT_EQ(cpu.cop0[kEPC], kResume);
    EXPECT_EQ(cpu.cop0[kCause] & 0x7Cu, 0u);  // ExcCode 0: interrupt
    // Back in the check: the interrupted code's registers and mode, and its resume address.
    EXPECT_EQ(cpu.pc, kResume);
    EXPECT_EQ(std::vector<u32>(cpu.gpr, cpu.gpr + 32), before);
    EXPECT_EQ(cpu.hi, 0xAAAAu);
    EXPECT_EQ(cpu.lo, 0xBBBBu);
    EXPECT_EQ(cpu.cop0[kSR], 0x401u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(i_stat, 0u);
    const IrqCtxRecord &r = last_record();
    EXPECT_EQ(r.real_epc, kResume);
    EXPECT_EQ(r.exit_reason, static_cast<u32>(PSX_EXC_REASON_RFE));
    EXPECT_EQ(r.restored, 1u);
    EXPECT_EQ(r.vblank, 1u);
}

u32 s_safe_pc_in_handler = 0;

// The delivery's two switches take a number of any size: one past 32 bits is never its low
// bits. Each row runs in a fresh process, as the switches are read once.
TEST_F(DeliveryTest, SwitchesPastThirtyTwoBitsAreNeverTheirLowBits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // PSX_SAME_THREAD_RESTORE: 4294967296 is no mode, so the automatic one (1 without netplay
    // and the self-check): an RFE back to the interrupted address is the same thread. Mode 0
    // (what its low bits say) never is.
    for (const auto &[value, same] : {std::pair{"0", 0u}, std::pair{"4294967296", 1u}}) {
        SCOPED_TRACE(value);
        EXPECT_EXIT(
            {
                setenv("PSX_SAME_THREAD_RESTORE", value, 1);
                raise_lines(1u, 1u);
                cpu.cop0[kSR] = 0x401u;
                psx_check_interrupts_at(&cpu, kResume);
                std::_Exit(last_record().exit_reason == static_cast<u32>(PSX_EXC_REASON_RFE) &&
                                   last_record().same_thread == same
                               ? 0
                               : 2);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // PSX_EXC_CLEAR_RESUME_LATCH: any number but 0 clears the interpreter's resume address
    // while the handler runs; 4294967296 is such a number.
    for (const auto &[value, seen] : {std::pair{"0", 0x80003000u}, std::pair{"4294967296", 0u}}) {
        SCOPED_TRACE(value);
        EXPECT_EXIT(
            {
                setenv("PSX_EXC_CLEAR_RESUME_LATCH", value, 1);
                g_psx_bios_hle_hook = [](CPUState *, u32 p) -> int {
                    if (p != (kHandler & 0x1FFFFFFFu)) return 0;
                    s_safe_pc_in_handler = g_dirty_safe_resume_pc;
                    return 1;
                };
                g_dirty_safe_resume_pc = 0x80003000u;
                s_safe_pc_in_handler = 0xFFFFFFFFu;
                raise_lines(1u, 1u);
                cpu.cop0[kSR] = 0x401u;
                psx_check_interrupts_at(&cpu, kResume);
                std::_Exit(s_safe_pc_in_handler == seen && g_dirty_safe_resume_pc == 0x80003000u ? 0 : 2);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// The lockstep recorder's suppression count: a check raises it once and lowers it once, so a
// bracket around the check (or a nested delivery) keeps its own level.
TEST_F(DeliveryTest, CheckLeavesTheLockstepSuppressionAtTheLevelItFound) {
    ASSERT_EQ(g_ls_suppress_record, 0);
    ls_suppress_begin();
    raise_lines(1u, 1u);
    cpu.cop0[kSR] = 0x401u;
    handler_script(0);
    const u64 e0 = entries();
    psx_check_interrupts_at(&cpu, kResume);
    EXPECT_EQ(entries(), e0 + 1);
    EXPECT_EQ(g_ls_suppress_record, 1);
    ls_suppress_end();
    psx_check_interrupts_at(&cpu, kResume);  // nothing pending: the fast path
    EXPECT_EQ(g_ls_suppress_record, 0);
}

TEST_F(DeliveryTest, HandlerLeavingWithoutRfeHasTheModePoppedAtExit) {
    // The handler is replaced by a plain return: no RFE, no jump to EPC.
    g_psx_bios_hle_hook = [](CPUState *, u32 p) -> int { return p == (kHandler & 0x1FFFFFFFu) ? 1 : 0; };
    raise_lines(1u, 1u);
    cpu.cop0[kSR] = 0x401u;
    cpu.gpr[kRa] = 0;
    psx_check_interrupts_at(&cpu, kResume);
    g_psx_bios_hle_hook = nullptr;
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(cpu.cop0[kSR], 0x401u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(last_record().exit_reason, static_cast<u32>(PSX_EXC_REASON_REAL_EPC));
}

TEST_F(DeliveryTest, ChangeThreadInsideTheHandlerLeavesThroughTheCurrentTcb) {
    // The kernel's return path: registers, PC and mode come from the current TCB, and the
    // exception ends by its escape. Resuming where the interrupt was taken puts the interrupted
    // registers back; resuming elsewhere keeps the TCB's.
    struct Case {
        const char *name;
        u32 tcb_pc;
        u32 restored;
        u32 v0;
    };
    for (const Case c : {Case{"same place", kResume, 1, 0x77u}, Case{"elsewhere", kRunEnd, 0, 0x1234u}}) {
        SCOPED_TRACE(c.name);
        interrupts_init();
        build_thread_tables(0);
        write_tcb(tcb(0), PSX_TCB_IN_USE, c.tcb_pc, {{kV0, 0x1234u}, {kK0, 0xC0DEu}}, 0x40Cu);
        g_psx_bios_hle_hook = [](CPUState *cp, u32 p) -> int {
            if (p != (kHandler & 0x1FFFFFFFu)) return 0;
            cp->gpr[kA0] = 3;
            cp->gpr[kA1] = tcb(1);
            cp->pc = kT;
            psx_syscall(cp, 0);
            return 1;  // not reached
        };
        raise_lines(1u, 1u);
        cpu.cop0[kSR] = 0x401u;
        cpu.gpr[kV0] = 0x77u;
        const u64 esc0 = g_sched_escape_seq;
        psx_check_interrupts_at(&cpu, kResume);
        g_psx_bios_hle_hook = nullptr;

        EXPECT_EQ(last_record().exit_reason, static_cast<u32>(PSX_EXC_REASON_TCB_RETURN));
        EXPECT_EQ(last_record().restored, c.restored);
        EXPECT_EQ(cpu.pc, c.tcb_pc);
        EXPECT_EQ(cpu.gpr[kV0], c.v0);
        EXPECT_EQ(cpu.cop0[kSR], 0x403u);  // the TCB's pushed mode, popped
        EXPECT_EQ(psx_get_in_exception(), 0);
        EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(0));
        EXPECT_EQ(g_sched_escape_seq, esc0);  // no switch
    }
}

TEST_F(DeliveryTest, CooldownDependsOnWhatTheHandlerAcknowledged) {
    struct Case {
        const char *name;
        u32 lines, mask, ack;
        u32 cooldown;
    };
    const Case cases[] = {
        {"nothing acknowledged", 0x1u, 0x1u, 0xFFFFFFFFu, PSX_EXC_COOLDOWN_UNACKED},
        {"another line acknowledged", 0x5u, 0x5u, ~0x1u, PSX_EXC_COOLDOWN_ACKED},
        {"line 7 acknowledged", 0x81u, 0x81u, ~0x80u, 0},
        {"everything acknowledged", 0x1u, 0x1u, 0, PSX_EXC_COOLDOWN_ACKED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        interrupts_init();
        raise_lines(c.lines, c.mask);
        cpu.cop0[kSR] = 0x401u;
        handler_script(c.ack);
        const u64 e0 = entries();
        psx_check_interrupts_at(&cpu, kResume);
        ASSERT_EQ(entries(), e0 + 1);
        EXPECT_EQ(cooldown_left(), c.cooldown);
        if (c.cooldown != 0 && (i_stat & i_mask) != 0) {
            // Still pending: the cooldown holds it back.
            psx_check_interrupts_at(&cpu, kResume);
            EXPECT_EQ(entries(), e0 + 1);
            EXPECT_EQ(psx_interrupt_last_outcome(), PSX_IRQ_OUTCOME_COOLDOWN);
        }
    }
}

TEST_F(DeliveryTest, SoftwareInterruptIsDeliveredWithoutAnyPendingLine) {
    raise_lines(0, 0);
    cpu.cop0[kCause] = 0x100u;
    const u64 sw0 = g_exc_src_deliveries[11];
    struct Case {
        u32 sr;
        bool delivered;
        u16 outcome;  // of the check itself when nothing was delivered; 0xFFFF: no evaluation
    };
    // Bit 8 enabled and interrupts on; not enabled in SR; enabled with interrupts off.
    for (const Case c : {Case{0x101u, true, 0}, Case{0x001u, false, 0xFFFFu}, Case{0x100u, false, PSX_IRQ_OUTCOME_IEC_OFF}}) {
        SCOPED_TRACE(c.sr);
        cpu.cop0[kSR] = c.sr;
        const u64 e0 = entries();
        const u16 outcome0 = psx_interrupt_last_outcome();
        psx_check_interrupts_at(&cpu, kResume);
        EXPECT_EQ(entries(), e0 + (c.delivered ? 1 : 0));
        if (!c.delivered) { EXPECT_EQ(psx_interrupt_last_outcome(), c.outcome == 0xFFFFu ? outcome0 : c.outcome); }
        interrupts_init();  // no cooldown between cases
    }
    EXPECT_EQ(g_exc_src_deliveries[11], sw0 + 1);
}

TEST_F(DeliveryTest, PendingLineMaskedByStatusTakesTheFastPath) {
    raise_lines(1u, 1u);
    for (const u32 sr : {0x400u, 0x001u}) {
        cpu.cop0[kSR] = sr;
        u64 fast_sr0 = 0, fast_sr1 = 0, eval0 = 0, eval1 = 0;
        psx_interrupt_check_path_diag(nullptr, &fast_sr0, nullptr, nullptr, &eval0, nullptr);
        psx_check_interrupts_at(&cpu, kResume);
        psx_interrupt_check_path_diag(nullptr, &fast_sr1, nullptr, nullptr, &eval1, nullptr);
        EXPECT_EQ(fast_sr1, fast_sr0 + 1) << sr;
        EXPECT_EQ(eval1, eval0) << sr;
        EXPECT_EQ(entries(), 0u);
    }
}

TEST_F(DeliveryTest, NoResumeAddressGivesTheSentinelEpcAndTheHandlerUnwindsFromIt) {
    raise_lines(1u, 1u);
    cpu.cop0[kSR] = 0x401u;
    wr(PSX_EXCEPTION_SENTINEL, 0x12345678u);
    const u64 traps0 = g_sentinel_reach_traps;
    cpu.gpr[kV0] = 0x77u;
    g_sentinel_reach_async = 0xDEADBEEFu;

    psx_check_interrupts_at(&cpu, 0);
    // Reached inside a delivery made with the sentinel: no asynchronous-RFE resume point.
    EXPECT_EQ(g_sentinel_reach_async, 0u);

    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(rd(PSX_EXCEPTION_SENTINEL), 0u);  // a NOP where the EPC points
    EXPECT_EQ(cpu.cop0[kEPC], PSX_EXCEPTION_SENTINEL);
    // The handler's jump to EPC reached the sentinel inside the exception: it unwound to the
    // frame instead of running anything there.
    EXPECT_EQ(g_sentinel_reach_traps, traps0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[kV0], 0x77u);
    EXPECT_EQ(psx_get_in_exception(), 0);
    const IrqCtxRecord &r = last_record();
    EXPECT_EQ(r.take_pc, 0u);
    EXPECT_EQ(r.real_epc, PSX_EXCEPTION_SENTINEL);
    EXPECT_EQ(r.exit_reason, static_cast<u32>(PSX_EXC_REASON_SENTINEL));
    EXPECT_EQ(r.restored, 1u);
}

TEST_F(DeliveryTest, OneNestedDeliveryWhenTheHandlerReenablesInterrupts) {
    struct Case {
        const char *name;
        u32 resume;
        u64 entries;
    };
    // With a real EPC the second interrupt is delivered inside the handler and a third is
    // refused; entered with the sentinel EPC, the second is refused already.
    for (const Case c : {Case{"real epc", kResume, 2}, Case{"sentinel epc", 0, 1}}) {
        SCOPED_TRACE(c.name);
        interrupts_init();
        raise_lines(1u, 1u);
        cpu.cop0[kSR] = 0x401u;
        handler_script(0xFFFFFFFFu, 0, 1);  // acknowledges nothing, re-enables interrupts
        const u64 depth0 = g_nestgate_depth, esc0 = g_nestgate_escreason;
        u64 blocks0 = 0, blocks1 = 0;
        psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks0);
        const u64 e0 = entries(), set0 = g_async_rfe_set_count;

        psx_check_interrupts_at(&cpu, c.resume);

        psx_get_freeze_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &blocks1);
        EXPECT_EQ(entries(), e0 + c.entries);
        // Each delivery with a real EPC sets an asynchronous-RFE resume point (the sentinel's
        // none); each exit puts back the enclosing one, so none is left in force.
        EXPECT_EQ(g_async_rfe_set_count, set0 + (c.resume ? c.entries : 0));
        EXPECT_EQ(g_async_rfe_resume_pc, 0u);
        EXPECT_GT(blocks1, blocks0);
        EXPECT_EQ(psx_interrupt_last_outcome(), PSX_IRQ_OUTCOME_NESTED);  // the refused one
        if (c.entries == 2) {
            EXPECT_GT(g_nestgate_depth, depth0);  // the third, at nesting depth 2
            EXPECT_EQ(g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)].real_epc, kHandlerNestedResume);
        } else {
            EXPECT_GT(g_nestgate_escreason, esc0);
        }
        EXPECT_EQ(cpu.pc, c.resume);
        // Interrupts on again. (The handler re-enabled them without saving SR, so after a nested
        // delivery the RFEs leave the old pair set, as on the console.)
        EXPECT_EQ(cpu.cop0[kSR] & 0x7FFu, c.entries == 2 ? 0x415u : 0x401u);
        EXPECT_EQ(psx_get_in_exception(), 0);
    }
}

TEST_F(DeliveryTest, DispatchEntryChecksOnceForOneCycleAndPc) {
    // A first delivery that acknowledges nothing leaves the line pending under a cooldown, so
    // the next check takes the full path (and latches its pc) without delivering.
    raise_lines(1u, 1u);
    cpu.cop0[kSR] = 0x401u;
    handler_script(0xFFFFFFFFu);
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_EQ(entries(), 1u);

    u64 entry0 = 0, entry1 = 0;
    psx_interrupt_check_path_diag(&entry0, nullptr, nullptr, nullptr, nullptr, nullptr);
    psx_check_interrupts_dispatch_entry(&cpu, 0x80003000u);
    EXPECT_EQ(psx_interrupt_last_outcome(), PSX_IRQ_OUTCOME_COOLDOWN);
    EXPECT_TRUE(psx_interrupts_checked_at_current_cycle(0x00003000u));  // low 29 bits compared
    psx_check_interrupts_dispatch_entry(&cpu, 0x80003000u);
    psx_check_interrupts_dispatch_entry(&cpu, 0x00003000u);
    psx_interrupt_check_path_diag(&entry1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(entry1, entry0 + 1);

    psx_check_interrupts_dispatch_entry(&cpu, 0x80003004u);  // another pc checks again
    psx_interrupt_check_path_diag(&entry1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(entry1, entry0 + 2);
}

TEST_F(DeliveryTest, RestoreAfterLoadClearsDeliveryStateButNotTheController) {
    raise_lines(1u, 1u);
    cpu.cop0[kSR] = 0x401u;
    handler_script(0xFFFFFFFFu);
    psx_check_interrupts_at(&cpu, kResume);
    ASSERT_NE(cooldown_left(), 0u);
    psx_irq_arm_compiled_resume_pc(0x80004000u);
    psx_snapshot_host_call_begin();

    interrupts_resync_after_restore();

    EXPECT_EQ(cooldown_left(), 0u);
    EXPECT_EQ(psx_last_irq_check_pc(), 0u);
    EXPECT_EQ(psx_compiled_irq_resume_pc(), 0u);
    EXPECT_EQ(psx_last_irq_check_cycle(), ~0ull);
    EXPECT_EQ(psx_interrupt_total_checks(), 0u);
    EXPECT_EQ(i_stat, 1u);
    EXPECT_EQ(i_mask, 1u);
    EXPECT_EQ(psx_snapshot_host_call_end(), 0u);  // the bracket is the mod runtime's, not cleared here
}

TEST_F(DeliveryTest, DeliveryPreviewAnswersWithoutChangingAnything) {
    struct Case {
        const char *name;
        u32 lines, sr;
        int frozen;
        int needed;
    };
    const Case cases[] = {
        {"deliverable", 1u, 0x401u, 0, 1},
        {"nothing pending", 0u, 0x401u, 0, 0},
        {"interrupts off", 1u, 0x400u, 0, 0},
        {"IM2 clear", 1u, 0x001u, 0, 0},
        {"guest time frozen", 1u, 0x401u, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        raise_lines(c.lines, 1u);
        cpu.cop0[kSR] = c.sr;
        g_psx_guest_time_frozen = c.frozen;
        EXPECT_EQ(psx_interrupt_delivery_needed(&cpu), c.needed);
        g_psx_guest_time_frozen = 0;
        EXPECT_EQ(entries(), 0u);
        EXPECT_EQ(i_stat, c.lines);
    }
}

TEST_F(DeliveryTest, ResumeLatchesTakeOnlyAlignedNonZeroAddresses) {
    psx_irq_arm_compiled_resume_pc(0x80004000u);
    for (const u32 bad : {0u, 0x80004002u}) {
        psx_irq_arm_compiled_resume_pc(bad);
        EXPECT_EQ(psx_compiled_irq_resume_pc(), 0x80004000u);
        EXPECT_EQ(psx_last_irq_check_pc(), 0x80004000u);
    }
}

TEST_F(DeliveryTest, SnapshotSafetyFollowsThePumpSite) {
    struct Case {
        s32 site;
        u32 safe_pc, pc;
        u32 host_depth;
        int safe;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 1},                          // not inside a pump
        {0, 0, 0, 1, 0},                          // a host guest call is open
        {1, 0x80005000u, 0x00005000u, 0, 1},      // control transfer, same address (low 29 bits)
        {5, 0x80005000u, 0x80005000u, 0, 0},      // return from a native call: not resumable
        {6, 0x80005000u, 0x80005000u, 0, 1},
        {7, 0x80005000u, 0x80005000u, 0, 0},      // precise slice
        {2, 0x80005000u, 0x80005004u, 0, 0},      // another address
        {2, 0x80005000u, 0x80005002u, 0, 0},      // unaligned
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.site << " " << std::hex << c.pc);
        g_cosim_dirty_pump_site = c.site;
        g_dirty_safe_resume_pc = c.safe_pc;
        psx_snapshot_host_call_restore(c.host_depth);
        EXPECT_EQ(psx_irq_resume_context_snapshot_safe_at(c.pc), c.safe);
    }
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    psx_snapshot_host_call_reset();
}

}  // namespace
