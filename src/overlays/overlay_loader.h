// Overlay loader: runs compiled overlay shards in place of interpreted RAM code.
#pragma once
#include "core/types.h"

extern "C" {
// Set while a shard runs: charges the cycles the shard holds before a store becomes visible.
extern void (*g_overlay_flush_pending_cycles)(void);
}
