// The one header of generated code: everything a generated BIOS or game unit (and a
// hand-written unit that follows the same contract) may name. It is the only header at the top
// of src/core: generated units include it by this path.
//
// The contract in short. A generated function takes the CPU context and returns nothing.
//  - Entry: g_psx_cyc_bb_defer + 1; a BIOS function sets g_psx_last_fn_entry to its entry
//    address before its resume switch.
//  - Resume switch: a non-zero `pc` is taken and cleared, and execution continues at the label
//    for it; an address that is no continuation point of the function starts it at its entry.
//  - Per instruction: psx_icache_fetch with the run-time address (uncached code before every
//    instruction; cached code at the first instruction of a block and at every address that
//    is a multiple of 16); psx_cyc_step with the instruction's register mask for all but loads,
//    which go through the timed load functions (the translator may apply the steps of several
//    register-only instructions at once when it can work out their exact effect, and run a
//    whole block of register operations, RAM loads and stores with its cycles worked out
//    ahead while the pipeline, the cache lines, the deadline and the switches are in their
//    usual state, leaving for the step-by-step body at the instruction where they are not);
//    stores set
//    g_debug_last_store_pc before psx_store (RAM nothing observes directly, else the context's
//    write callback); the precision shadows of the CPU's seam (g_psx_cpu_hooks: alu, load,
//    store, cop2, muldiv) after ALU results, loads, stores, COP2 transfers and multiply/divide,
//    called only while g_pgxp_active is set (each returns at once otherwise).
//  - Traps: SYSCALL sets `pc` to its own address first and leaves when psx_syscall answers
//    non-zero; ADD/ADDI/SUB overflow sets `pc` to the trapping instruction before
//    psx_arith_overflow; misaligned accesses call psx_unaligned_access and leave.
//  - Block end (after a branch or jump delay slot): psx_cyc_batch_flush, then
//    psx_check_interrupts_at with the address where execution continues.
//  - Calls write ra when the jump executes and again after the delay slot, and leave with `pc`
//    = the target; jumps out of the function leave with `pc` = the target.
//  - Exit: g_psx_cyc_bb_defer - 1 while above 0, and psx_cyc_batch_flush once it is 0 (so only
//    the outermost of nested activations flushes).
//  - Continuation stub: `pc` = its resume address, then a tail call of its function.
#pragma once
#include "core/bios/bios_backend.h"
#include "core/bus/store_fast.h"  // stores: the RAM fast path, else the context's callbacks
#include "core/check/lockstep.h"  // patch-range guards read outside the lockstep log
#include "core/check/precise_slices.h"
#include "core/cpu/cpu_precision_hooks.h"  // the precision shadows and their armed word
#include "core/cpu/cpu_state.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/traps.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/game_text.h"
#include "core/gte/gte_api.h"  // COP2 transfers and commands
#include "core/gte/gte_precision.h"  // SWC2 precision note
#include "core/time/access_timing.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"  // psx_cyc_step, psx_cyc_charge, psx_cyc_batch_flush, psx_icache_fetch, loads
#include "core/time/pipeline.h"
#include "util/types.h"

extern "C" {
// The built-in BIOS unit's dispatcher: psx_dispatch_loop over the unit's own table and layout.
// Its backend's dispatch entries are psx_dispatch_impl(cpu, target, 0) and
// psx_dispatch_impl(cpu, target, return_pc).
void psx_dispatch_impl(CPUState *cpu, u32 target, u32 return_pc);
}
