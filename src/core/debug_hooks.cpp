// The machine's debugging values and the debugger's hook table.
#include "core/debug_hooks.h"

#include "core/dispatch/dispatch.h"

extern "C" {

u64 s_frame_count = 0;
u64 g_host_frames_run = 0;
u32 g_debug_current_func_addr = 0;
CPUState *debug_cpu_ptr = nullptr;
s32 g_ram_read_watch_active = 0;

// Value-initialised to null pointers, so a wrapper called before a debugger attaches does nothing.
PsxDebugHooks g_psx_debug_hooks = {};

// The table is replaced whole: a member left null in the new one disarms a hook that an earlier
// table had set.
void psx_debug_set_hooks(const PsxDebugHooks *hooks) { g_psx_debug_hooks = hooks ? *hooks : PsxDebugHooks{}; }

void psx_debug_trace_dispatch_call(u32 addr) { psx_debug_trace_dispatch(addr); }
void psx_debug_log_probe_call(void) {
    if (g_psx_debug_hooks.log_probe) g_psx_debug_hooks.log_probe();
}
}
