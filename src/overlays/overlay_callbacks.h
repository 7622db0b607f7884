// The runtime callback table handed to native code built outside the program (overlay shards
// and BIOS modules), and the loader's own wrappers for its first four slots.
#pragma once
#include "core/bios/bios_module_abi.h"
#include "overlays/overlay_abi.h"
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
using OverlayCallbacks = qm_module_abi::OverlayCallbacks;

// Fills the table (always with the same values) and returns it.
const OverlayCallbacks *overlay_loader_callbacks(void);
// The state a shard reads directly (overlay_abi.h), handed to its optional overlay_init_fast.
const qm_module_abi::OverlayFastPaths *overlay_loader_fast_paths(void);
// The architecture/ABI name used in cache paths and build commands.
const char *overlay_loader_arch_abi(void);
// 1 when a C compiler (gcc, cc or clang) is on PATH; looked up once per run.
int autocompile_toolchain_available(void);

// Guest call from native code, bracketed by the boundary probe and run in execution phase 3.
int overlay_dispatch_call_probed(CPUState *cpu, u32 target, u32 return_pc);
// Interrupt checks of native code at a block end (without and with the resume pc).
void overlay_ci_wrapper(CPUState *cpu);
void overlay_ci_at_wrapper(CPUState *cpu, u32 pc);
// Cycle charge of native code: folds the batch in, services the devices when due.
void overlay_cpu_charge(u32 cycles);
// The six interrupt-check counters: inside a call unit, suppressed, nothing pending, SR
// closed, delivery not needed, entered. Null pointers are skipped.
void overlay_loader_get_ci_skip_diag(u64 *unit, u64 *suppressed, u64 *none, u64 *sr, u64 *delivery, u64 *entered);
// Interrupt suppression of native code: on/off with a rate limit (every n-th check
// proceeds; 0 = none does); both reset the call and suppressed counts.
void overlay_loader_set_irq_suppress(int on, u32 ratelimit);
void overlay_loader_get_irq_suppress(int *on, u32 *ratelimit, u64 *suppressed);
int overlay_loader_call_unit_depth(void);
// Reports an entry pc that a native function does not know.
void psx_native_bad_entry(CPUState *cpu, u32 owner, u32 pc);
}
