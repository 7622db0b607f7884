// Kernel bless: whether the kernel code the BIOS copied into RAM still matches the ROM.
#pragma once

extern "C" {
void psx_kernel_bless_reset_for_boot(void);
}
