// PGXP shadows of CPU instructions: generated code and the interpreter report every ALU,
// load, store and multiply/divide result so that precise values can follow guest words. They
// reach these through the CPU's seam (core/cpu/cpu_precision_hooks.h, armed by
// widescreen/ws_cpu_hooks.cpp); every hook below returns at once while g_pgxp_active is 0.
#pragma once
#include "core/cpu/cpu_precision_hooks.h"
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

// ALU, shift, LUI, move and MFHI/MFLO: operand 2 is the second value, the immediate or the
// shift amount (LUI passes 0, 0).
void psx_pgxp_alu(CPUState *cpu, u32 insn, u32 result, u32 op1, u32 op2);
void psx_pgxp_load(CPUState *cpu, u32 insn, u32 addr, u32 value);
void psx_pgxp_store(CPUState *cpu, u32 insn, u32 addr, u32 value);
// MFC2, CFC2, MTC2, CTC2, LWC2 and SWC2 (address 0 for the register moves).
void psx_pgxp_cop2(CPUState *cpu, u32 insn, u32 value, u32 addr);
void psx_pgxp_muldiv(CPUState *cpu, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
}
