// Native BIOS calls and boot skip: the hook the dispatcher asks before its table lookup.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
typedef int (*PSXBiosHleHook)(CPUState *cpu, u32 phys_target);

// Installed only while native calls or boot skip are on; non-zero from it means the call was
// answered and the guest continues at ra.
extern PSXBiosHleHook g_psx_bios_hle_hook;

// Switches native calls and boot skip for the active image.
void psx_bios_hle_configure(int call_hle, int boot_skip);
}
