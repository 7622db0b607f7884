// RAM code dispatch: the executor for guest code that has no valid native function. A target
// is offered to compiled game text, overlay shards and mod hooks first; otherwise the MIPS
// interpreter runs it from RAM, one instruction at a time, until control leaves interpretable
// code, reaches the native caller's return address, or a guard trips.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Execution phase: 0 outside interpreted code, 1 interpreting, 3 native code entered from
// the interpreter, 4 while the GPU processes a GP0 word.
extern s32 g_exec_phase;
// 1 while RAM code dispatch or a precise slice interprets (saved and restored by each).
extern s32 g_dirty_interp_active;
// Compiled game code entered from the interpreter and still on the host stack.
extern s32 g_mixed_depth;
// Where the previous interpretation handed control back; an entry there is a continuation.
extern u32 g_dirty_interp_chain_target;
// Resume address and site code (1-7) in force while an interpreter pump runs the interrupt
// check; 0 outside a pump.
extern u32 g_dirty_safe_resume_pc;
extern s32 g_cosim_dirty_pump_site;

// Counters (only ever incremented; read by diagnostics).
extern u64 g_dirty_ram_blocks_run;
extern u64 g_dirty_ram_insns_run;
extern u64 g_dirty_window_dispatches;
extern u64 g_dirty_ram_aborts;
extern u64 g_dirty_ram_guard_yields;
extern u64 g_dirty_ram_native_handoffs;
extern u64 g_dirty_pump_count;
extern u64 g_dirty_pump_max_gap_insns;
extern u64 g_dirty_ram_unsupported_midblock;
extern u64 g_sentinel_reach_dirty;
extern u64 g_sentinel_reach_traps;  // sentinel dispatches outside an exception
extern u64 g_async_rfe_fire_count;
extern u64 g_pczero_count;
// The asynchronous-RFE resume address (g_async_rfe_resume_pc, exceptions.h) in force when a
// dispatch last reached the exception sentinel (0: none).
extern u32 g_sentinel_reach_async;

// The last unsupported instruction met, and the copy made when one stopped an interpretation
// after at least one instruction (the instruction guard writes the pc, insn and reason too).
extern u8 g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char *g_unsupported_reason;
extern u32 g_dirty_ram_last_unsupported_entry;
extern u32 g_dirty_ram_last_unsupported_entry_ra;
extern u32 g_dirty_ram_last_unsupported_entry_sp;
extern u64 g_dirty_ram_last_unsupported_insns;
extern u32 g_dirty_ram_last_unsupported_pc;
extern u32 g_dirty_ram_last_unsupported_insn;
extern const char *g_dirty_ram_last_unsupported_reason;
// The last block entry of RAM code dispatch (every dispatch past its short way into compiled
// game text, whether a shard, compiled text or the interpreter then runs it) with the
// registers it was entered with, and the running count of entries; the record's seq is its
// number, from 0, so the latest record's seq is the count minus one.
struct DirtyRamBlockLog {
    u64 seq;
    u32 target, ra, a0, a1, a2, a3, t0, t1, t2, sp, frame;
};
extern DirtyRamBlockLog g_dirty_ram_block_log;
extern u64 g_dirty_ram_block_log_seq;
// The last control transfer of interpreted code (a branch, jump or exception met by the
// interpreter): the transferring instruction, where control went and the registers then;
// numbered as the block log.
struct DirtyRamFlowLog {
    u64 seq;
    u32 pc, target, ra, a0, a1, a2, a3, sp, frame;
};
extern DirtyRamFlowLog g_dirty_ram_flow_log;
extern u64 g_dirty_ram_flow_log_seq;
// The first dispatch that ended with a zero resume address, with the resume addresses in
// force then (the interpreter pump's and the asynchronous RFE's).
extern u8 g_pczero_latched;
extern u32 g_pczero_addr;
extern u32 g_pczero_ra;
extern u32 g_pczero_in_exc;
extern u32 g_pczero_async_rfe;
extern u32 g_pczero_dirty_safe;

// Overlay fingerprint freeze (debug server): physical address (0 = off), n-th entry, count.
extern u32 g_insn_freeze_addr;
extern u32 g_insn_freeze_nth;
extern u32 g_insn_freeze_count;
extern s32 g_insn_log_frozen;

// Entry statistics, one slot per distinct entry address (open addressing, fixed size).
enum : u32 { PSX_DIRTY_PC_TABLE_ENTRIES = 262144u, PSX_DIRTY_PC_TABLE_PROBES = 128u };
struct DirtyRamPcEntry {
    u32 key;  // physical entry address; 0 = empty
    u64 entries;
    u64 insns;
    u64 fresh_entries;
    u32 resident_crc;
    u8 crc_flag;
    u32 ra;
};
extern DirtyRamPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_ENTRIES];

// Per-frame hit counters of two watched entry addresses and of compiled entry at one of them.
struct SiteCounterHistory {
    u32 frame;
    u32 count;
    u64 cycle;
};
struct SiteCounter {
    SiteCounterHistory history[32];
    u64 seq;
    u32 count;
    u32 frame;  // 0xFFFFFFFF before the first hit
    u32 max_per_frame;
};
extern SiteCounter g_site_dd954;
extern SiteCounter g_site_dd264;
extern SiteCounter g_site_interp;
void dirty_ram_site_counter_hit(SiteCounter *c, u32 frame);

