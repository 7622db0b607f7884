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
void mod_runtime_on_dispatch(u32) {}  // no plan is installed, so nothing is ever applied
}
