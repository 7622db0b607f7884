// The mod runtime's hooks on the dispatch path.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {
// Active guest-function replacements; the dispatcher asks only while it is not 0.
extern s32 g_psx_mod_guest_functions;
// Runs a replacement for target when one is active: sets `pc` = ra and returns 1; else 0
// with nothing changed.
int psx_mod_dispatch_guest_function(CPUState *cpu, u32 target);

// The function-entry hook context (depth and current hook state), saved and put back around
// exception delivery and cleared by scheduler escapes; all zero = no hook active.
struct PSXModEntryContext {
    u8 bytes[32];
};
void mod_runtime_function_entry_context_save(PSXModEntryContext *out);
void mod_runtime_function_entry_context_restore(const PSXModEntryContext *in);
// Registered function-entry and instruction hooks (0 = none; callers skip the calls).
extern s32 g_psx_mod_function_entry_hooks;
extern s32 g_psx_mod_instruction_hooks;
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
}
