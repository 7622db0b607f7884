// Device service: bringing the devices up to the current guest cycle at deadlines and
// before I/O accesses, and the idle-skip tracker.
#pragma once
#include "core/types.h"

extern "C" {
// Advances every device to psx_cycle_count and recomputes the deadline.
void psx_devices_service_to_now(void);
// Called before every I/O register access: flushes the batch and services when behind.
void psx_devices_mmio_sync(void);
// Sets psx_next_service_cycle to the nearest device event and returns the distance.
u32 psx_devices_recompute_deadline(void);

// Service marks: next cycle-sample, starvation-watchdog and PC-sample cycles (0 = unset).
extern u64 s_next_cycle_sample;
extern u64 s_next_watchdog;
extern u64 s_next_pc_sample;

// While g_plp_cycle_diag is set, every service counts itself in g_plp_svc_calls.
extern s32 g_plp_cycle_diag;
extern u64 g_plp_svc_calls;

// Idle-skip tracker, reset after a save-state restore.
extern u32 s_idle_pc;          // tracked check-point PC, 0 = none
extern s32 s_idle_have_snap;   // a register snapshot is held
extern s32 s_idle_progress_reg;  // -2 no pattern, -1 no register changes, else the register
extern u32 s_idle_streak;
extern u64 s_idle_last_cycle;
}
