// The next-event query and the idle skip's horizon with the real root counters and CD-ROM drive,
// which the device service advances only when they are touched or due: however long ago a device
// was last advanced, both answer the distance from the current cycle to its interrupt, and the
// line rises exactly there.
#include <gtest/gtest.h>

#include "core/cpu/cpu_state.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/scheduled_events.h"
#include "game_machine.h"
#include "real_devices.h"

namespace {

using namespace check_test;

class LazyDeviceTest : public GameMachineTest {
protected:
    void SetUp() override {
        GameMachineTest::SetUp();
        init_real_devices();
    }
    void TearDown() override {
        g_idle_skip_enabled = -1;
        check_doubles::reset();
    }
};

TEST_F(LazyDeviceTest, NextEventCountsFromTheCurrentCycleToTheInterrupt) {
    struct Case {
        const char *what;
        u32 mask;
        bool counter, drive;
        u32 advanced;  // without any I/O, the service running at its deadlines
        u32 charged;   // then, short of the next deadline (the devices stay where they are)
    };
    const Case cases[] = {
        {"counter 2, 300,000 cycles on", kLineCounter2, true, false, 300000, 0},
        {"counter 2, ten cycles before its interrupt", kLineCounter2, true, false, 399990, 0},
        // Short of the guest-cycle profiler's sample mark (every 4,096 cycles), which services.
        {"counter 2, cycles charged since the service", kLineCounter2, true, false, 300000, 3000},
        {"the drive's answer pending", kLineCd, false, true, 1000, 0},
        {"the drive's answer pending, cycles charged", kLineCd, false, true, 1000, 3000},
        {"both lines: the drive's comes first", kLineCd | kLineCounter2, true, true, 1000, 0},
        {"the counter's line masked", kLineCd, true, true, 1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const u64 counter_at = c.counter ? arm_counter2(50000) : ~0ull;  // 400,000 cycles on
        const u64 drive_at = c.drive ? send_getstat() : ~0ull;
        i_mask = c.mask;
        psx_advance_cycles(c.advanced);
        psx_cyc_charge(c.charged);
        const u64 now = psx_get_cycle_count();
        u64 at = (c.mask & kLineCounter2) ? counter_at : ~0ull;
        if ((c.mask & kLineCd) && drive_at < at) at = drive_at;
        ASSERT_LT(now, at);
        const u32 next = cycles_to_next_event();
        EXPECT_EQ(next, at - now);
        EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), at - now) << "the idle skip's horizon";
        // The interrupt comes on that very cycle.
        psx_advance_cycles(next - 1);
        EXPECT_EQ(i_stat & c.mask, 0u);
        psx_advance_cycles(1);
        EXPECT_NE(i_stat & c.mask, 0u);
    }
}

// A loop that only polls RAM waiting for counter 2's interrupt, its passes charged between the
// services (the devices stand behind the current cycle when the skip is made): the skip lands on
// the end of the pass in which the interrupt comes, where the loop's check point takes it.
TEST_F(LazyDeviceTest, IdleSkipOfAPollingLoopEndsOnTheCountersInterrupt) {
    constexpr u32 kPc = 0x80010000u;
    for (u32 period : {40u, 200u, 1000u}) {
        SCOPED_TRACE(period);
        SetUp();
        g_idle_skip_enabled = 1;
        const u64 at = arm_counter2(50000);
        i_mask = kLineCounter2;
        CPUState cpu{};
        const u64 skips = g_idle_skip_count;
        u64 behind_at_skip = 0;
        while ((i_stat & kLineCounter2) == 0 && psx_cycle_count < at + 100000) {
            psx_cyc_charge(period);
            psx_cyc_batch_flush();
            if ((i_stat & kLineCounter2) != 0) break;
            const u64 before = psx_cycle_count - s_devices_synced_cycle;
            const u64 n = g_idle_skip_count;
            psx_idle_note_check(&cpu, kPc);
            if (g_idle_skip_count != n) behind_at_skip = before;
        }
        ASSERT_EQ(g_idle_skip_count - skips, 1u);
        EXPECT_GT(behind_at_skip, 0u) << "the devices were behind the skip's cycle";
        ASSERT_NE(i_stat & kLineCounter2, 0u);
        EXPECT_GE(psx_cycle_count, at);
        EXPECT_LT(psx_cycle_count - at, period) << "the loop saw the interrupt " << psx_cycle_count - at
                                                << " cycles after it came";
    }
}

// Exact mode steps every device itself, the counters and the drive with the rest: a counter's
// read must not advance it over the same cycles again.
TEST_F(LazyDeviceTest, ExactModeAdvancesTheCountersOnce) {
    const s32 saved = g_event_step_conservative;
    g_event_step_conservative = 1;
    init_real_devices();
    psx_write_half(0x1F801104u, 0);  // counter 0 restarted, on the system clock
    const u64 restarted = psx_cycle_count;
    for (u32 step : {1000u, 2000u}) {
        psx_advance_cycles(step);
        EXPECT_EQ(timers_read(0x1F801100u), psx_cycle_count - restarted) << step;
    }
    g_event_step_conservative = saved;
}

}  // namespace
