// Guest cycle accounting: batching against the deadline, the shard accumulator, the
// brackets that freeze or discard time, lockstep replays and the restore resync.
#include <vector>

#include "guest_time_fixture.h"

namespace {

using guest_time::cost_of;
using guest_time::GuestTimeTest;

// Nonzero, so that an absolute count or deadline cannot pass for a relative one: "+10" in the rows
// below means 1010.
constexpr u64 kStart = 1000;

// One row gives the clock set-up, the number of charges, and the state expected twice: straight
// after the charges and again after an explicit flush. The service counts are totals since the
// row's reset, not increments.
struct BatchRow {
    const char *name;
    u64 deadline;  // absolute deadline; the clock starts at kStart
    s32 defer;
    u32 charges;  // charges of one cycle
    u64 count;
    u32 batch;
    u64 services;
    u64 count_after_flush;
    u64 services_after_flush;
};

class CycleBatching : public GuestTimeTest {
protected:
    void SetUp() override {
        // The base set-up goes first so that the two start values below stand. The device sync
        // point starts level with the clock, leaving the devices no time to catch up on.
        GuestTimeTest::SetUp();
        psx_cycle_count = kStart;
        s_devices_synced_cycle = kStart;
    }
};

TEST_F(CycleBatching, BatchCommitsAtTheDeadlineOrAtSixtyFourCycles) {
    // With the deadline at 1010, nine charges leave 1009 pending and nothing is committed; the
    // tenth reaches 1010, so the batch is committed and a service runs. With the deadline at 2000,
    // the 64th charge commits on batch size alone, without a service. A deferred block ignores
    // both limits: 1000 cycles stay batched past the deadline, and the flush then commits them and
    // runs the one service.
    const BatchRow rows[] = {
        {"deadline 0, one charge", 0, 0, 1, kStart + 1, 0, 1, kStart + 1, 1},
        {"deadline +10, nine charges", kStart + 10, 0, 9, kStart, 9, 0, kStart + 9, 0},
        {"deadline +10, ten charges", kStart + 10, 0, 10, kStart + 10, 0, 1, kStart + 10, 1},
        {"deadline +1000, 63 charges", kStart + 1000, 0, 63, kStart, 63, 0, kStart + 63, 0},
        {"deadline +1000, 64 charges", kStart + 1000, 0, 64, kStart + 64, 0, 0, kStart + 64, 0},
        {"deadline +1000, 65 charges", kStart + 1000, 0, 65, kStart + 64, 1, 0, kStart + 65, 0},
        {"deferred block, 1000 charges", kStart + 10, 1, 1000, kStart, 1000, 0, kStart + 1000, 1},
    };
    for (const BatchRow &r : rows) {
        SCOPED_TRACE(r.name);
        // The rows share one test body, so batch and service count must start from zero again
        // before the row's own values are set.
        guest_time::reset_clock();
        psx_cycle_count = kStart;
        s_devices_synced_cycle = kStart;
        psx_next_service_cycle = r.deadline;
        g_psx_cyc_bb_defer = r.defer;
        for (u32 i = 0; i < r.charges; ++i) psx_cyc_charge(1);
        EXPECT_EQ(psx_cycle_count, r.count);
        EXPECT_EQ(g_psx_cyc_batch, r.batch);
        EXPECT_EQ(g_plp_svc_calls, r.services);
        // The getter adds what is still pending: after 63 charges it returns 1063 while
        // psx_cycle_count is still 1000.
        EXPECT_EQ(psx_get_cycle_count(), kStart + r.charges);
        psx_cyc_batch_flush();
        EXPECT_EQ(psx_cycle_count, r.count_after_flush);
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        EXPECT_EQ(g_plp_svc_calls, r.services_after_flush);
    }
}

TEST_F(CycleBatching, ShardAccumulatorCountsAndRollsOverBeforeItsCeiling) {
    psx_cyc_charge(3);  // stays in the batch
    u32 acc = 0;
    // From here charges go to the accumulator instead of the batch. The 3 already batched stay
    // there, so the getter has to sum three places: 1000 + 3 + 5 = 1008.
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(5);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_cycle_count, kStart);
    EXPECT_EQ(psx_get_cycle_count(), kStart + 3 + 5);

