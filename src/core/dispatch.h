// Dispatch from guest addresses into generated code, and the diagnostics words it keeps.
#pragma once
#include "core/types.h"

extern "C" {
extern u32 g_debug_last_store_pc;  // PC of the most recent guest store
}
