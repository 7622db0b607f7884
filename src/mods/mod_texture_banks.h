// Retained texture banks of the mod runtime, as the OpenGL renderer uses them.
#pragma once
#include "core/util/types.h"

extern "C" {
// 1 only when check-mask is off, a bank is selected, bank batching is on and the semi mode is
// 0, 1 or 3 (unsigned; -1 for opaque).
int mod_texture_bank_batchable(int bank_selected, int mask_check, unsigned semi);
// The bank's 16-bit pixels and size; null for index 0, missing out-pointers or an unresolved bank.
const u16 *mod_texture_bank_pixels(u32 bank, int *width, int *height);
// 1 while a mod netplay profile is active; 1 when its title profile requires texture banks.
int psx_mod_netplay_is_active(void);
int psx_mod_netplay_requires_texture_banks(void);
}
