// Parity trace: guest control-flow events (dispatches, thread yields) with the current guest
// thread, two words of one watched thread control block and up to six watched guest words
// with their last writers, in a lock-free ring, for comparing two runs event by event.
// The rings are allocated on first arming; an unarmed run costs one flag test per hook.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

struct ParityRecord {
    u64 seq;
    u32 frame;
    u32 kind;  // 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save, 5 restore, 6 trigger
    u64 cycle;
    u32 cur_tcb;
    u32 v1, v2, v3;
    u32 tcb_w0, tcb_w1;
    u32 pc;
    u32 watch_val[6];
    u32 wpc[6];
    u64 wcycle[6];
    u32 wframe[6];
    u32 wtcb[6];
};

inline constexpr u32 kParityRingRecords = 131072;

extern "C" {
void parity_trace_note_write(u32 phys, u32 width, u32 pc);
// Reads a guest word for a parity record.
typedef u32 (*ParityReadFn)(CPUState *cpu, u32 addr);
int parity_trace_is_armed(void);
// Appends a record (kind, a, ra, sp, b) with words sampled through reader; nothing while the
// trace is not armed or the reader is null.
void parity_trace_record(int kind, u32 a, u32 ra, u32 sp, u32 b, ParityReadFn reader, CPUState *cpu);

// Watched TCB (0: every thread), trigger PC (0: none), offsets of the two TCB words, watched
// addresses (count clamped to 0..6). Clears the writer data and the read sequence.
void parity_trace_config(u32 tcb, u32 trigger, u32 span, u32 flags, const u32 *watches, int count);
void parity_trace_arm(int on);
// Zeroes both rings, both sequences, the frozen flag, the writer data and the last TCB.
void parity_trace_reset(void);
int parity_trace_is_frozen(void);
u64 parity_trace_total(void);
u64 parity_trace_reads_total(void);
// Records a read of a watched word into the read ring.
void parity_trace_note_read(u32 addr, u32 pc, u32 value);
// Copy the newest min(count, recorded, ring size) records, oldest first; return how many.
u32 parity_trace_get(ParityRecord *out, u32 count);
u32 parity_trace_reads_get(ParityRecord *out, u32 count);
const char *parity_kind_str(int kind);
}
