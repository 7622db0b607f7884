// Retained texture banks of the mod runtime, as the OpenGL renderer uses them.
#pragma once
#include "util/types.h"

extern "C" {
// Defines a bank once (1-1024 x 1-512 pixels, low 16 bits of bank not 0); defining it again
// succeeds only with the same size and bytes. All banks share a budget of 256 MiB.
int psx_mod_define_texture_bank(u32 bank, u32 width, u32 height, const void *pixels);
// The callable that may define a missing bank on lookup (null clears it).
void psx_mod_set_texture_bank_resolver(void (*resolver)(u64 bank, s32 *width, s32 *height));
void psx_mod_set_texture_bank_batching(int enabled);
// 1 only when check-mask is off, a bank is selected, bank batching is on and the semi mode is
// 0, 1 or 3 (unsigned; -1 for opaque).
int mod_texture_bank_batchable(int bank_selected, int mask_check, unsigned semi);
// The bank's 16-bit pixels and size; null for index 0, missing out-pointers or an unresolved bank.
const u16 *mod_texture_bank_pixels(u32 bank, int *width, int *height);
// 1 while a mod netplay profile is active; 1 when its title profile requires texture banks.
int psx_mod_netplay_is_active(void);
int psx_mod_netplay_requires_texture_banks(void);
}
