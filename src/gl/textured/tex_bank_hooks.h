// The texture banks mods define, as the textured GL path draws them: the mod runtime arms the
// table (mod_runtime_arm_machine_hooks); unarmed, no bank resolves, so none is ever selected.
#pragma once
#include "util/types.h"

extern "C" {

struct GlTextureBankHooks {
    // 1 only when check-mask is off, a bank is selected, bank batching is on and the semi mode
    // is 0, 1 or 3 (unsigned; -1 for opaque).
    int (*batchable)(int bank_selected, int mask_check, unsigned semi);
    // The bank's 16-bit pixels and size; null for index 0 or an unresolved bank.
    const u16 *(*pixels)(u32 bank, int *width, int *height);
    // 1 while a netplay profile is active that requires texture banks.
    int (*netplay_requires_banks)(void);
};

extern GlTextureBankHooks g_gl_texture_bank_hooks;
// Copies the table in (null disarms it).
void gl_set_texture_bank_hooks(const GlTextureBankHooks *hooks);

}  // extern "C"
