// Routing of the I/O window 0x1F801000-0x1F803FFF to the device models, and the interrupt
// status and mask registers that live beside it.
#pragma once
#include "core/types.h"

extern "C" {
u32 mmio_read32(u32 phys);
u32 mmio_read16(u32 phys);
u32 mmio_read8(u32 phys);
void mmio_write32(u32 phys, u32 value);
void mmio_write16(u32 phys, u32 value);
void mmio_write8(u32 phys, u32 value);

extern u32 i_stat;
extern u32 i_mask;
extern u32 mem_ctrl[16];
extern u32 ram_size_reg;
}
