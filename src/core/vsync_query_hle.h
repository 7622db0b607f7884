// Vsync-query acceleration: answers the game's vertical-blank polling function natively.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
// 1 when the call of the polling function at pc was answered natively (`pc` then holds the
// return address); 0 when pc is not the configured function or nothing was done.
int psx_vsync_query_hle_try(CPUState *cpu, u32 pc);
}
