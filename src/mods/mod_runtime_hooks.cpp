// Until the mod runtime is built no guest function is ever replaced.
#include "mods/mod_runtime_hooks.h"

extern "C" {
s32 g_psx_mod_guest_functions = 0;
int psx_mod_dispatch_guest_function(CPUState *, u32) { return 0; }
}
