// Until the mod runtime is built no guest function is ever replaced.
#include "mods/mod_runtime_hooks.h"

extern "C" {
s32 g_psx_mod_guest_functions = 0;
int psx_mod_dispatch_guest_function(CPUState *, u32) { return 0; }
void mod_runtime_function_entry_context_save(PSXModEntryContext *out) {
    if (out) *out = PSXModEntryContext{};
}
void mod_runtime_function_entry_context_restore(const PSXModEntryContext *) {}
int psx_mod_function_entry_active(void) { return 0; }
s32 g_psx_mod_function_entry_hooks = 0;
s32 g_psx_mod_instruction_hooks = 0;
int psx_mod_function_entry(CPUState *, u32) { return 0; }  // no hook is registered
void psx_mod_instruction(CPUState *, u32, u32) {}
int psx_mod_host_output_scope(void) { return 0; }  // no mod runs, so never inside a scope
}