// Executed-code and dispatch bitmaps over 8 MiB of RAM, one bit per word: bit (phys >> 2) & 31
// of word phys >> 7, so a 4 KiB page owns 32 consecutive words (128 bytes). The page bitmap
// marks pages that hold executed-instruction bits: bit (phys >> 12) & 31 of word phys >> 17.
// The dispatch-segment bitmap has one plane per entry segment (KUSEG, KSEG0, KSEG1).
enum : u32 { PSX_DIRTY_RAM_WORD_BITMAP_WORDS = 65536u, PSX_DIRTY_RAM_PAGE_BITMAP_WORDS = 64u };
extern u32 g_dirty_ram_exec_page_bitmap[PSX_DIRTY_RAM_PAGE_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DIRTY_RAM_WORD_BITMAP_WORDS];

// The interpreter's pending load (at most one result not yet visible), in the order a
// checkpoint keeps it.
struct DirtyRamLoadDelayState {
    u32 rt;
    u32 value;
    u32 age;
    u32 armed;
};
extern s32 s_ld_pend_armed;
extern s32 s_ld_pend_age;
extern u32 s_ld_pend_rt;
extern u32 s_ld_pend_val;
void dirty_ram_ld_delay_save(DirtyRamLoadDelayState *out);
void dirty_ram_ld_delay_restore(const DirtyRamLoadDelayState *in);
// Drops the pending load (after a save-state load).
void dirty_ram_ld_delay_discard(void);
// Commits the pending load into the 32 registers, then register 0 = 0.
void dirty_ram_ld_delay_flush(u32 *gpr);
// Re-bases the interrupt-pump bookkeeping on the restored instruction count.
void dirty_ram_irq_ambient_resync_after_restore(void);

// A bounded guest span for mods: [lo, hi) physical, both 0 = none.
struct SpanFailure {
    u32 code;  // 1 pc became 0, 2 left the span, 3 bail, 4 budget, 5 declined, 6 bad arguments,
               // 7 a native callee returned elsewhere
    u32 reached;
    u32 start;
    u32 end;
    u32 ra;
    u32 returned_to;  // code 7 only
    u64 insns;
};
static_assert(sizeof(SpanFailure) == 32);
// Runs from start until `pc` equals end: 1 on success, else 0 with the failure recorded.
int dirty_ram_run_span(CPUState *cpu, u32 start, u32 end, u64 budget);
void dirty_ram_span_get(u32 *lo, u32 *hi);
void dirty_ram_span_set(u32 lo, u32 hi);
void dirty_ram_span_last_failure(void *out32);
// 1 when phys(addr) lies inside the active span.
int dirty_ram_in_span(u32 addr);

// Runs target from RAM code until stop_pc (the native caller's return address, 0 = none).
// 0: declined, nothing ran. 1: ran; `pc` holds where execution continues (0 = returned to the
// native caller).
int dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop_pc);
// dirty_ram_dispatch's short way, the one it tries first: compiled game text whose code the
// guard's kept answer accepts, with no mod entry hook armed, no span running, the game's start
// and the recursion guard settled. 1 when target ran so (the same effects in the same order as
// the full dispatch); 0, having done nothing, when the full dispatch must decide.
int dirty_ram_dispatch_game(CPUState *cpu, u32 target);

// Calls from interpreted code into native code and back.
// 1 when the physical address (RAM-masked below 8 MiB) is above 0xFFFF and dirty.
int is_local_dirty_target(u32 addr);
// Runs a native callee through the dispatcher; 0 with *next = ret when interpretation goes on
// at the return address, 1 when `pc` has taken over.
int dispatch_nonlocal_call(CPUState *cpu, u32 target, u32 ret, u32 *next);
// The interrupt pumps of interpreted code. While the check runs, the exception code reads the
// address interpreted execution continues at (g_dirty_safe_resume_pc) and the pump's site.
// dirty_ram_pump_at checks unconditionally at a (sites 4, 6 and 7), sets `pc` to a, and to a
// again when a handler returned with nowhere to go (pc 0), then clears the resume address.
void dirty_ram_pump_at(CPUState *cpu, u32 a, s32 site);
// The pump at a block boundary (sites 1, 2, 3 and 5), skipped when interrupts were already
// checked at pc in this cycle: 0 = continue at pc (`pc` of the context set to it), 1 = stop
// interpreting (a bail, or an exception moved execution).
int dirty_ram_pump_boundary(CPUState *cpu, u32 pc, u32 site);
// Instruction count at the last pump.
extern u64 s_last_dirty_irq_pump_insns;

// Completes a native call that returned properly: 0 with *next = ret, or 1 when the pump
// redirected or a bail is pending.
int dirty_ram_finish_call_return(CPUState *cpu, u32 ret, u32 *next);
// Outcome of the last dispatch_nonlocal_call: 11 bail, 12 non-zero pc, 13 returned normally.
extern u32 g_nl_exit_code;
// Whether a word looks like an instruction the interpreter can run.
int dirty_ram_word_looks_decodable(u32 word);
// The instruction fetch: the RAM image at phys AND RAM mask (below 8 MiB), else at phys.
// The address must lie in RAM.
u32 fetch_word(u32 addr);

int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
}
