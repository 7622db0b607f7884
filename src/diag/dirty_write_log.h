// The dirty-write log: the guest store that last wrote into code (the code guard's hook: a
// kernel-area page made dirty, the game text changed, a page the interpreter ran code from
// written). Two single-record logs with running totals, read by dirty_flow_log and
// dirty_insn_log: the flow (the store's PC, the address it wrote, the call's registers) and the
// instruction (its word and the registers when it stored). Stores made by DMA or by host code
// on the guest's behalf are not guest instructions and are not logged. Emulation thread only.
#pragma once
#include "core/util/types.h"

extern "C" {

struct DirtyWriteFlowRecord {
    u64 seq;  // 1 for the first record
    u32 pc;      // the store instruction
    u32 target;  // the physical address it wrote
    u32 ra, a0, a1, a2, a3, sp;
    u32 frame;  // host frame, low 32 bits
};

struct DirtyWriteInsnRecord {
    u64 seq;
    u32 pc, insn, next_pc;
    u32 target;  // the physical address written
    u32 before_s0, after_s0;  // a store leaves s0 as it was: both hold it
    u32 sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    u32 current_tcb;  // the BIOS's current thread control block (0 before threads exist)
    u32 task_ptr, task_mode, task_submode;  // a task system this runtime does not know: 0
    u32 frame;
    u32 transferred;  // bytes the store wrote (1, 2, 4; 1-4 for SWL/SWR; 0 when not a store)
};

extern DirtyWriteFlowRecord g_dirty_write_flow_log;
extern u64 g_dirty_write_flow_log_seq;
extern DirtyWriteInsnRecord g_dirty_write_insn_log;
extern u64 g_dirty_write_insn_log_seq;

// Registers the code guard's hook (the debug server's start does).
void dirty_write_log_arm(void);
// The hook: logs the store being made to phys by the instruction at the last store PC.
void dirty_write_log_note(u32 phys);
// Bytes a store instruction word writes at address addr (0 for anything else).
u32 dirty_write_store_bytes(u32 insn, u32 addr);
}
