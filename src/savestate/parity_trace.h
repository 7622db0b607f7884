// Parity trace: stamps of who last wrote watched RAM words.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {
void parity_trace_note_write(u32 phys, u32 width, u32 pc);
// Reads a guest word for a parity record.
typedef u32 (*ParityReadFn)(CPUState *cpu, u32 addr);
int parity_trace_is_armed(void);
// Appends a record (kind, a, ra, sp, b) with words sampled through reader; nothing while the
// trace is not armed or the reader is null.
void parity_trace_record(int kind, u32 a, u32 ra, u32 sp, u32 b, ParityReadFn reader, CPUState *cpu);
}
