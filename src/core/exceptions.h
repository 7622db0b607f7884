// Exception delivery into guest code.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
int psx_get_in_exception(void);

// Interrupt check points: the check itself, and the check with the guest address where
// execution continues (every block end of generated code).
void psx_check_interrupts(CPUState *cpu);
void psx_check_interrupts_at(CPUState *cpu, u32 resume_pc);
// RFE seen by guest code; the dispatchers' check that leaves a finished handler by its escape.
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState *cpu);
// After the BIOS routine that restores a saved register context has set `pc`.
void psx_restore_state_escape(void);

// Service-path checks outside exceptions since the last vertical blank (which clears it).
extern u32 dispatch_count;
// Start-up reset of the delivery state (nesting, counters, latches).
void psx_exception_delivery_reset(void);
}
