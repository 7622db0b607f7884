// Root counters.
#pragma once
#include "core/types.h"

extern "C" {
// Moves the three counters on by n guest cycles (device service).
void timers_advance(u32 cycles);
}
