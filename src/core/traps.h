// Syscalls and CPU traps.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
// A fatal guest condition: writes text and a newline to psx_crash.txt in the working
// directory, then halts the run with the same text. Never returns.
[[noreturn]] void trap_crash(const char *text);

// SYSCALL. The caller has stored the instruction's own address in `pc`. 0: continue after the
// SYSCALL (`pc` is 0); 1: leave the function at once, `pc` or a nested dispatch took over.
int psx_syscall(CPUState *cpu, u32 code);
// BREAK and the overflow trap of ADD/ADDI/SUB: fatal. The overflow reads the faulting
// instruction's address from `pc`.
[[noreturn]] void psx_break(CPUState *cpu, u32 code, u32 pc);
[[noreturn]] void psx_arith_overflow(CPUState *cpu);
// A misaligned load or store; if it returns, the caller abandons the access and leaves.
void psx_unaligned_access(CPUState *cpu, u32 addr, u32 pc);
// A target without native code that the RAM-code dispatcher declined: sets `pc` to where
// execution continues (0 = return to the caller) or does not return.
void psx_unknown_dispatch(CPUState *cpu, u32 target, u32 phys);
}
