// The mod runtime's hooks on the dispatch path.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
// Active guest-function replacements; the dispatcher asks only while it is not 0.
extern s32 g_psx_mod_guest_functions;
// Runs a replacement for target when one is active: sets `pc` = ra and returns 1; else 0
// with nothing changed.
int psx_mod_dispatch_guest_function(CPUState *cpu, u32 target);
}
