// Cross-probe and dispatch log: diagnostics of the boundary between interpreted and native
// guest code. Calls that overlay shards make back into the dispatcher are noted for watched
// targets (per-frame crossings, mixed nesting depth, host stack in use) into two rings, and an
// armed threshold halts the run at the onset of runaway nesting. The dispatch log formats the
// three dispatch site counters, and the instruction log keeps the last instruction logged.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/dispatch/ram_dispatch.h"
#include "util/types.h"

extern "C" {
// 1 while the instruction log is frozen (it then records nothing). Set by a dispatch to the
// lowest physical addresses and by the fingerprint freeze. The mixed nesting depth and the
// site counters that the reports read belong to RAM code dispatch.
extern s32 g_insn_log_frozen;

// Thresholds (0 = off): crossings per frame, host stack KiB, first frame allowed to trip.
extern s32 g_xprobe_frame_trip;
extern s32 g_xprobe_stk_kb;
extern s32 g_xprobe_warmup;

struct XprobeSummary {
    u32 frame;
    u32 crossings;
    u32 a954;
    u32 depth_max;
    u32 stk_max_kb;
    u64 cycles;
};
struct XprobeDetail {
    u32 frame;
    u64 cycle;
    u32 src;
    u32 tgt;
    u32 ds;  // a0 before the call, v0 after it
    u32 sp;
    u32 ra;
    u32 stk_kb;
    u32 istat;
    u32 imask;
    u16 depth;
    u8 op;
    u8 site;
};
enum : u32 { PSX_XPROBE_SUMMARY_RING = 512, PSX_XPROBE_DETAIL_RING = 16384, PSX_XPROBE_WATCH_MAX = 32 };
extern XprobeSummary g_xsum[PSX_XPROBE_SUMMARY_RING];
extern u64 g_xsum_seq;
extern XprobeDetail g_xdet[PSX_XPROBE_DETAIL_RING];
extern u64 g_xdet_seq;

// Sets the thresholds and re-arms a tripped probe.
void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup);
// Replaces the watch list (and the environment's) with the addresses in text (null = none).
void dirty_ram_xprobe_watch_set(const char *text);
int dirty_ram_xprobe_watch_get(int i, u32 *address);
int dirty_ram_xprobe_watch_count(void);
// 1 when address (low 29 bits) is watched; the first call reads PSX_XPROBE_WATCH.
int g_xprobe_watch(u32 address);
// Notes one crossing: site 0 before the dispatcher call, 1 after it. 0 for an unwatched target.
int dirty_ram_xprobe_call_note(CPUState *ctx, u32 target, u32 return_address, u32 site);

// Reports, formatted into buf; each returns the number of characters written.
int dirty_ram_xprobe_json(char *buf, int size);
int site_json(char *buf, int size, const char *name, const SiteCounter *counter);
int dirty_ram_re954_json(char *buf, int size);

// The instruction log: one record of the last instruction logged, with a running sequence
// (1 for the first record; the count of records written). RAM code dispatch logs each
// instruction it interprets inside the instruction-log gate (insn_watch.h); the marker logs one
// tagged event. While g_insn_log_frozen is set neither writes.
struct DirtyRamInsnLog {
    u64 seq;
    u32 pc, insn, next_pc;
    u32 target;  // a load's or store's address, a branch's or jump's target; 0 for the rest
    u32 s0_before, s0_after;
    u32 sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2, at, k0, k1;
    u32 current_tcb;  // the kernel's current thread control block (0 before threads exist)
    u32 task_ptr, task_mode, task_submode;  // the game's task system, unknown here: 0
    u32 frame;
    u32 transferred;  // 1 when the instruction moved control (a branch, jump or exception)
};
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern u64 g_dirty_ram_insn_log_seq;
// The marker: a record holding the tag a as its pc, value as its instruction, b − 56 as its
// target and the current frame, the registers left 0.
void dirty_ram_log_marker(u32 a, u32 value, u32 b);
// One interpreted instruction at pc: its word, where execution goes next, its target, s0 as it
// was before it ran, and whether it moved control; the registers are read from cpu now.
void dirty_ram_log_insn(const CPUState *cpu, u32 pc, u32 insn, u32 next_pc, u32 target, u32 s0_before,
                        u32 transferred);
// The target a log record keeps for the instruction word at pc, from the registers before it
// runs.
u32 dirty_ram_insn_target(const CPUState *cpu, u32 pc, u32 insn);
}
