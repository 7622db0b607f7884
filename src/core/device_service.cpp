// Until the device service is built every device is idle: a service only keeps the books
// (counting, synced cycle) and moves the deadline to the idle distance. Frozen guest time is
// handed to the cycle unit's frozen step.
#include "core/device_service.h"

#include "core/cycles.h"
#include "core/cycles_inline.h"

namespace {
constexpr u32 kIdleDeadline = 0x4000u;
}

extern "C" {
u64 s_next_cycle_sample = 0;
u64 s_next_watchdog = 0;
u64 s_next_pc_sample = 0;
s32 g_plp_cycle_diag = 0;
u64 g_plp_svc_calls = 0;
u32 s_idle_pc = 0;
s32 s_idle_have_snap = 0;
s32 s_idle_progress_reg = -2;
u32 s_idle_streak = 0;
u64 s_idle_last_cycle = 0;

u32 psx_devices_recompute_deadline(void) {
    psx_next_service_cycle = psx_cycle_count + kIdleDeadline;
    return kIdleDeadline;
}

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        psx_cycles_frozen_service_step();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    s_devices_synced_cycle = psx_cycle_count;
    psx_devices_recompute_deadline();
    psx_in_device_service = 0;
}

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        psx_cycles_frozen_service_step();
    } else if (s_devices_synced_cycle == psx_cycle_count) {
        psx_devices_recompute_deadline();
    } else {
        psx_devices_service_to_now();
    }
}
}
