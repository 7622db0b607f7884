// The crash-trace rings (unknown dispatch targets and BIOS calls, each with a table of distinct
// keys) and the dispatch trace ring; the fail-fast report is written through diag/fatal.h.
#pragma once
#include "util/types.h"

extern "C" {
struct CrashTraceUnknownRecord {
    u64 seq;
    u32 addr, phys, ra, a0, a1;
    u32 frame;  // low 32 bits of the host frame counter
};
struct CrashTraceBiosCallRecord {
    u64 seq;
    u32 table, index, func, a0, a1, a2, a3, ra;
    u32 current_func;
    u32 frame;
    u8 in_exception;
};
struct CrashTraceUniqueTarget {
    u32 phys;  // 0: empty slot
    u64 count;
};
struct CrashTraceUniqueCall {
    u32 table, index;
    u64 count;  // 0: empty slot
};

// Notes a dispatch target without code (with the host frame) and counts it.
void psx_unknown_dispatch_record(u32 target, u32 phys, u32 ra, u32 a0, u32 a1);
u64 crash_trace_unknown_seq_get(void);
// The record in slot seq AND 0xFFFF (whatever sequence it holds); 0 for a null out.
int crash_trace_unknown_get(CrashTraceUnknownRecord *out, u64 seq);
// The distinct-target table (1,024 slots) and the number of distinct targets counted.
const CrashTraceUniqueTarget *crash_trace_unknown_unique(u32 *distinct);
// Clears the distinct-target table and counts again the targets still in the ring.
void crash_trace_unknown_rebuild(void);
void psx_bioscall_record(u32 table, u32 index, u32 func, u32 a0, u32 a1, u32 a2, u32 a3, u32 ra);
u64 crash_trace_bioscall_seq_get(void);
int crash_trace_bioscall_get(CrashTraceBiosCallRecord *out, u64 seq);
const CrashTraceUniqueCall *crash_trace_bioscall_unique(u32 *distinct);
// The dispatch trace ring and its sequence; nothing is traced in this build.
u32 crash_trace_dispatch_ring_get(u16 index);
u64 crash_trace_dispatch_seq_get(void);
// The code-entry stack-frame profile as one JSON object (nothing samples code entries, so
// its current frame is all ones, every figure 0 and its frame list empty); returns its
// length, 0 when it does not fit. Safe inside a signal handler.
int ce_profile_json(char *buf, int size);
}
