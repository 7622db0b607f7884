// Cross-probe and dispatch log: diagnostics of the boundary between interpreted and native
// guest code. Calls that overlay shards make back into the dispatcher are noted for watched
// targets (per-frame crossings, mixed nesting depth, host stack in use) into two rings, and an
// armed threshold halts the run at the onset of runaway nesting. The dispatch log formats the
// three dispatch site counters, and the instruction-log marker records one tagged event.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/util/types.h"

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

// The instruction-log marker: one tagged record with a sequence number.
struct DirtyRamInsnLog {
    u64 seq;
    u32 a;
    u32 value;
    u32 frame;
    u32 b;  // the caller's b − 56
};
extern DirtyRamInsnLog g_dirty_ram_insn_log;
extern u64 g_dirty_ram_insn_log_seq;
void dirty_ram_log_marker(u32 a, u32 value, u32 b);
}
