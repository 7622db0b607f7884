// The controller under the core's device service: a guest that polls with interrupts masked and
// never acknowledges still sees guest time move, and the drive's events land on their cycles.
#include <algorithm>

#include "controller_fixture.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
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

}  // namespace
}  // namespace cdtest
