// Parity trace: stamps of who last wrote watched RAM words.
#pragma once
#include "core/types.h"

extern "C" {
void parity_trace_note_write(u32 phys, u32 width, u32 pc);
}
