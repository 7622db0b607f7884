// Mod counters: a small table of named event counts that the mod runtime, the resident packs
// and plugin code bump for diagnostics, each stamped with the mod vblank count of its last
// change. Nothing acts on a value; the table is never reset. Emulation thread only.
#pragma once
#include "util/types.h"

extern "C" {

inline constexpr int k_mod_counter_slots = 128;

// Vblank ticks seen by the mod runtime (advanced by its per-vblank tick).
extern u64 g_mod_vblanks;

// Adds delta to the counter called name (a string that must outlive the process; the table
// keeps the pointer). Null or empty names are ignored; once all slots are in use, deltas for
// new names go to the overflow sum.
void psx_mod_counter_add(const char *name, u32 delta);
// Copies the first min(used, capacity) counters in order of first use and the overflow sum
// (each output optional); returns the number of counters in use.
int psx_mod_counters_snapshot(const char **names, u64 *values, u64 *last_vblanks, int capacity, u64 *overflow);

}  // extern "C"
