// The host-fiber thread mode: every BIOS thread runs on its own fiber and ChangeThread switches
// fibers, so a suspended thread's host frames stay alive until it runs again.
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

}  // namespace
