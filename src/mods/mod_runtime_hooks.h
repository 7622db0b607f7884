// The mod runtime's hooks on the dispatch path.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/mod_hooks.h"
#include "util/types.h"

extern "C" {
// Runs a replacement for target when one is active: sets `pc` = ra and returns 1; else 0
// with nothing changed.
int psx_mod_dispatch_guest_function(CPUState *cpu, u32 target);

// The function-entry hook context (core/mod_hooks.h): saved and put back around exception
// delivery, cleared by scheduler escapes. Saving answers the context's finished flag.
u8 mod_runtime_function_entry_context_save(PSXModEntryContext *out);
void mod_runtime_function_entry_context_restore(const PSXModEntryContext *in);
// Runs the function-entry hooks for target: non-zero when a hook took the function over
// (`pc` then holds where execution continues), else 0.
int psx_mod_function_entry(CPUState *cpu, u32 target);
// Runs the instruction hooks for pc before the instruction executes.
void psx_mod_instruction(CPUState *cpu, u32 pc, u32 word);
// 1 while a function-entry hook runs.
int psx_mod_function_entry_active(void);
// Called first on every dispatch step (by the function trace); applies the mod plan's
// main-executable writes at the first dispatch of the game's entry.
void mod_runtime_on_dispatch(u32 target);
// 0 outside a host-output scope (mod code drawing or mixing for the host, which must not
// change guest state); inside one a non-zero flag of the mod runtime.
int psx_mod_host_output_scope(void);
// Arms the machine's mod seams (core's dispatch and entry hooks, the GPU's vblank and texture
// packets, the CD-ROM's disc layer, the GL renderer's texture banks) with the mod runtime's calls. The runtime arms them itself
// as it initialises, activates plugins, enables the disc layer or registers a game hook.
void mod_runtime_arm_machine_hooks(void);
}
