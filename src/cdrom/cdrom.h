// CD-ROM controller.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the drive on by n guest cycles (device service).
void cdrom_advance(u32 cycles);

// Registers 0x1F801800-0x1F801803 (the bank chosen by the index register); the low 8 bits
// of the value count.
u32 cdrom_read(u32 addr);
void cdrom_write(u32 addr, u32 value);
// Cycles until the next line-2 interrupt that i_mask admits; 0xFFFFFFFF for none.
u32 cdrom_cycles_to_irq(u32 i_mask);
}