    // About to pass 0x0FFFFFFF: the old value is committed with the batch, the new charge
    // starts the accumulator again.
    acc = 0x0FFFFFFEu;
    // The sum would be 0x10000003, above the ceiling.
    psx_cyc_charge(5);
    EXPECT_EQ(psx_cycle_count, kStart + 3 + 0x0FFFFFFEu);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_get_cycle_count(), kStart + 3 + 0x0FFFFFFEu + 5);

    // The flush empties it and keeps it registered.
    psx_cyc_batch_flush();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, kStart + 3 + 0x0FFFFFFEu + 5);
    // acc is a local variable, so it must be unregistered before it goes out of scope; a later
    // charge would otherwise write through a dangling pointer.
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(CycleBatching, SumsThatOverflowThirtyTwoBitsAreCommittedWhole) {
    // The sums pass the usual far deadline: no device service runs inside them, so what an earlier
    // test in the same process left in a device cannot add cycles to the count.
    psx_next_service_cycle = ~0ull;
    // Deferral switches off the commit at 64 cycles, so the overflow check alone decides what
    // happens to this batch.
    g_psx_cyc_bb_defer = 1;
    g_psx_cyc_batch = 0xFFFFFFF0u;
    // 0xFFFFFFF0 + 0x20 is 0x100000010. Kept in the 32-bit batch it would wrap to 0x10 and lose
    // 2^32 cycles, so the sum is committed in 64 bits even though the block is deferred.
    psx_cyc_charge(0x20);
    EXPECT_EQ(psx_cycle_count, kStart + 0xFFFFFFF0ull + 0x20);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    g_psx_cyc_batch = 0xFFFFFFF0u;
    // The same overflow through the other entry point. The first sum is already in the count,
    // hence the factor of 2 below.
    psx_advance_cycles(0x20);
    EXPECT_EQ(psx_cycle_count, kStart + 2 * (0xFFFFFFF0ull + 0x20));
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(CycleBatching, ScaledChargesCarryTheFraction) {
    // The factor is a 16-bit fraction: 0x4000 of 0x10000 is a quarter cycle per charge. Three
    // charges only build up the fraction; the fourth brings it to 0x10000, which yields one whole
    // cycle and leaves 0.
    g_psx_gcs_recip_q16 = 0x4000u;  // scale 4
    std::vector<u64> costs;
    for (int i = 0; i < 8; ++i) costs.push_back(cost_of([] { psx_cyc_charge(1); }));
    EXPECT_EQ(costs, (std::vector<u64>{0, 0, 0, 1, 0, 0, 0, 1}));
    EXPECT_EQ(g_psx_gcs_frac, 0u);

    g_psx_gcs_recip_q16 = 0x5555u;  // scale 3
    // 4 * 0x5555 = 0x15554: one whole cycle, with 0x5554 carried to the next charge.
    EXPECT_EQ(cost_of([] { psx_cpu_charge(4); }), 1u);
    EXPECT_EQ(g_psx_gcs_frac, 0x5554u);
}

using CycleBrackets = GuestTimeTest;

u64 g_overrun_calls = 0;
u64 g_overrun_limit = 0;
// The callback receives only the limit, so it reports through globals; a test zeroes the call
// count before it opens a bracket.
void note_overrun(u64 limit) {
    ++g_overrun_calls;
    g_overrun_limit = limit;
}

TEST_F(CycleBrackets, RenderPassFreezeDiscardsItsCyclesAndRestoresTheBatch) {
    psx_cycle_count = 5000;
    s_devices_synced_cycle = 5000;
    u32 acc = 0;
    psx_cyc_charge(5);  // batched before the pass
    // Registered after the first charge, so 5 cycles wait in the batch and 7 in the accumulator,
    // and the freeze has to preserve both.
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge(7);
    const u64 deadline = psx_next_service_cycle;

    PSXCycleFreezeState save{};
    g_overrun_calls = 0;
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0x10000, note_overrun), 1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    EXPECT_EQ(g_psx_guest_time_frozen, 1);
    PSXCycleFreezeState again{};
    // Brackets do not nest: while one is open, either kind of begin returns 0. A null save area is
    // refused too.
    EXPECT_EQ(psx_cycle_freeze_begin(&again, 0, nullptr), 0);
    EXPECT_EQ(psx_cycle_uncharged_begin(&again, 0), 0);
    EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);

    // A million cycles, far past the limit of 65536. The 5 and 7 pending from before are not mixed
    // into the frozen count.
    for (int i = 0; i < 1000; ++i) psx_advance_cycles(1000);
    EXPECT_EQ(psx_cycle_count, 5000u + 1000000u);
    EXPECT_EQ(g_plp_svc_calls, 0u);  // the devices never ran
    EXPECT_EQ(g_overrun_calls, 1u);  // past 0x10000 once, reported once
    EXPECT_EQ(g_overrun_limit, 0x10000u);

    psx_cycle_freeze_end(&save);
    EXPECT_EQ(psx_cycle_count, 5000u);
    // The pending cycles return to the places they came from, neither merged nor committed.
    EXPECT_EQ(g_psx_cyc_batch, 5u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(acc, 7u);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    g_psx_cyc_local_acc = nullptr;
}

