// Overlay loader: runs compiled overlay shards in place of interpreted RAM code.
#pragma once
#include "core/types.h"

extern "C" {
// Set while a shard runs: charges the cycles the shard holds before a store becomes visible.
extern void (*g_overlay_flush_pending_cycles)(void);

// Non-zero while a shard is being compared against the interpreter (never, until shards run).
int psx_overlay_shadow_diff_active(void);
}
