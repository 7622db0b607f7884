// The machine's seam to save states and the determinism self-check, which sit above it. The
// interrupt check's safe points serve save and load requests and self-check steps, the
// dispatcher reports the game's start (the boot-state capture), and the device service and the
// interrupt check ask whether a self-check runs: each goes through one hook of this table, which
// savestate/ arms when it has work for it (a staged request, an armed capture, a self-check
// switched on). Nothing armed costs one test of a null pointer.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Set by a load that carried the CPU timing record; consumed by the cycle resync after the
// restore, which otherwise resets the busy times and the interlock bytes.
extern s32 g_boot_state_cpu_timing_restored;

struct PsxStateHooks {
    // Serves pending save and load requests at a safe point with its resume pc.
    void (*savestate_poll)(CPUState *cpu, u32 pc);
    // A self-check step at a safe point with its resume pc, and whether a self-check runs.
    int (*selfcheck_poll)(CPUState *cpu, u32 pc);
    int (*selfcheck_enabled)(void);
    // The game was marked as started: writes the armed boot-state capture.
    void (*game_started)(CPUState *cpu);
};

// The armed hooks; every member null until savestate/ arms it.
extern PsxStateHooks g_psx_state_hooks;

// Called once when the game is marked as started: the armed boot-state capture, if any.
void boot_state_trigger_capture(CPUState *cpu);
// 1 while a self-check runs (switched on and not cancelled).
int psx_selfcheck_enabled(void);
}

inline void psx_state_savestate_poll(CPUState *cpu, u32 pc) {
    if (g_psx_state_hooks.savestate_poll) g_psx_state_hooks.savestate_poll(cpu, pc);
}
inline int psx_state_selfcheck_poll(CPUState *cpu, u32 pc) {
    return g_psx_state_hooks.selfcheck_poll ? g_psx_state_hooks.selfcheck_poll(cpu, pc) : 0;
}