TEST_F(CycleBrackets, FreezeKeepsTheScaleFractionOnlyWhileScaling) {
    g_psx_gcs_recip_q16 = 0x8000u;
    g_psx_gcs_frac = 0x1234u;
    PSXCycleFreezeState save{};
    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
    // At half a cycle per unit this adds 0x18000, which shifts the fraction by 0x8000, so the end
    // must put the saved value back.
    psx_cpu_charge(3);
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(g_psx_gcs_frac, 0x1234u);

    ASSERT_EQ(psx_cycle_freeze_begin(&save, 0, nullptr), 1);
    // 0x10000 is a factor of one, which produces no fractions; the saved 0x1234 is dropped instead
    // of restored.
    g_psx_gcs_recip_q16 = 0x10000u;
    psx_cycle_freeze_end(&save);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(CycleBrackets, UnchargedWindowWithinItsLimitIsNotBilled) {
    psx_cycle_count = 100;
    psx_cyc_charge(4);
    PSXCycleFreezeState save{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 0x8000), 1);
    // The refused begin is given the same save area and must leave it untouched, because the end
    // restores from it.
    EXPECT_EQ(psx_cycle_uncharged_begin(&save, 0x8000), 0);
    psx_advance_cycles(0x4000);  // reaches the first frozen deadline, still within the limit
    psx_cyc_charge(3);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0x4003u);
    EXPECT_EQ(g_psx_guest_time_frozen, 1);
    // A result of 1 means the window was discarded: the clock is back at 100 and the 4 earlier
    // cycles are pending again.
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 1);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(g_psx_cyc_batch, 4u);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
    EXPECT_EQ(g_plp_svc_calls, 0u);
}

TEST_F(CycleBrackets, UnchargedWindowPastItsLimitThawsAtTheNextDeadline) {
    psx_cycle_count = 100;
    s_devices_synced_cycle = 100;
    PSXCycleFreezeState save{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&save, 50), 1);
    // The limit is acted on at a deadline, not at each charge, so a window can run past it for a
    // while.
    psx_advance_cycles(51);  // past the limit, but no deadline yet
    EXPECT_EQ(g_psx_guest_time_frozen, 1);
    psx_advance_cycles(0x4000 - 51);  // the deadline: time thaws
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(g_plp_svc_calls, 0u);
    psx_cyc_charge(1);  // the devices catch up at the next charge
    EXPECT_EQ(g_plp_svc_calls, 1u);
    psx_cyc_charge(2);  // left in the batch by the window
    // A result of 0 means the time was kept. The end also flushes the last 2 cycles, giving 100 +
    // 16384 + 1 + 2 = 16487.
    EXPECT_EQ(psx_cycle_uncharged_end(&save), 0);
    EXPECT_EQ(psx_cycle_count, 100u + 0x4000 + 1 + 2);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
}

