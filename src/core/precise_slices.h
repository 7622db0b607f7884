// Precise slices: compiled game blocks run by the interpreter instead when an interrupt is
// due inside them.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
// 1 when slicing is switched on; generated code tests it before every call below.
extern s32 g_psx_precise_slice;
// 0: run the compiled block; 1: the block was run here and `pc` holds where to continue.
int psx_slice_block_impl(CPUState *cpu, u32 block_pc, u32 block_cycles, int force);
// Non-zero while precise mode runs guest code instruction by instruction.
extern s32 g_precise_mode;
}
