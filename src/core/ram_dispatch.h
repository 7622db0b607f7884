// RAM code dispatch: the interpreter's executor for code that is not compiled in.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
// Execution phase: 0 outside interpreted code, 1 interpreting, 3 native code entered from
// the interpreter, 4 while the GPU processes a GP0 word.
extern s32 g_exec_phase;
// Drops the interpreter's pending delayed load (after a save-state load).
void dirty_ram_ld_delay_discard(void);
// Re-bases the interrupt-pump bookkeeping on the restored instruction count.
void dirty_ram_irq_ambient_resync_after_restore(void);
// Runs target from RAM code (compiled game text, shards, mod hooks or the interpreter) until
// stop_pc (the native caller's return address, 0 = none). 0: declined, nothing ran. 1: ran;
// `pc` holds where execution continues (0 = returned to the native caller).
int dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop_pc);
}
