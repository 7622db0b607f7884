// Save-state container.
#pragma once
#include "core/types.h"

extern "C" {
// Set by a load that carried the CPU timing record; consumed by the cycle resync after the
// restore, which otherwise resets the busy times and the interlock bytes.
extern s32 g_boot_state_cpu_timing_restored;
}
