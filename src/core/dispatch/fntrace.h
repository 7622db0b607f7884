// Function trace, game start and segment misses.
//
// Every dispatch step first calls fntrace_record: it feeds the mod runtime's plan
// application, text translation and the parity trace, keeps rings of recent calls, notes
// flattened bails and decides when the game has started (control first reaches the game's
// own code). The segment-miss ledger counts dispatches to code addressed through another
// memory segment than the one it was compiled for. Written on the emulation thread only;
// diagnostics read the rings without locks and accept torn entries.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_FNTRACE_ARM_MAX = 32u,
    PSX_FNTRACE_RING_RECORDS = 4194304u,  // 144 MiB, allocated when tracing first records
    PSX_DISP_TAIL_RECORDS = 128u,
    PSX_SPDOM_RECORDS = 512u,
    PSX_SEGMENT_MISS_RING = 4096u,
    PSX_SEGMENT_MISS_UNIQUE = 1024u,
};

// Game start.
// Entry point of the game (physical); 0 = unknown, the game is then never marked as started.
void fntrace_set_game_range(u32 entry);
int fntrace_is_game_started(void);
int fntrace_restore_game_started(int flag);
void fntrace_mark_game_started(CPUState *cpu);
// Marks the game as started at the first dispatch of its entry, or of game text that may run
// natively while a reference image is registered.
void fntrace_maybe_mark_game_started(CPUState *cpu, u32 target);
// 1 while a dispatch may still mark the game as started (not started yet, entry known).
int fntrace_game_start_pending(void);

// The per-dispatch hook: the dispatcher calls it first for every address it dispatches.
void fntrace_record(CPUState *cpu, u32 target);
// Diagnostics of dispatch: when set, fntrace_record calls it with the same arguments right after
// the mods' dispatch hook (so it sees the mod plan's writes) and before its own records, and
// RAM-code dispatch calls it for each control transfer it follows itself without going back to
// the dispatcher. Null (the default) unless the debug server watches dispatches (a PC probe, a
// cycle watch or a dirty break armed).
extern void (*g_dispatch_probe_hook)(CPUState *cpu, u32 target);

// Text translation's look at each dispatch (the guest function's argument registers): the
// content layer sets it while translation applies or captures and clears it when neither does,
// so an ordinary run pays one test for it. May be set from any thread.
typedef void (*PSXDispatchTextHook)(CPUState *cpu, u32 target);
void fntrace_set_text_hook(PSXDispatchTextHook hook);

// Armed tracing: -1 records every dispatch, 0 clears, anything else is added once (at most 32).
void fntrace_arm(int target);
void fntrace_arm_clear(void);
u32 fntrace_arm_count(void);
u32 fntrace_arm_get(u32 i);
// Arms from the environment variable name: tokens separated by blanks, tabs, line ends, ","
// and ";"; "all" (any case) records everything, numbers (C prefixes) go to fntrace_arm.
void fntrace_arm_from_env(const char *name);
void fntrace_clear(void);

// A function-entry trace record: host frame, target, ra, a0-a3, s3, sp.
struct FnTraceRecord {
    u32 frame, target, ra, a0, a1, a2, a3, s3, sp;
};
static_assert(sizeof(FnTraceRecord) == 36);
// Null until tracing first records (and for good when the allocation failed). The record of
// sequence s is entry s AND (PSX_FNTRACE_RING_RECORDS - 1).
extern FnTraceRecord *g_fntrace_ring;
extern u64 g_fntrace_seq;
// PSX_FNTRACE_ALL: -1 until read on the first dispatch, then 0 or 1.
extern s32 g_fntrace_boot_all;

struct PSXDispTailRecord {
    u64 cycle;
    u32 target, ra, sp;
};
struct PSXSpdomRecord {
    u64 seq, cycle;
    u32 prev_sp, new_sp, target, ra, tcb, frame;
};
extern PSXDispTailRecord g_disp_tail[PSX_DISP_TAIL_RECORDS];
extern u64 g_disp_tail_seq;
extern PSXSpdomRecord g_spdom_ring[PSX_SPDOM_RECORDS];
extern u64 g_spdom_seq;

// Segment misses.
struct PSXSegmentMissRecord {
    u64 seq;
    u32 target;  // as dispatched
    u32 home;    // the same code in the segment it was compiled for
    u32 ra, sp, frame;
    u32 kind;  // 1 BIOS, 0 game
};
typedef int (*PSXHasCodeFn)(u32 addr);
// A dispatch to code addressed through another segment than the one it was compiled for
// (kind 1 = BIOS, 0 = game).
void psx_segment_miss_record_kind(u32 target, u32 home, u32 ra, u32 sp, u32 frame, u32 kind);
void psx_segment_miss_record(u32 target, u32 home, u32 ra, u32 sp, u32 frame);
// For a target without code: finds the mirror that has code, records a kind-0 miss and
// returns it (0 when none).
u32 psx_segment_miss_note(u32 target, PSXHasCodeFn has_code, u32 ra, u32 sp, u32 frame);
u32 psx_segment_miss_home(u32 target, PSXHasCodeFn has_code);
u64 psx_segment_miss_total(void);
u32 psx_segment_miss_unique(void);
PSXSegmentMissRecord psx_segment_miss_get(u32 i);
const char *psx_segment_miss_kind_name(u32 kind);
// Up to n distinct targets by count descending, then target ascending; each array optional.
u32 psx_segment_miss_summary(u32 *targets, u32 *homes, u64 *counts, u32 *kinds, u32 n);
void psx_segment_miss_reset(void);

// Host accessors handed to the parity trace.
u32 parity_host_frame(void);
u64 parity_host_cycle(void);
u32 parity_rw_cb(CPUState *cpu, u32 addr);

// The inert interpreter interface (kept so that callers need no conditional code).
void interp_init(void);
int interp_step(void);
int interp_run(void);
int interp_hit_breakpoint(void);
int interp_break_add(u32 addr);
int interp_break_remove(u32 addr);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
u32 interp_trace_count(void);
u32 interp_trace_get(u32 i);

}  // extern "C"
