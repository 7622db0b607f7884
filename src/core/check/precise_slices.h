// Precise slices: compiled game code takes interrupts only at block ends, so one that falls
// due inside a block would be taken late. With slicing on, each compiled block start asks
// here first; when an interrupt is already deliverable, or the next scheduled event falls
// inside the block, the block runs in the interpreter instead, with an interrupt check after
// every instruction, and the compiled block is skipped.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// 1 when slicing is switched on; generated code tests it before every call below.
extern s32 g_psx_precise_slice;
// Non-zero while a slice runs (the interpreter then treats JAL and JALR as plain transfers).
extern s32 g_precise_mode;

// Reads PSX_PRECISE_SLICE ("1..." switches slicing on) and returns its text (null if unset).
const char *psx_precise_slice_init_from_env(void);
// 0: run the compiled block; 1: the block was run here and `pc` holds where to continue (the
// compiled function then returns to the dispatcher). force slices even when the next event
// lies beyond the block.
int psx_slice_block_impl(CPUState *cpu, u32 block_pc, u32 block_cycles, int force);

// Diagnostics (debug server and the run report).
extern u64 g_slice_fired;
extern u64 g_slice_irq_taken;
extern u32 g_slice_entry_deliverable;
extern u32 g_slice_last_block;
extern u32 g_slice_last_first_pc;
extern u32 g_slice_last_first_insn;
extern u32 g_slice_last_committed;
extern u32 g_slice_last_istat;
extern u32 g_slice_last_imask;
extern u32 g_slice_last_sr;
// The last exit. Reasons: 1 reached code that must be dispatched (a handler, dirty code,
// another function's entry, anything outside the game text), 2 unsupported instruction,
// 3 bail, 4 the 200,000-instruction cap.
extern u32 g_slice_exit_pc;
extern u32 g_slice_exit_reason;
extern u32 g_slice_exit_iter;
extern u32 g_slice_exit_dispatchable;
extern u32 g_slice_exit_dirty;
extern u32 g_slice_exit_in_text;
extern u32 g_slice_exit_want;
}
