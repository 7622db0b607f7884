// The MIPS R3000A interpreter: one instruction whose word the caller has fetched, against the
// CPU context and the guest bus, with the console's timing, branch delay slots, the load delay
// of BIOS and kernel code, address errors, COP0 and COP2, and the widescreen and precision
// hooks at configured guest code sites.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Executes the instruction word at pc. Stores pc + 4 in *next first. 0: completed
// sequentially, continue at *next (a completed native call also gives 0 with *next = its
// return address). 1: control transfer; `pc` holds where to continue (0 = nothing to resume).
int exec_one_fetched(CPUState *cpu, u32 pc, u32 word, u32 *next);
// Executes the delay slot at addr of the jump at addr - 4, as the interpreter runs every slot:
// a branch or jump there is recorded ("control-transfer in delay slot") and not executed, and
// an address error there is raised for the jump (EPC the jump, branch-delay bit set).
void exec_delay_slot(CPUState *cpu, u32 addr);

// The fixed texts of the unsupported-instruction record.
extern const char *const PSX_INTERP_REASON_PRIMARY;
extern const char *const PSX_INTERP_REASON_REGIMM;
extern const char *const PSX_INTERP_REASON_COP0;
extern const char *const PSX_INTERP_REASON_COP2;
extern const char *const PSX_INTERP_REASON_DELAY_SLOT;

// Register roles per primary opcode and per SPECIAL function: bit 0 reads rs, bit 1 rt,
// bit 2 rd, bit 3 writes r31.
extern const u8 PSX_INTERP_ROLES_PRIMARY[64];
extern const u8 PSX_INTERP_ROLES_SPECIAL[64];
}
