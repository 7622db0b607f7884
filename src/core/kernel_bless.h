// Kernel bless: whether the kernel code the BIOS copied into RAM still matches the ROM.
#pragma once

#include "core/types.h"

extern "C" {
void psx_kernel_bless_reset_for_boot(void);
// 1 when native code for the kernel function entered at physical RAM address phys may run.
int psx_kernel_bless_dispatchable(u32 phys);
}
