// The statistics of the dynamic-resolution steps: written by the thread that owns the
// context, copied by the host frame on another thread, both under a byte spin lock.
#pragma once
#include "util/types.h"
#include "gl/dynres/dynres_api.h"

// Takes the lock and answers the block; dyn_stats_end releases it.
DynresStepStats &dyn_stats_begin(void);
void dyn_stats_end(void);
// Adds one to a counter of the block under the lock.
void dyn_stats_count(u64 DynresStepStats::*counter);
