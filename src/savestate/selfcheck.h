// Determinism self-check.
#pragma once
#include "core/cpu/cpu_state.h"

extern "C" {
int psx_selfcheck_enabled(void);
void psx_selfcheck_init(CPUState *cpu, u32 bios_checksum, u32 game_entry_pc);
// A self-check step at an interrupt check point with the given resume pc.
int psx_selfcheck_poll(CPUState *cpu, u32 pc);
// 1 while the self-check re-runs recorded frames (never in this build).
int psx_selfcheck_resim_active(void);
}
