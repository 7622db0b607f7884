// The mod runtime's counters and hook table as the machine holds them.
#include "core/mod_hooks.h"

extern "C" {

s32 g_psx_mod_guest_functions = 0;
s32 g_psx_mod_function_entry_hooks = 0;
s32 g_psx_mod_instruction_hooks = 0;

PsxModHooks g_psx_mod_hooks = {};

// The table is copied, so later edits to the caller's struct need another call. Null clears every
// member, which the psx_mod_call_ wrappers test for; the three counters above are not touched
// here.
void psx_mod_set_machine_hooks(const PsxModHooks *hooks) { g_psx_mod_hooks = hooks ? *hooks : PsxModHooks{}; }

int psx_mod_hook_dispatch_guest_function(CPUState *cpu, u32 target) {
    return psx_mod_call_dispatch_guest_function(cpu, target);
}
int psx_mod_hook_function_entry(CPUState *cpu, u32 target) { return psx_mod_call_function_entry(cpu, target); }
void psx_mod_hook_instruction(CPUState *cpu, u32 pc, u32 word) { psx_mod_call_instruction(cpu, pc, word); }
}
