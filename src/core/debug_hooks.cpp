// The machine's debugging values, the debugger's hook table and the readers the diagnostics
// rings stamp their records with.
#include "core/debug_hooks.h"

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "diag/trace/trace_machine.h"

// The native overlay function in progress, as the event ring has always read it.
extern "C" u32 overlay_loader_get_inprogress(void);

extern "C" {

u64 s_frame_count = 0;
u32 g_debug_current_func_addr = 0;
CPUState *debug_cpu_ptr = nullptr;
s32 g_ram_read_watch_active = 0;

PsxDebugHooks g_psx_debug_hooks = {};

void psx_debug_set_hooks(const PsxDebugHooks *hooks) { g_psx_debug_hooks = hooks ? *hooks : PsxDebugHooks{}; }

void psx_debug_trace_dispatch_call(u32 addr) { psx_debug_trace_dispatch(addr); }
void psx_debug_log_probe_call(void) {
    if (g_psx_debug_hooks.log_probe) g_psx_debug_hooks.log_probe();
}
}

namespace {

const DiagTraceMachine kTraceMachine = {
    [] { return psx_get_cycle_count(); },
    [] { return psx_cycle_count; },
    [] { return s_frame_count; },
    [] { return g_debug_current_func_addr; },
    [] { return g_debug_last_store_pc; },
    [] { return overlay_loader_get_inprogress(); },
    [] { return dirty_ram_interp_is_active(); },
    [] { return i_stat; },
    [] { return i_mask; },
    [] { return psx_get_in_exception(); },
    [](int armed) { psx_store_observer_set(PSX_STORE_OBSERVER_CARD_DATA, armed); },
};

// The rings sit below the machine and read it through these readers. They are armed as this
// file's globals are set up, before main: every program and test that links the machine links
// this file (the bus and the dispatcher use its values), so its rings are stamped without any
// start-up call.
[[maybe_unused]] const bool s_trace_machine_armed = (diag_trace_set_machine(&kTraceMachine), true);

}  // namespace
