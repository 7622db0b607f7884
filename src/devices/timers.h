// Root counters.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the three counters on by n guest cycles (device service).
void timers_advance(u32 cycles);

// Register window 0x1F801100-0x1F80112F (physical addresses).
u32 timers_read(u32 addr);
void timers_write(u32 addr, u32 value);
// Cycles until the next counter event whose line i_mask admits; 0xFFFFFFFF for none.
u32 timers_cycles_to_irq(u32 i_mask);
}
