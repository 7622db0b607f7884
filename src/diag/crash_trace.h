// Run report on a fatal trap, the unknown-dispatch record and the dispatch trace ring.
#pragma once
#include "core/util/types.h"

extern "C" {
// Writes the run report psx_last_run_report.json; platform_context is the faulting thread's
// context for native faults, null from guest traps.
void psx_crash_trace_dump(const char *reason, const void *platform_context);
// Notes a dispatch target without code (with the host frame) and counts it.
void psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1);
// The dispatch trace ring and its sequence; nothing is traced in this build.
u32 crash_trace_dispatch_ring_get(u16 index);
u64 crash_trace_dispatch_seq_get(void);
}
