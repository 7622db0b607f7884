// SPU: sound registers, voices and sound RAM.
#pragma once
#include "core/types.h"

extern "C" {
// One 16-bit register at a physical address in 0x1F801C00-0x1F801FFF (zero-extended on
// read; only the low 16 bits of a written value count).
u32 spu_read(u32 addr);
void spu_write(u32 addr, u32 value);
// SPUCNT without catching the mixer up (bit 6 is the SPU interrupt enable).
u32 spu_ctrl_read(void);
}