TEST_F(CycleBrackets, LockstepReplayMovesTimeOnlyInsideACycleReplay) {
    psx_cycle_count = 777;
    // While this is set, the charges, the advance and the flush leave the clock alone unless a
    // cycle replay is open.
    g_ls_replay_active = 1;
    EXPECT_EQ(cost_of([] {
                  psx_cyc_charge(10);
                  psx_cpu_charge(10);
                  psx_advance_cycles(10);
                  psx_cyc_batch_flush();
              }),
              0u);
    EXPECT_EQ(psx_cycle_count, 777u);

    // Puts the replay's own start time on the clock and keeps 777 aside. The charge below shows in
    // psx_cycle_count at once, without batching; the end returns 507 and puts 777 back.
    ASSERT_EQ(psx_cycle_replay_begin(500), 1);
    EXPECT_EQ(psx_cycle_replay_begin(600), 0);
    psx_cyc_charge(7);
    EXPECT_EQ(psx_cycle_count, 507u);
    EXPECT_EQ(psx_cycle_replay_end(), 507u);
    EXPECT_EQ(psx_cycle_count, 777u);
    EXPECT_EQ(g_plp_svc_calls, 0u);

    g_ls_replay_active = 0;
    // Without a lockstep replay the begin is refused, and the unmatched end just returns the
    // current count.
    EXPECT_EQ(psx_cycle_replay_begin(500), 0);
    EXPECT_EQ(psx_cycle_replay_end(), 777u);
}

TEST_F(CycleBrackets, ResyncAfterRestoreResetsTimingUnlessTheStateCarriedIt) {
    for (const s32 carried : {0, 1}) {
        SCOPED_TRACE(carried);
        guest_time::reset_clock();
        psx_cycle_count = 9000;
        // These 3 cycles and the 11 in acc predate the restore. They must be dropped, not
        // committed, so every time below is 9000 and not 9014.
        psx_cyc_charge(3);
        u32 acc = 11;
        g_psx_cyc_local_acc = &acc;
        g_psx_cyc_bb_defer = 2;
        // One mark lies before the clock and one far after it, so a kept value cannot be mistaken
        // for a reset to 9000.
        cpu.muldiv_busy_until = 123;
        cpu.gte_busy_until = 99999;
        std::memset(cpu.load_countdown, 4, sizeof cpu.load_countdown);
        cpu.load_slot = 5;
        cpu.load_prev = 7;
        cpu.load_pending = 9;
        g_boot_state_cpu_timing_restored = carried;

        psx_cycles_resync_after_restore(&cpu);

        EXPECT_EQ(g_psx_cyc_batch, 0u);
        EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
        EXPECT_EQ(acc, 0u);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        EXPECT_EQ(s_devices_synced_cycle, 9000u);
        // A deadline of 0 has always passed, so the next charge that checks it lets the devices
        // run and set a new one.
        EXPECT_EQ(psx_next_service_cycle, 0u);
        // The flag serves one restore only; left set, it would make a later state without timing
        // look as if it carried some.
        EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
        EXPECT_EQ(s_idle_progress_reg, -2);
        EXPECT_EQ(s_idle_last_cycle, 9000u);
        if (carried) {
            EXPECT_EQ(cpu.muldiv_busy_until, 123u);
            EXPECT_EQ(cpu.gte_busy_until, 99999u);
            EXPECT_EQ(cpu.load_countdown[5], 4);
            EXPECT_EQ(cpu.load_slot, 5);
            EXPECT_EQ(cpu.load_prev, 7);
            EXPECT_EQ(cpu.load_pending, 9);
        } else {
            EXPECT_EQ(cpu.muldiv_busy_until, 9000u);
            EXPECT_EQ(cpu.gte_busy_until, 9000u);
            for (u8 c : cpu.load_countdown) EXPECT_EQ(c, 0);
            EXPECT_EQ(cpu.load_slot, 0);
            EXPECT_EQ(cpu.load_prev, PSX_LOAD_NONE);
            EXPECT_EQ(cpu.load_pending, PSX_LOAD_NONE);
        }
    }
    psx_cycles_resync_after_restore(nullptr);  // no context: only the clock is resynced
}

TEST_F(CycleBrackets, RestoredInterlockBytesStayInsideTheCountdowns) {
    // Both values lie outside the 32 countdowns. The flag must be 1 here: otherwise the resync
    // would reset both fields anyway and their range would go untested.
    cpu.load_slot = 200;
    cpu.load_pending = 77;
    g_boot_state_cpu_timing_restored = 1;
    psx_cycles_resync_after_restore(&cpu);
    EXPECT_LT(cpu.load_slot, 32);
    EXPECT_EQ(cpu.load_pending, PSX_LOAD_NONE);
    psx_cyc_step(&cpu, 0);  // indexes the countdowns with both
}

}  // namespace
