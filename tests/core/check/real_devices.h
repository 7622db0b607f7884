// The real root counters and CD-ROM drive (with the DMA, the SIO and the video clock) brought up
// as start-up brings them, with the device service keeping its own deadlines: the service
// advances the counters and the drive lazily, only when touched or due. The devices are armed
// through the bus, as guest code arms them.
#pragma once
#include "cdrom/cdrom.h"
#include "check_doubles.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "devices/dma/dma.h"
#include "devices/sio/sio.h"
#include "devices/timers/timers.h"

namespace check_test {

constexpr u32 kLineCd = 1u << 2, kLineCounter2 = 1u << 6;

inline void init_real_devices() {
    check_doubles::reset();
    interrupts_init();
    timers_init();
    dma_init();
    sio_init();
    cdrom_init(nullptr);
    psx_cycles_reset_for_boot();
    psx_devices_recompute_deadline();
    i_stat = 0;
    i_mask = 0;
}

// Root counter 2 on the system clock / 8, its target interrupt `ticks` ticks away; returns the
// cycle of that interrupt.
inline u64 arm_counter2(u32 ticks) {
    psx_write_half(0x1F801128u, ticks);
    psx_write_half(0x1F801124u, 0x0210u);  // interrupt at the target, system clock / 8
    return s_devices_synced_cycle + 8ull * ticks;
}

// A Getstat: its answer comes on line 2. Returns the cycle of the drive's next event (the
// drive has just been brought up to date by the access, and keeps its waits as clock cycles).
inline u64 send_getstat() {
    psx_write_byte(0x1F801800u, 0);
    psx_write_byte(0x1F801801u, 0x01);
    return psx_cycle_count + cdrom_cycles_to_irq(kLineCd);
}

}  // namespace check_test
