// A guest program run headless for 60 vertical blanks fills the rings the devices and the
// cycle accounting record into: interrupt and DMA events in the event ring, vblanks in the GPU
// timeline, the guest cycle profile's weights and the SPU output tap.
#include <gtest/gtest.h>

#include "core/core_test_seams.h"
#include "core/time/cycles.h"
#include "core/trace/audio_trace.h"
#include "core/trace/event_ring.h"
#include "core/trace/gpu_timeline.h"
#include "diag/debug_server.h"
#include "diag/guest_cycle_profile.h"
#include "guest_harness/guest_harness.h"

namespace {

TEST(RealRun, SixtyVblanksFillTheRings) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("diag_run"));
    ASSERT_FALSE(exe.payload.empty());
    guest_harness::Machine m;
    m.boot();
    const u32 period = debug_server_set_cpu(&m.cpu);
    // The machine lives on this test's stack: the server lets it go when the test ends, so
    // the cases after it in the same process see no CPU rather than a dead one.
    struct Unbind {
        ~Unbind() { debug_server_set_cpu(nullptr); }
    } unbind;
    ASSERT_EQ(period, 4096u);
    m.load(exe);
    event_ring_clear();
    audio_trace_init();
    const u64 timeline_before = gpu_timeline_total();
    const u64 gcp_before = guest_cycle_profile_total();
    const u64 cycles_before = psx_get_cycle_count();
    m.run();
    ASSERT_EQ(m.mailbox(1), 0x600DC0DEu);
    ASSERT_EQ(m.mailbox(0), 60u);
    const u64 elapsed = psx_get_cycle_count() - cycles_before;

    u64 delivers = 0, kicks = 0, dones = 0, last_cycle = 0;
    bool rising = true;
    for (u64 s = 0; s < event_ring_total(); ++s) {
        EventRingRecord r{};
        ASSERT_TRUE(event_ring_get(s, &r));
        rising = rising && r.cycle >= last_cycle;
        last_cycle = r.cycle;
        delivers += r.kind == 1;
        kicks += r.kind == 5 && r.detail == 6;
        dones += r.kind == 6 && r.detail == 6;
    }
    EXPECT_TRUE(rising);
    EXPECT_GE(delivers, 60u);
    EXPECT_GE(kicks, 59u);
    EXPECT_EQ(kicks, dones);

    u64 vblanks = 0;
    for (u64 n = timeline_before; n < gpu_timeline_total(); ++n) {
        GpuTimelineEvent e{};
        ASSERT_TRUE(gpu_timeline_get(n, &e));
        vblanks += e.kind == 1;
    }
    EXPECT_EQ(vblanks, 60u);

    u64 weight = 0, interpreted = 0;
    for (u64 s = gcp_before; s < guest_cycle_profile_total(); ++s) {
        GuestCycleSample g{};
        ASSERT_TRUE(guest_cycle_profile_get(s, &g));
        weight += g.weight;
        // The program runs interpreted from RAM: samples name the block the interpreter entered.
        interpreted += g.phase == 1 && g.block >= exe.load && g.block < exe.load + exe.payload.size();
    }
    EXPECT_GT(interpreted, 0u);
    const double want = static_cast<double>(elapsed) / period;
    EXPECT_NEAR(static_cast<double>(weight), want, 1.0) << "elapsed " << elapsed;
    EXPECT_GT(audio_trace_tap_total(0), 0u);
}

}  // namespace
