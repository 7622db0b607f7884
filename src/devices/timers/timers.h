// Root counters: three 16-bit counters at 0x1F801100 + 16 * n (value, mode, target) that
// count guest cycles or a slower clock and raise lines 4-6 on their target or wrap.
#pragma once
#include "util/types.h"

extern "C" {
// Start-up: every counter, remainder and interrupt count 0.
void timers_init(void);

// Moves the three counters on by n guest cycles (device service).
void timers_advance(u32 cycles);

// Register window 0x1F801100-0x1F80112F (physical addresses). Reading a mode clears its
// bits 11 and 12 afterwards; writing a mode restarts the counter.
u32 timers_read(u32 addr);
void timers_write(u32 addr, u32 value);
// Cycles until the next counter event whose line i_mask admits; 0xFFFFFFFF for none. The device
// service's query: answered from wherever the counters were last advanced, so a reader outside
// the service asks through psx_device_cycles_to_irq (core/time/device_service.h).
u32 timers_cycles_to_irq(u32 i_mask);

// The 48 bytes of counter state for save states, checkpoints and digests. Setting takes
// each toggle word as 0 or 1.
void timers_get_snapshot(u16 values[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 remainders[3]);
void timers_set_snapshot(const u16 values[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                         const u32 remainders[3]);

// Read without locks by the freeze watchdog; any pointer may be null; n above 2 does nothing.
// Changes nothing: the value and the mode's reached-target and reached-wrap flags are what the
// counter would show once brought up to the devices' cycle; the rest of the mode, the target and
// the interrupt count are as the counter stands.
void timers_get_debug(u32 n, u16 *value, u16 *target, u32 *mode, u64 *irqs);

// A frame-based advance kept beside timers_advance; nothing calls it.
void timers_tick(u32 cycles);
}
