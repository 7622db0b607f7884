// The host-fiber thread mode: every BIOS thread runs on its own fiber and ChangeThread switches
// fibers, so a suspended thread's host frames stay alive until it runs again.
#include "core/check/precise_slices.h"
#include "core/core_test_seams.h"
#include "core/cpu/host_time.h"
#include "core/cpu/traps.h"
#include "exc_fixture.h"

namespace {

using namespace exc_test;
using namespace bios_fixture;

class FiberThreadsTest : public ExcTest {
protected:
    void SetUp() override {
        ExcTest::SetUp();
        unsetenv("PSX_HLE_SCHEDULER");
        psx_hle_scheduler_set_default(0);
        ASSERT_EQ(psx_hle_scheduler_enabled(), 0);
        psx_host_threads_reset();
    }
    void TearDown() override {
        g_psx_bios_hle_hook = nullptr;
        psx_host_threads_reset();
        psx_hle_scheduler_set_default(1);
        ExcTest::TearDown();
    }
    // n threads in use, each running T (ChangeThread to the next one) with ra = T.
    void chain_of_threads(u32 n) {
        wr(PSX_KERNEL_THREAD_HEADER_PTR, kHeader);
        wr(kHeader, tcb(0));
        wr(PSX_KERNEL_TCB_ARRAY, kTcbBase);
        wr(PSX_KERNEL_TCB_ARRAY_BYTES, n * PSX_TCB_BYTES);
        for (u32 i = 0; i < n; ++i)
            write_tcb(tcb(i), PSX_TCB_IN_USE, kT, {{kA0, 3}, {kA1, tcb((i + 1) % n)}, {kRa, kT}, {kSp, kStack - 0x100 * i}});
    }
};

// Which thread reached T, in order; after `stop_after` arrivals every thread's ChangeThread is
// made to fail and its code to end.
std::vector<u32> s_arrivals;
u32 s_stop_after = 0;

int note_arrival(CPUState *cpu, u32 p) {
    if (p != (kT & 0x1FFFFFFFu)) return 0;
    s_arrivals.push_back((psx_sched_current_tcb(cpu) - kTcbBase) / PSX_TCB_BYTES);
    if (s_arrivals.size() >= s_stop_after) {
        cpu->gpr[kA1] = 0;
        cpu->gpr[kRa] = kRunEnd;
    }
    return 0;
}

TEST_F(FiberThreadsTest, ChangeThreadPingPongsBetweenTwoFibers) {
    chain_of_threads(2);
    s_arrivals.clear();
    s_stop_after = 6;
    g_psx_bios_hle_hook = note_arrival;

    psx_scheduler_run(&cpu);

    // Each ChangeThread hands over to the other thread, which continues after its own SYSCALL.
    // Thread 1's code ends on its fiber, which hands back to thread 0; thread 0 ends the run.
    EXPECT_EQ(s_arrivals, (std::vector<u32>{0, 1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(psx_sched_current_tcb(&cpu), tcb(0));
    EXPECT_EQ(cpu.gpr[kS1], 0xEEu);
    EXPECT_EQ(g_pc0_reason, 2);  // thread 0 came back through its waiting ChangeThread
    const HostThreadEntry *t0 = psx_find_host_thread(tcb(0));
    const HostThreadEntry *t1 = psx_find_host_thread(tcb(1));
    ASSERT_NE(t0, nullptr);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t0->fiber, psx_fiber_current());  // the loop's own thread, not a made fiber
    EXPECT_EQ(t0->owned, 0u);
    EXPECT_EQ(t1->owned, 1u);
    EXPECT_EQ(t1->finished, 1u);
    EXPECT_NE(t1->fiber, t0->fiber);
    // Each thread's TCB was saved at its last switch with its return address as resume PC.
    EXPECT_EQ(rd(tcb(1) + PSX_TCB_PC), kT);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_in_scheduler_run, 0);
}

TEST_F(FiberThreadsTest, ChangeThreadBackToAnEndedThreadStartsItAfresh) {
    // Thread 1 ends at once; thread 0 switches to it twice.
    chain_of_threads(2);
    write_tcb(tcb(1), PSX_TCB_IN_USE, kThreadEnd, {{kRa, 0}, {kSp, kStack - 0x100}});
    s_arrivals.clear();
    s_stop_after = 3;
    g_psx_bios_hle_hook = note_arrival;
    u32 starts = 0;
    static u32 *s_starts;
    s_starts = &starts;
    g_psx_bios_hle_hook = [](CPUState *c, u32 p) -> int {
        if (p == (kThreadEnd & 0x1FFFFFFFu)) ++*s_starts;
        return note_arrival(c, p);
    };

    psx_scheduler_run(&cpu);

    EXPECT_EQ(s_arrivals, (std::vector<u32>{0, 0, 0}));
    EXPECT_EQ(starts, 2u);
    EXPECT_EQ(psx_find_host_thread(tcb(1))->finished, 1u);
}

TEST_F(FiberThreadsTest, ThirtyThirdThreadHaltsTheRun) {
    const Crash r = run_expecting_crash([this] {
        chain_of_threads(33);
        s_arrivals.clear();
        s_stop_after = 1000;
        g_psx_bios_hle_hook = note_arrival;
        psx_scheduler_run(&cpu);
    });
    EXPECT_EQ(r.exit_code, 1) << r.output;
    EXPECT_EQ(r.line, "BIOS thread fiber table full");
}

// A ChangeThread made inside a precise slice leaves the slice waiting on the caller's fiber.
// The thread switched to is not inside it: it runs with no slice, interpreted run or native
// phase flagged, and may slice its own blocks. The waiting slice ends when its thread runs
// again, and every flag is down after the run.
TEST_F(FiberThreadsTest, AThreadEnteredFromInsideAPreciseSliceRunsOutsideIt) {
    constexpr u32 kSyscallAt = 0x80003000u, kReturnAt = 0x80003010u;
    chain_of_threads(2);
    write_tcb(tcb(0), PSX_TCB_IN_USE, kReset, {{kSp, kStack}});
    write_tcb(tcb(1), PSX_TCB_IN_USE, kRunEnd, {{kSp, kStack - 0x100}});
    wr(kSyscallAt, 0x0000000Cu);  // syscall
    wr(kReturnAt, 0x03E00008u);   // jr ra
    wr(kReturnAt + 4, 0);         // nop
    struct Seen {
        bool sliced = false, entered = false;
        s32 precise = -1, interp = -1, phase = -1, own_slice = -1;
    };
    static Seen s_seen;
    s_seen = Seen{};
    // Thread 0 slices a block whose first instruction is ChangeThread(thread 1); thread 1 notes
    // the flags when it is first dispatched and forces a slice of its own.
    g_psx_bios_hle_hook = [](CPUState *c, u32 p) -> int {
        if (p == (kReset & 0x1FFFFFFFu) && !s_seen.sliced) {
            s_seen.sliced = true;
            c->gpr[kA0] = 3;
            c->gpr[kA1] = tcb(1);
            c->gpr[kRa] = kRunEnd;
            psx_slice_block_impl(c, kSyscallAt, 1, 1);
        } else if (p == (kRunEnd & 0x1FFFFFFFu) && psx_sched_current_tcb(c) == tcb(1) && !s_seen.entered) {
            s_seen.entered = true;
            s_seen.precise = g_precise_mode;
            s_seen.interp = g_dirty_interp_active;
            s_seen.phase = g_exec_phase;
            const u32 ra = c->gpr[kRa];
            c->gpr[kRa] = kRunEnd;
            s_seen.own_slice = psx_slice_block_impl(c, kReturnAt, 2, 1);
            c->gpr[kRa] = ra;
        }
        return 0;
    };
    const s32 slicing = g_psx_precise_slice;
    g_psx_precise_slice = 1;
    psx_scheduler_run(&cpu);
    g_psx_precise_slice = slicing;

    EXPECT_TRUE(s_seen.sliced);
    ASSERT_TRUE(s_seen.entered);
    EXPECT_EQ(s_seen.precise, 0);
    EXPECT_EQ(s_seen.interp, 0);
    EXPECT_EQ(s_seen.phase, 0);
    EXPECT_EQ(s_seen.own_slice, 1);
    EXPECT_EQ(g_precise_mode, 0);
    EXPECT_EQ(g_dirty_interp_active, 0);
    EXPECT_EQ(g_exec_phase, 0);
    EXPECT_EQ(psx_find_host_thread(tcb(1))->finished, 1u);
}

}  // namespace
