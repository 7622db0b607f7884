// Save-state container.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {
// Set by a load that carried the CPU timing record; consumed by the cycle resync after the
// restore, which otherwise resets the busy times and the interlock bytes.
extern s32 g_boot_state_cpu_timing_restored;
// Serves pending save and load requests at an interrupt check point with the given resume pc.
void savestate_poll(CPUState *cpu, u32 pc);
// Called once when the game is marked as started: writes a boot state to the requested
// capture path, if one was requested.
void boot_state_trigger_capture(CPUState *cpu);
}
