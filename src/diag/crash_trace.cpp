// Inert until run reports are built: nothing is written, recorded or traced.
#include "diag/crash_trace.h"

extern "C" {
void psx_crash_trace_dump(const char *, const void *) {}
void psx_unknown_dispatch_record(u32, u32, u32, u32, u32) {}
u32 crash_trace_dispatch_ring_get(u16) { return 0; }
u64 crash_trace_dispatch_seq_get(void) { return 0; }
}
