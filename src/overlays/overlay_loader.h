// Overlay loader: runs compiled overlay shards in place of interpreted RAM code.
#pragma once
#include "core/types.h"

extern "C" {
// Set while a shard runs: charges the cycles the shard holds before a store becomes visible.
extern void (*g_overlay_flush_pending_cycles)(void);

// Non-zero while a shard is being compared against the interpreter (never, until shards run).
int psx_overlay_shadow_diff_active(void);

// Clean-up before an escape to the exception frame of the given epoch, and before a scheduler
// escape; nothing to clean while no shard runs.
void overlay_loader_shadow_escape_fixup(u64 epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// 1 when a native overlay frame must unwind before a guest thread switch (it raises the bail);
// 0 while no shard runs.
int overlay_loader_shadow_native_thread_switch_bail(void);

// Code watching: code in a watched page was written (or RAM was restored); a guest store went
// into a watched page (the result is of no use to the bus); after a RAM restore the loaded
// shards validate again.
void overlay_loader_note_code_write(void);
int overlay_loader_active_write_check(u32 phys, u32 width);
void overlay_loader_resync_validation_after_restore(void);
}
