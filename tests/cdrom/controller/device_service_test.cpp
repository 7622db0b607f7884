// The controller under the core's device service: a guest that polls with interrupts masked and
// never acknowledges still sees guest time move, and the drive's events land on their cycles.
#include <algorithm>
#include <functional>

#include "controller_fixture.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/core_test_seams.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"

namespace cdtest {
namespace {

using cdrom_detail::cd;

TEST_F(Controller, DeviceServiceAdvancesWhileAnInterruptWaitsForTheGuest) {
    interrupts_init();  // I_MASK 0: nothing reaches the CPU, the guest only polls
    start_read();
    const u64 t = now();
    s_devices_synced_cycle = t;
    psx_devices_lazy_resync();
    set_now(t + 2000000);
    psx_devices_service_to_now();

    EXPECT_EQ(s_devices_synced_cycle, t + 2000000);
    EXPECT_EQ(set_cycle(1), t + 451584);
    std::vector<u64> line2;
    for (const Raise &r : doubles().raises)
        if (r.line == 2) line2.push_back(r.cycle);
    EXPECT_EQ(line2, std::vector<u64>{t + 451584 + 5000});
    // Sectors kept coming at their interval, held back or lost, one per step. (The drive is
    // brought up to the devices' cycle first, as each of its own functions would do.)
    psx_device_catch_up(PSX_LAZY_CDROM);
    EXPECT_EQ(cd.last_sector_lba, static_cast<s32>((2000000 - 451584) / 225792));
    EXPECT_EQ(cd.read_delay, static_cast<s32>(451584 + 7 * 225792 - 2000000));
}

// While an interrupt waits, the service's deadline is the drive's next own event; the guest's
// acknowledge through the bus asks again, so the answer to a command queued meanwhile reaches
// the line on its own cycle.
TEST_F(Controller, AcknowledgeThroughTheBusBringsTheDeadlineBack) {
    interrupts_init();
    start_read();
    const u64 t = now();
    s_devices_synced_cycle = t;
    psx_devices_lazy_resync();
    const u64 raised = t + 451584 + 5000;
    set_now(raised + 100);
    psx_devices_service_to_now();
    ASSERT_EQ(cdrom_irq_waits_for_ack(), 1);
    EXPECT_GT(psx_next_service_cycle, now() + 1000) << "a later event, not the next cycle";

    psx_write_byte(0x1F801800, 0);
    psx_write_byte(0x1F801801, 0x09);  // Pause, queued behind the waiting interrupt
    psx_write_byte(0x1F801800, 1);
    psx_write_byte(0x1F801803, 0x1F);  // the acknowledge: Pause is issued now
    EXPECT_EQ(cdrom_irq_waits_for_ack(), 0);
    EXPECT_EQ(psx_next_service_cycle, now() + cdrom_detail::kPresentDelay);
}

// CD audio sectors are the drive's own events: one long service and the same span served in
// stretches that end elsewhere push every sector on its own cycle, so where a run (or a run
// restored from a snapshot) happens to be serviced does not move the SPU's CD input.
TEST_F(Controller, CdAudioSectorsReachTheSpuOnTheirOwnCycles) {
    constexpr u64 kSector = 451584;
    for (const u64 stretch : {u64{0}, u64{4096}, u64{1650}}) {
        SCOPED_TRACE(stretch);
        SetUp();
        interrupts_init();
        ASSERT_EQ(command_acked(0x03, {0x02}), std::vector<u8>{0x82});  // Play track 2
        const u64 t = now();
        s_devices_synced_cycle = t;
    psx_devices_lazy_resync();
        const u64 end = t + 3 * kSector + 1000;
        while (now() < end) {
            set_now(stretch ? std::min(end, now() + stretch) : end);
            psx_devices_service_to_now();
        }
        EXPECT_EQ(doubles().cd_push_cycles, (std::vector<u64>{t + kSector, t + 2 * kSector, t + 3 * kSector}));
    }
}

// Runs the devices from the current cycle to `end` as the CPU meets the service: at each
// deadline the service set (the next cycle when it is due now).
void serve_until(u64 end) {
    while (psx_cycle_count < end) {
        u64 next = psx_next_service_cycle;
        if (next <= psx_cycle_count) next = psx_cycle_count + 1;
        psx_cycle_count = next < end ? next : end;
        psx_devices_service_to_now();
    }
}

// The service from the current cycle on, its deadline asked afresh.
void start_service() {
    s_devices_synced_cycle = psx_cycle_count;
    psx_devices_lazy_resync();
    psx_devices_recompute_deadline();
}

// A data end that comes while the previous interrupt waits is held back; the guest's
// acknowledge through the bus lets it through. The lazily advanced drive must set it on the
// same cycle as the drive advanced in every stretch, not at the next vertical blank.
TEST_F(Controller, DataEndHeldBehindAnInterruptIsSetAfterTheAcknowledgeAsWhenPolled) {
    constexpr u64 kSector = 451584;
    struct Case {
        const char *name;
        std::function<void()> start;  // leaves the drive heading for a data end behind an interrupt
        u64 run_for;                  // long enough for the data end to be held
    };
    const Case cases[] = {
        // CD audio with reports, played to the end of the last track: each report waits.
        {"cd audio",
         [] {
             command_acked(0x0E, {0x04});
             ASSERT_EQ(command_acked(0x03, {0x03}), std::vector<u8>{0x82});
         },
         101 * kSector},
        // An XA end of file with auto-pause, read while Read's acknowledge still waits.
        {"xa end of file",
         [] {
             command_acked(0x0E, {0xC2});
             command_acked(0x02, {0x00, 0x04, 0x50});
             command(0x06);
         },
         kSector + 8 * 225792},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u64 after_ack[2] = {0, 0};
        for (int polled = 0; polled < 2; ++polled) {
            SetUp();
            interrupts_init();
            psx_devices_set_polled(polled);
            c.start();
            start_service();
            serve_until(psx_cycle_count + c.run_for);
            psx_device_catch_up(PSX_LAZY_CDROM);
            EXPECT_NE(cd.irq_flag, 0);
            EXPECT_TRUE(cd.cdda_data_end_pending == 1 || cd.xa_data_end_pending == 1) << "the data end is held";
            const size_t before = sets_of(4);
            psx_write_byte(0x1F801800u, 1);
            psx_write_byte(0x1F801803u, 0x1F);
            const u64 ack = psx_cycle_count;
            serve_until(ack + 2000000);
            ASSERT_EQ(sets_of(4), before + 1) << (polled ? "polled" : "lazy");
            after_ack[polled] = set_cycle(4, before) - ack;
            psx_devices_set_polled(0);
        }
        EXPECT_EQ(after_ack[0], after_ack[1]) << "lazy against polled";
        EXPECT_LT(after_ack[0], 112896u) << "before the next vertical blank";
    }
}

// A faster drive waits up to one interval for a guest that has not taken the sector; with the
// interrupt masked in the drive's own enable register nothing acknowledges it, so the wait ends
// at its gate. The lazily advanced drive must read its sectors on the same cycles as the drive
// advanced in every stretch.
TEST_F(Controller, FasterDriveWithItsInterruptMaskedReadsOnTheSameCyclesAsWhenPolled) {
    for (const s32 divisor : {2, 4}) {
        SCOPED_TRACE(divisor);
        std::vector<u64> reads[2];
        s32 lba[2] = {0, 0};
        for (int polled = 0; polled < 2; ++polled) {
            SetUp();
            interrupts_init();
            psx_devices_set_polled(polled);
            cdrom_set_speed(divisor);
            write(2, 1, 0x00);  // every drive interrupt masked
            start_read(0x80);
            const u64 t = psx_cycle_count;
            const u64 first = cdrom_timing_total();
            start_service();
            serve_until(t + 3000000);
            psx_device_catch_up(PSX_LAZY_CDROM);
            for (u64 q = first; q < cdrom_timing_total(); ++q) {
                CdromTimingRecord r{};
                if (cdrom_timing_record(q, &r)) reads[polled].push_back(r.actual - t);
            }
            lba[polled] = cd.last_sector_lba;
            psx_devices_set_polled(0);
        }
        EXPECT_GT(reads[1].size(), 4u);
        EXPECT_EQ(reads[0], reads[1]) << "lazy against polled";
        EXPECT_EQ(lba[0], lba[1]);
    }
}

// The warm route's statistics count the cycles the drive waited for the guest: a read of them
// sees the drive brought up to the devices' cycle, not where the service last left it.
TEST_F(Controller, WarmRouteStatisticsCountTheWaitUpToTheDevicesCycle) {
    interrupts_init();
    const s32 lbas[] = {0, 40};
    cdrom_register_warm_route(500, lbas, 2, 64);
    command_acked(0x0E, {0x80});
    command_acked(0x02, {0x00, 0x08, 0x50});  // LBA 500: arms
    command_acked(0x02, {0x00, 0x02, 0x00});  // LBA 0: the route's first entry
    ASSERT_EQ(cdrom_detail::s_warm_route_active, 1);
    command_acked(0x06);
    start_service();
    serve_until(psx_cycle_count + 100000);  // the first sector is never taken: the drive waits
    char shown[512], current[512];
    cdrom_warm_route_stats_json(shown, sizeof shown);
    psx_device_catch_up(PSX_LAZY_CDROM);
    ASSERT_GT(cdrom_detail::s_warm_route_consumer_wait_cycles, 0u);
    cdrom_warm_route_stats_json(current, sizeof current);
    EXPECT_EQ(std::string(shown), std::string(current));
}

}  // namespace
}  // namespace cdtest
