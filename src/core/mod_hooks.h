// The mod runtime's seam into the machine. The machine owns the counters that say whether any
// mod hook is registered and the table of calls it makes towards the mod runtime; the mod
// runtime fills the table as it initialises (mod_runtime_arm_machine_hooks). Unarmed, every
// call below answers "nothing": no replacement, no hook active, an all-zero entry context.
// The dispatch and interpreter paths test a counter first, so an unmodded run pays one test
// of a zero counter per site.
#pragma once
#include "util/types.h"

struct CPUState;

extern "C" {
// Active guest-function replacements; the dispatcher asks only while it is not 0.
extern s32 g_psx_mod_guest_functions;
// Registered function-entry and instruction hooks (0 = none; callers skip the calls).
extern s32 g_psx_mod_function_entry_hooks;
extern s32 g_psx_mod_instruction_hooks;

// The function-entry hook context (depth and current hook state), saved and put back around
// exception delivery and cleared by scheduler escapes; all zero = no hook active.
struct PSXModEntryContext {
    u8 bytes[32];
};

struct PsxModHooks {
    // Runs a replacement for target when one is active: sets `pc` = ra and returns 1; else 0.
    int (*dispatch_guest_function)(CPUState *cpu, u32 target);
    // Runs the function-entry hooks for target: non-zero when a hook took the function over.
    int (*function_entry)(CPUState *cpu, u32 target);
    // Runs the instruction hooks for pc before the instruction executes.
    void (*instruction)(CPUState *cpu, u32 pc, u32 word);
    // 1 while a function-entry hook runs.
    int (*function_entry_active)(void);
    // Copies the hook context out; the answer is its finished flag.
    u8 (*entry_context_save)(PSXModEntryContext *out);
    void (*entry_context_restore)(const PSXModEntryContext *in);
    // First on every dispatch step (by the function trace).
    void (*on_dispatch)(u32 target);
    // 0 outside a host-output scope, else the scope's non-zero flag.
    int (*host_output_scope)(void);
};

// The armed hooks; every member null until the mod runtime arms them.
extern PsxModHooks g_psx_mod_hooks;
// Copies the table in (null disarms every hook).
void psx_mod_set_machine_hooks(const PsxModHooks *hooks);

// Out-of-line forms: the generated code's callback tables (BIOS modules, overlay shards) hold
// them, and the dispatcher and the interpreter call them behind their counter test, which keeps
// the table's load and test out of their hot code.
int psx_mod_hook_dispatch_guest_function(CPUState *cpu, u32 target);
int psx_mod_hook_function_entry(CPUState *cpu, u32 target);
void psx_mod_hook_instruction(CPUState *cpu, u32 pc, u32 word);
}

inline int psx_mod_call_dispatch_guest_function(CPUState *cpu, u32 target) {
    return g_psx_mod_hooks.dispatch_guest_function ? g_psx_mod_hooks.dispatch_guest_function(cpu, target) : 0;
}
inline int psx_mod_call_function_entry(CPUState *cpu, u32 target) {
    return g_psx_mod_hooks.function_entry ? g_psx_mod_hooks.function_entry(cpu, target) : 0;
}
inline void psx_mod_call_instruction(CPUState *cpu, u32 pc, u32 word) {
    if (g_psx_mod_hooks.instruction) g_psx_mod_hooks.instruction(cpu, pc, word);
}
inline int psx_mod_call_function_entry_active() {
    return g_psx_mod_hooks.function_entry_active ? g_psx_mod_hooks.function_entry_active() : 0;
}
inline u8 psx_mod_call_entry_context_save(PSXModEntryContext *out) {
    if (g_psx_mod_hooks.entry_context_save) return g_psx_mod_hooks.entry_context_save(out);
    *out = PSXModEntryContext{};
    return 0;
}
inline void psx_mod_call_entry_context_restore(const PSXModEntryContext *in) {
    if (g_psx_mod_hooks.entry_context_restore) g_psx_mod_hooks.entry_context_restore(in);
}
inline void psx_mod_call_on_dispatch(u32 target) {
    if (g_psx_mod_hooks.on_dispatch) g_psx_mod_hooks.on_dispatch(target);
}
inline int psx_mod_call_host_output_scope() {
    return g_psx_mod_hooks.host_output_scope ? g_psx_mod_hooks.host_output_scope() : 0;
}
