// Compiled entry and call/return tracking.
#pragma once
#include "core/types.h"

extern "C" {
// Native call units the interpreter has open on the host stack (0 = none). Scheduler escapes
// abandon those frames and reset it.
extern s32 g_call_unit_depth;
}
