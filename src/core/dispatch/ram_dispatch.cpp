// RAM code dispatch. One file-scope executor serves every interpretation; a dispatch is
// re-entrant (native code called from the interpreter may dispatch here again), each level
// keeping its loop state on the stack and restoring the two executor flags on the way out.
// Nothing is allocated: the entry table and the bitmaps are zero storage that the kernel
// maps on first touch.
#include "core/dispatch/ram_dispatch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/check/xprobe.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/interp_blocks.h"
#include "core/cpu/interp_core.h"
#include "core/debug_hooks.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/fntrace.h"
#include "core/dispatch/game_text.h"
#include "core/dispatch/insn_watch.h"
#include "core/dispatch/kernel_bless.h"
#include "core/mod_hooks.h"
#include "core/trace/fatal.h"
#include "util/number_reader.h"
#include "platform/env.h"

extern "C" {
// Runs guest code in RAM by handing each target to compiled game text, to native overlay code or
// to the interpreter loop. dirty_ram_dispatch tries the short way into compiled text first, then
// dispatch_ram_code, which interprets until control leaves the code it may run, a stop address is
// met or the instruction guard trips. Both answer 1 when they took the target, with cpu->pc saying
// where to go next, and 0 when the caller must deal with it. Interrupts are checked at entries,
// transfers and exits, and dirty_ram_run_span drives the dispatcher over a bounded range.
s32 g_exec_phase = 0;
s32 g_dirty_interp_active = 0;
s32 g_mixed_depth = 0;
// Where the last interpreted run ended. A dispatch to that same address is a continuation, not a
// fresh entry.
u32 g_dirty_interp_chain_target = 0;
// The address guest code resumes at while an interrupt check is under way; dirty_ram_pump_boundary
// puts an outer value back afterwards.
u32 g_dirty_safe_resume_pc = 0;
s32 g_cosim_dirty_pump_site = 0;

u64 g_dirty_ram_blocks_run = 0;
u64 g_dirty_ram_insns_run = 0;
u64 g_dirty_window_dispatches = 0;
u64 g_dirty_ram_aborts = 0;
u64 g_dirty_ram_guard_yields = 0;
u64 g_dirty_ram_native_handoffs = 0;
u64 g_dirty_pump_count = 0;
u64 g_dirty_pump_max_gap_insns = 0;
u64 g_dirty_ram_unsupported_midblock = 0;
u64 g_sentinel_reach_dirty = 0;
u64 g_sentinel_reach_traps = 0;
u64 g_async_rfe_fire_count = 0;
u64 g_pczero_count = 0;
u32 g_sentinel_reach_async = 0;

u8 g_unsupported_seen = 0;
u32 g_unsupported_pc = 0;
u32 g_unsupported_insn = 0;
const char *g_unsupported_reason = nullptr;
u32 g_dirty_ram_last_unsupported_entry = 0;
u32 g_dirty_ram_last_unsupported_entry_ra = 0;
u32 g_dirty_ram_last_unsupported_entry_sp = 0;
u64 g_dirty_ram_last_unsupported_insns = 0;
u32 g_dirty_ram_last_unsupported_pc = 0;
u32 g_dirty_ram_last_unsupported_insn = 0;
const char *g_dirty_ram_last_unsupported_reason = nullptr;
DirtyRamBlockLog g_dirty_ram_block_log{};
u64 g_dirty_ram_block_log_seq = 0;
DirtyRamFlowLog g_dirty_ram_flow_log{};
u64 g_dirty_ram_flow_log_seq = 0;
u8 g_pczero_latched = 0;
u32 g_pczero_addr = 0;
u32 g_pczero_ra = 0;
u32 g_pczero_in_exc = 0;
u32 g_pczero_async_rfe = 0;
u32 g_pczero_dirty_safe = 0;

u32 g_insn_freeze_addr = 0;
u32 g_insn_freeze_nth = 0;
u32 g_insn_freeze_count = 0;
s32 g_insn_log_frozen = 0;

DirtyRamPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_ENTRIES] = {};
SiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
SiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};

u32 g_dirty_ram_exec_page_bitmap[PSX_DIRTY_RAM_PAGE_BITMAP_WORDS] = {};
u32 g_dirty_ram_exec_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS] = {};
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS] = {};
u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DIRTY_RAM_WORD_BITMAP_WORDS] = {};

// A loaded value waiting out the load delay: register s_ld_pend_rt receives s_ld_pend_val when it
// is committed. The other fields mean something only while armed is non-zero.
s32 s_ld_pend_armed = 0;
s32 s_ld_pend_age = 0;
u32 s_ld_pend_rt = 0;
u32 s_ld_pend_val = 0;
u32 g_nl_exit_code = 0;
// The value of g_dirty_ram_insns_run at the latest interrupt check; the difference between the two
// is the gap that the exits hold against kPumpGap.
u64 s_last_dirty_irq_pump_insns = 0;
}

namespace {

constexpr u32 kSp = 29, kRa = 31;
constexpr u32 kSite264 = 0x80046264u;
constexpr u32 kSite954 = 0x8001A954u;
// The most instructions one dispatch may interpret before it yields to its caller.
constexpr u64 kGuardInsns = 1000000u;
constexpr u64 kPumpGap = 4096u;
constexpr u32 kRamWindow = 0x800000u;
const char kRecursionText[] =
    "dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle for the recursing PC)";
const char kGuardReason[] = "instruction guard";

// Physical bounds of the span being run, end exclusive. Both zero means no span, and span_contains
// is then false for every address.
u32 s_span_lo = 0, s_span_hi = 0;
SpanFailure s_span_failure = {};
u32 s_interp_entry_poll = 0;
s32 s_recursion_limit = -1;
int s_recursion_tripped = 0;
s32 s_entry_poll_switch = -1;

// Folds mirrors of RAM onto one address: with a RAM mask of 0x1FFFFF, 0x80210000 becomes 0x10000.
// Addresses from 8 MiB up only lose their segment bits.
inline u32 masked(u32 addr) {
    const u32 p = addr & PSX_PHYS_MASK;
    return p < kRamWindow ? (p & g_psx_ram_mask) : p;
}

inline bool same_low29(u32 a, u32 b) { return ((a ^ b) & PSX_PHYS_MASK) == 0; }

inline bool span_contains(u32 addr) {
    const u32 p = addr & PSX_PHYS_MASK;
    return p >= s_span_lo && p < s_span_hi;
}

inline u32 fetch(u32 addr) { return psx_interp::fetch(addr); }

// Read from the environment on first use and kept, since -1 lies outside the allowed range.
s32 recursion_limit() {
    if (s_recursion_limit < 0) {
        const char *v = platform_env_get("PSX_RECURSION_LIMIT");
        s32 limit = 256;
        // C's decimal reading, held within 32 to the largest 32-bit number; text with no
        // number is the least, 32.
        if (v && *v) limit = num_saturate<s32>(v, kNumCDec, 32, 32, INT32_MAX);
        s_recursion_limit = limit;
    }
    return s_recursion_limit;
}

bool entry_poll_on() {
    if (s_entry_poll_switch < 0) {
        s_entry_poll_switch = platform_env_flag_not_0("PSX_DIRTY_ENTRY_POLL");
    }
    return s_entry_poll_switch != 0;
}

// Finds or claims the counter slot for phys by linear probing. Key 0 marks a free slot, which is
// why physical address 0 gets none. The result is null when the probes run out, so callers must
// test it.
DirtyRamPcEntry *table_lookup(u32 target, u32 phys) {
    if (phys == 0) return nullptr;
    // The mask keeps only low bits of the product, which depend only on low bits of target; the
    // segment bits therefore do not change the slot, and mirrored segments share an entry.
    u32 i = (target * 227761u) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1);
    for (u32 k = 0; k < PSX_DIRTY_PC_TABLE_PROBES; ++k, i = (i + 1) & (PSX_DIRTY_PC_TABLE_ENTRIES - 1)) {
        DirtyRamPcEntry &e = g_dirty_ram_pc_table[i];
        if (e.key == phys) return &e;
        if (e.key == 0) {
            e.key = phys;
            return &e;
        }
    }
    return nullptr;
}

// One bit per 4-byte word, 32 words to each element. For m = 0x1234 that is element 0x24, bit 13.
inline void set_bit(u32 *bitmap, u32 m) { bitmap[m >> 7] |= 1u << ((m >> 2) & 31u); }

void commit_pending(CPUState *cpu) {
    if (s_ld_pend_armed) psx_interp::commit_pending(cpu);
}

void log_block_entry(const CPUState *cpu, u32 target) {
    const u32 *r = cpu->gpr;
    g_dirty_ram_block_log = DirtyRamBlockLog{g_dirty_ram_block_log_seq++, target, r[kRa], r[4], r[5], r[6], r[7],
                                             r[8],  r[9], r[10], r[kSp], static_cast<u32>(s_frame_count)};
}

void log_flow(const CPUState *cpu, u32 from, u32 to) {
    const u32 *r = cpu->gpr;
    g_dirty_ram_flow_log = DirtyRamFlowLog{g_dirty_ram_flow_log_seq++, from, to, r[kRa], r[4], r[5], r[6], r[7],
                                           r[kSp], static_cast<u32>(s_frame_count)};
}

// One instruction with the instruction log, for the word-by-word path while the log's gate is
// open: logged when pc lies inside it and it ran (an unsupported instruction is not logged).
[[gnu::noinline]] int exec_gated(CPUState *cpu, u32 pc, u32 word, u32 *next) {
    if (!insn_gate_covers(pc) || g_insn_log_frozen) return psx_interp::exec(cpu, pc, word, next);
    // s0 and the target are read before the instruction runs, because it may overwrite the
    // registers they come from.
    const u32 s0 = cpu->gpr[16];
    const u32 target = dirty_ram_insn_target(cpu, pc, word);
    const int r = psx_interp::exec(cpu, pc, word, next);
    // A non-zero result means control moved and cpu->pc holds the destination; otherwise *next
    // does.
    if (!g_unsupported_seen) dirty_ram_log_insn(cpu, pc, word, r ? cpu->pc : *next, target, s0, r ? 1u : 0u);
    return r;
}

// The interrupt check with the pump's context set for the exception code; the site is put
// back afterwards, the resume address is left to the caller.
void check_from(CPUState *cpu, u32 a, s32 site) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    const s32 saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = a;
    g_cosim_dirty_pump_site = site;
    psx_check_interrupts(cpu);
    g_cosim_dirty_pump_site = saved_site;
}

// A handler that returned with nowhere to go (pc 0) resumes at a; counted. True when it did.
bool resume_after_async_rfe(CPUState *cpu, u32 a) {
    if (cpu->pc != 0 || a == 0) return false;
    cpu->pc = a;
    ++g_async_rfe_fire_count;
    return true;
}

// What one dispatch keeps for its exits.
struct Run {
    // Must be constructed before a dispatch sets the two executor flags, since the constructor
    // saves the outer level's values for end and decline to restore.
    CPUState *cpu;
    u32 target;
    s32 saved_active;
    s32 saved_phase;
    DirtyRamPcEntry *entry;
    bool fp_pending;
    OverlayRegsSnapshot snap;  // written before fp_pending is set, read only after

    Run(CPUState *c, u32 t)
        : cpu(c), target(t), saved_active(g_dirty_interp_active), saved_phase(g_exec_phase), entry(nullptr),
          fp_pending(false) {}
};

// The way out of every dispatch that took its target. Only the first end with pc 0 is latched in
// detail, later ones are just counted. The interrupt check comes before the flags are restored, so
// it still runs as part of this level.
int end(Run &run) {
    CPUState *cpu = run.cpu;
    if (cpu->pc == 0) {
        ++g_pczero_count;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = run.target;
            g_pczero_ra = cpu->gpr[kRa];
            g_pczero_in_exc = static_cast<u32>(psx_get_in_exception());
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    // Recorded before the check below, which resets the count the gap is measured from.
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap >= kPumpGap) {
        dirty_ram_pump_at(cpu, cpu->pc, 6);
        ++g_dirty_pump_count;
    }
    g_dirty_interp_active = run.saved_active;
    g_exec_phase = run.saved_phase;
    return 1;
}

// Restores the flags and answers 0: this dispatch did not take the target.
int decline(Run &run) {
    g_dirty_interp_active = run.saved_active;
    g_exec_phase = run.saved_phase;
    return 0;
}

// Exit for runs that got as far as interpreting. The chain target is noted before end can move pc
// with an interrupt, and the pending load is committed before the register log so that the logged
// registers include it.
int common_exit(Run &run, u64 n) {
    ++g_dirty_ram_blocks_run;
    if (run.entry) run.entry->insns += n;
    g_dirty_interp_chain_target = run.cpu->pc;
    commit_pending(run.cpu);
    if (run.fp_pending) psx_ovl_fp_log(run.target, &run.snap, run.cpu, 0);
    return end(run);
}

// Yields after kGuardInsns instructions with pc at the first one not yet run, so a caller that
// dispatches there again carries on without losing any. The diagnostic fields name that
// instruction, with the guard as the reason.
int guard_exit(Run &run, u32 next) {
    CPUState *cpu = run.cpu;
    g_dirty_ram_last_unsupported_pc = next;
    g_dirty_ram_last_unsupported_insn = fetch(next);
    g_dirty_ram_last_unsupported_reason = kGuardReason;
    ++g_dirty_ram_guard_yields;
    ++g_dirty_ram_blocks_run;
    cpu->pc = next;
    if (run.entry) run.entry->insns += kGuardInsns;
    g_dirty_interp_chain_target = next;
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns >= kPumpGap) {
        // The delayed load reaches its register first, as the check may deliver an interrupt.
        commit_pending(cpu);
        dirty_ram_pump_at(cpu, next, 4);
    }
    commit_pending(cpu);
    if (run.fp_pending) psx_ovl_fp_log(run.target, &run.snap, cpu, 0);
    return end(run);
}

}  // namespace

extern "C" {

// Counts hits per frame. A hit in a new frame files the finished frame in a ring of 32 and
// restarts at 1. Three hits in frame 7 and one in frame 8 leave {7, 3} in the history and a count
// of 1, so the frame in progress is not yet part of the maximum.
void dirty_ram_site_counter_hit(SiteCounter *c, u32 frame) {
    if (frame == c->frame) {
        ++c->count;
        return;
    }
    // 0xFFFFFFFF marks a counter that has no finished frame to file.
    if (c->frame != 0xFFFFFFFFu) {
        c->history[c->seq % 32] = SiteCounterHistory{c->frame, c->count, psx_cycle_count};
        ++c->seq;
        if (c->count > c->max_per_frame) c->max_per_frame = c->count;
    }
    c->frame = frame;
    c->count = 1;
}

u32 fetch_word(u32 addr) { return fetch(addr); }

int dirty_ram_in_span(u32 addr) { return span_contains(addr) ? 1 : 0; }

// Checks opcode fields only, not whether the operands make sense. 0x27BDFFE0 has opcode 9 and
// passes, and so does a zero word, which is the MIPS no-op. Opcode 0 is judged further by its
// function field and opcode 1 by its rt field.
int dirty_ram_word_looks_decodable(u32 w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return 0;
    const u32 op = w >> 26;
    if (op == 0x00) {
        const u32 f = w & 63u;
        return (f == 0x00 || (f >= 0x02 && f <= 0x04) || (f >= 0x06 && f <= 0x09) || f == 0x0C || f == 0x0D ||
                (f >= 0x10 && f <= 0x13) || (f >= 0x18 && f <= 0x1B) || (f >= 0x20 && f <= 0x27) || f == 0x2A ||
                f == 0x2B)
                   ? 1
                   : 0;
    }
    if (op == 0x01) {
        const u32 rt = (w >> 16) & 31u;
        return (rt == 0x00 || rt == 0x01 || rt == 0x10 || rt == 0x11) ? 1 : 0;
    }
    return ((op >= 0x02 && op <= 0x10) || op == 0x12 || (op >= 0x20 && op <= 0x26) || (op >= 0x28 && op <= 0x2B) ||
            op == 0x2E || op == 0x30 || op == 0x32 || op == 0x38 || op == 0x3A)
               ? 1
               : 0;
}

int is_local_dirty_target(u32 addr) { return (masked(addr) > 0xFFFFu && dirty_ram_is_dirty(addr)) ? 1 : 0; }

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }

// Checks interrupts with a as the place to resume. cpu->pc is a afterwards unless a handler led
// elsewhere. Unlike dirty_ram_pump_boundary it checks unconditionally and clears the resume
// address instead of putting an outer one back.
void dirty_ram_pump_at(CPUState *cpu, u32 a, s32 site) {
    cpu->pc = a;
    check_from(cpu, a, site);
    resume_after_async_rfe(cpu, a);
    g_dirty_safe_resume_pc = 0;
}

// Answers 1 when the caller must leave its loop, because a bail is pending or pc moved elsewhere,
// and 0 when it may go on at pc. Callers set cpu->pc to pc beforehand: if this cycle was already
// checked, the comparison below reads whatever they left there.
int dirty_ram_pump_boundary(CPUState *cpu, u32 pc, u32 site) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    if (!psx_interrupts_checked_at_current_cycle(pc)) {
        const u32 outer = g_dirty_safe_resume_pc;
        check_from(cpu, pc, static_cast<s32>(site));
        g_dirty_safe_resume_pc = outer;
    }
    if (g_psx_call_bail) return 1;
    // Only the physical part counts. If pc was 0x80012340 and a handler returned to 0x00012340,
    // that is the same place, and the line below restores the full address.
    if (!resume_after_async_rfe(cpu, pc) && cpu->pc != 0 && ((cpu->pc ^ pc) & PSX_PHYS_MASK) != 0) return 1;
    cpu->pc = pc;
    return 0;
}

void dirty_ram_ld_delay_save(DirtyRamLoadDelayState *out) {
    if (!out) return;
    *out = DirtyRamLoadDelayState{s_ld_pend_rt, s_ld_pend_val, static_cast<u32>(s_ld_pend_age),
                                  static_cast<u32>(s_ld_pend_armed)};
}

void dirty_ram_ld_delay_restore(const DirtyRamLoadDelayState *in) {
    if (!in) return;
    // Masked so that the value stays a valid index into the 32 registers.
    s_ld_pend_rt = in->rt & 31u;
    s_ld_pend_val = in->value;
    s_ld_pend_age = static_cast<s32>(in->age);
    s_ld_pend_armed = static_cast<s32>(in->armed);
}

void dirty_ram_ld_delay_discard(void) {
    s_ld_pend_armed = 0;
    s_ld_pend_age = 0;
    s_ld_pend_rt = 0;
    s_ld_pend_val = 0;
}

void dirty_ram_ld_delay_flush(u32 *gpr) {
    if (gpr && s_ld_pend_armed) psx_interp::commit_pending(gpr);
}

// Starts the gap at zero and the entry poll at its beginning, so neither carries on from what ran
// before the restore.
void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

void dirty_ram_span_get(u32 *lo, u32 *hi) {
    if (lo) *lo = s_span_lo;
    if (hi) *hi = s_span_hi;
}

void dirty_ram_span_set(u32 lo, u32 hi) {
    s_span_lo = lo;
    s_span_hi = hi;
}

void dirty_ram_span_last_failure(void *out) {
    if (out) std::memcpy(out, &s_span_failure, sizeof s_span_failure);
}

// Goes on after a call at its return address. On 0, *next is ret and cpu->pc has its earlier value
// back; on 1, *next is untouched and cpu->pc stays where the check left it.
int dirty_ram_finish_call_return(CPUState *cpu, u32 ret, u32 *next) {
    const u32 kept = cpu->pc;
    cpu->pc = ret;
    if (dirty_ram_pump_boundary(cpu, ret, 5)) return 1;
    cpu->pc = kept;
    *next = ret;
    return 0;
}

// Calls code outside the interpreter and waits for it to come back. pc is zeroed first so that a
// non-zero pc afterwards shows the callee ended somewhere other than its return. g_nl_exit_code
// tells the cases apart: 11 for a bail, 12 for such an ending, 13 for a normal return, even when
// the interrupt check then answers 1.
int dispatch_nonlocal_call(CPUState *cpu, u32 target, u32 ret, u32 *next) {
    cpu->pc = 0;
    const s32 phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, ret);
    g_exec_phase = phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    cpu->pc = ret;
    if (dirty_ram_pump_boundary(cpu, ret, 5)) return 1;
    cpu->pc = 0;
    *next = ret;
    return 0;
}

}  // extern "C"

namespace {

// dirty_ram_dispatch past its short way into compiled game text.
[[gnu::noinline]] __attribute__((flatten)) int dispatch_ram_code(CPUState *cpu, u32 target, u32 stop) {
    if (g_psx_dispatch_depth > recursion_limit() && !s_recursion_tripped) {
        // Latched before the halt, so the guard trips only once.
        s_recursion_tripped = 1;
        // The run report names the function the runaway recursion kept entering.
        g_psx_recursion_func = target;
        psx_fatal_halt(kRecursionText);
    }
    fntrace_maybe_mark_game_started(cpu, target);
    if (target == kSite264) dirty_ram_site_counter_hit(&g_site_dd264, static_cast<u32>(s_frame_count));
    else if (target == kSite954) dirty_ram_site_counter_hit(&g_site_dd954, static_cast<u32>(s_frame_count));

    // Built before the flags are set below, or it would save this level's values instead of the
    // outer ones.
    Run run(cpu, target);
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_psx_last_block = target;

    // The resume address exception delivery stores when it has none is never executed.
    if (target == PSX_EXCEPTION_SENTINEL) {
        ++g_sentinel_reach_dirty;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        cpu->pc = 0;
        if (psx_get_in_exception()) {
            // The jump skips end, so the flags have to be restored by hand here.
            g_dirty_interp_active = run.saved_active;
            g_exec_phase = run.saved_phase;
            psx_exception_longjmp();
        }
        ++g_sentinel_reach_traps;
        return end(run);
    }
    log_block_entry(cpu, target);

    const u32 phys = target & PSX_PHYS_MASK;
    const u32 m = masked(target);
    const bool in_span = span_contains(target);
    bool in_text = false;
    bool hooks_asked = false;
    // Entry inside a span passes over compiled text, overlay code and the per-entry bookkeeping,
    // and goes straight to the interpreter.
    if (!in_span) {
        if (psx_game_text_native_ok(target)) {
            // Compiled game functions get the mod function-entry hooks here, as interpreted
            // code does below: a plugin hooking a function of the game text sees every call.
            // Once per entry: when the compiled code is then refused (a hook rewrote the
            // function), the interpreted entry below does not run the hooks again.
            if (g_psx_mod_function_entry_hooks != 0) {
                hooks_asked = true;
                if (psx_mod_hook_function_entry(cpu, target)) return end(run);
            }
            if (interp_run_compiled_nested(cpu, target)) return end(run);
        }
        in_text = psx_game_address_in_text(target) != 0;
        if (in_text)
            psx_segment_miss_note(target, psx_game_is_function_entry, cpu->gpr[kRa], cpu->gpr[kSp],
                                  static_cast<u32>(s_frame_count));
        const bool window = phys < PSX_KERNEL_AREA_END || phys >= g_overlay_region_floor || dirty_ram_is_dirty(target);
        if (psx_ovl_fp_enabled() && window && psx_ovl_is_candidate(phys)) {
            // Taken before the overlay gets a chance to run, since the log needs the registers as
            // they were on entry. If the overlay declines, fp_pending makes the interpreter's own
            // exit write the log, with 0 in place of 1.
            psx_ovl_regs_snap(&run.snap, cpu);
            // Freezes the instruction log on the chosen nth arrival at this address; address 0
            // turns it off. Arrivals are counted only in this branch, that is, while the register
            // log is enabled.
            if (g_insn_freeze_addr != 0 && g_insn_freeze_addr == phys && ++g_insn_freeze_count == g_insn_freeze_nth)
                g_insn_log_frozen = 1;
            if (psx_ovl_dispatch(cpu, target)) {
                psx_ovl_fp_log(target, &run.snap, cpu, 1);
                return end(run);
            }
            run.fp_pending = true;
        } else if (psx_ovl_dispatch(cpu, target)) {
            return end(run);
        }
    }

    // Admission: clean RAM runs here only when it looks like code.
    bool dirty = dirty_ram_is_dirty(target) != 0;
    if (!in_span && !dirty && !in_text) {
        // Clean RAM is admitted in two places: from the kernel area's end up to the start of the
        // text image, and from the overlay floor up to the end of RAM.
        if (m >= g_psx_ram_size || (m < g_overlay_region_floor && (m < PSX_KERNEL_AREA_END || m >= g_text_image_lo)))
            return decline(run);
        if (!dirty_ram_word_looks_decodable(fetch(target))) return decline(run);
        // Marks just the entry word; the local flag is set along with it rather than asking again.
        dirty_ram_mark_executable_range(m, 4);
        dirty = true;
    }

    // The loop tests this after each instruction, so a value left by an earlier run would make the
    // first one look unsupported.
    g_unsupported_seen = 0;
    if (!in_span) {
        if (phys < PSX_KERNEL_AREA_END || phys >= g_overlay_region_floor || dirty) ++g_dirty_window_dispatches;
        if (!hooks_asked && g_psx_mod_function_entry_hooks != 0 && psx_mod_hook_function_entry(cpu, target))
            return end(run);
        run.entry = table_lookup(target, phys);
        if (run.entry) ++run.entry->entries;
        if (m < kRamWindow) {
            set_bit(g_dirty_ram_dispatch_pc_bitmap, m);
            // The top three bits pick the segment: 0 for KUSEG, 4 for KSEG0 and 5 for KSEG1, so
            // 0x8001A954 goes to the second bitmap.
            const u32 seg = target >> 29;
            if (seg == 0) set_bit(g_dirty_ram_dispatch_seg_bitmap[0], m);
            else if (seg == 4) set_bit(g_dirty_ram_dispatch_seg_bitmap[1], m);
            else if (seg == 5) set_bit(g_dirty_ram_dispatch_seg_bitmap[2], m);
        }
        // The checksum and return address are refreshed only on a fresh entry, not when a caller's
        // loop continues the previous run.
        if (target != g_dirty_interp_chain_target && run.entry) {
            ++run.entry->fresh_entries;
            u32 flag = 0;
            run.entry->resident_crc = psx_ovl_resident_crc_at(phys, &flag);
            run.entry->crc_flag = static_cast<u8>(flag);
            run.entry->ra = cpu->gpr[kRa];
        }
    }

    g_dirty_interp_chain_target = 0;
    // The current 4 KiB page and whether it is known dirty, kept so that straight-line code need
    // not query the dirty map at each instruction.
    u32 cur_page = phys >> 12;
    bool cur_dirty = dirty;

    // Entry poll: an interrupt that is deliverable now is taken before the first instruction;
    // otherwise every 64th entry checks.
    if (entry_poll_on()) {
        bool poll;
        // Deliverable means a pending, unmasked source, no exception in progress, and SR with both
        // bit 0 (interrupts enabled) and bit 10 (hardware interrupt line) set.
        if ((i_stat & i_mask) != 0 && !psx_get_in_exception() && (cpu->cop0[PSX_COP0_SR] & 0x401u) == 0x401u) {
            poll = true;
        } else {
            ++s_interp_entry_poll;
            poll = (s_interp_entry_poll & 63u) == 0;
        }
        if (poll) {
            cpu->pc = target;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(cpu, target);
            // pc 0 means the handler returned without a destination, so the run goes on at the
            // target.
            if (cpu->pc == 0) cpu->pc = target;
            // The handler resumed somewhere else. Nothing at the target has run, and the caller
            // continues from cpu->pc.
            if (!same_low29(cpu->pc, target)) {
                ++g_dirty_ram_blocks_run;
                g_dirty_interp_chain_target = cpu->pc;
                commit_pending(cpu);
                return end(run);
            }
        }
    }

    // True when interpreting game text that the compiled code was refused for; the loop then looks
    // for a point where compiled code can take over again.
    const bool handover = !in_span && in_text;
    // Span and kernel code go back to the caller at each control transfer, which lets
    // dirty_ram_run_span inspect every destination.
    const bool per_transfer_stop = in_span || m < PSX_KERNEL_AREA_END;
    // Kept for the unsupported-instruction report, as the run may change both registers.
    const u32 entry_ra = cpu->gpr[kRa], entry_sp = cpu->gpr[kSp];
    u32 pc = target;
    u32 from = target;  // the instruction that made the control transfer being taken
    u64 n = 0;
    for (;;) {
        // A decoded block of plain instructions runs where the word-by-word path below would do
        // just the same steps: inside a page known dirty, away from the handover to compiled
        // text, stopping at the stop address and the instruction guard as that path does.
        if (cur_dirty && !handover && !g_insn_gate_on && psx_interp::blocks_allowed()) {
            if (const psx_interp::Block *b = psx_interp::block_at(pc)) {
                // Capping the block at what the guard has left means n can reach kGuardInsns but
                // not jump over it, so the equality tests are enough.
                u64 limit = kGuardInsns - n;
                // Shortens the block when stop lies within it. With pc 0x80100000, stop 0x80100010
                // and 10 instructions, 12 is below 40 and the limit becomes 4. A stop equal to pc
                // wraps to a huge number and sets no limit, so a run that starts on its stop
                // address still executes.
                if (stop != 0 && stop - pc - 4u < 4u * b->count) limit = std::min<u64>(limit, (stop - pc) / 4u);
                u32 next = 0;
                int taken = 0;
                const u32 k = psx_interp::run_block(cpu, b, pc, static_cast<u32>(std::min<u64>(limit, b->count)), &next,
                                                    &taken);
                n += k;
                if (!taken) {
                    if (stop != 0 && next == stop) {
                        cpu->pc = stop;
                        dirty_ram_pump_boundary(cpu, stop, 2);
                        return common_exit(run, n);
                    }
                    pc = next;
                    if (n == kGuardInsns) [[unlikely]] return guard_exit(run, pc);
                    continue;
                }
                // The last instruction (a branch or one that raised an exception) moved control.
                from = pc + 4u * (k - 1u);
                goto transfer;
            }
        }
        {
            const u32 word = fetch(pc);
            u32 next;
            const int r =
                g_insn_gate_on ? exec_gated(cpu, pc, word, &next) : psx_interp::exec(cpu, pc, word, &next);
            if (g_unsupported_seen) [[unlikely]] {
                // Nothing has been interpreted yet, so the target can still be refused. Further
                // in, instructions have already taken effect; the run then ends as handled with pc
                // 0 and the details are recorded.
                if (n == 0) return decline(run);
                ++g_dirty_ram_unsupported_midblock;
                g_dirty_ram_last_unsupported_entry = target;
                g_dirty_ram_last_unsupported_entry_ra = entry_ra;
                g_dirty_ram_last_unsupported_entry_sp = entry_sp;
                g_dirty_ram_last_unsupported_insns = n;
                g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
                g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
                g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
                cpu->pc = 0;
                return common_exit(run, n);
            }
            ++g_dirty_ram_insns_run;
            ++n;
            if (r == 0) [[likely]] {
                const u32 np = next & PSX_PHYS_MASK;
                // The common case stays on the same dirty page and skips the tests under slow.
                // Kernel addresses take the slow way only when no load is pending, because the
                // patch-range test there needs that.
                if (cur_dirty && (np >> 12) == cur_page) [[likely]] {
                    // Still inside a page known dirty: no other test applies to it.
                    if (handover || (stop != 0 && next == stop) || (np < PSX_KERNEL_AREA_END && !s_ld_pend_armed)) goto slow;
                    pc = next;
                    if (n == kGuardInsns) [[unlikely]] return guard_exit(run, pc);
                    continue;
                }
            slow:
                // Compiled text can take over in the middle of a function if it accepts this exact
                // address.
                if (handover && psx_game_text_native_ok_full(next) && interp_enter_compiled(cpu, next)) {
                    ++g_dirty_ram_native_handoffs;
                    return common_exit(run, n);
                }
                if (stop != 0 && next == stop) {
                    cpu->pc = stop;
                    dirty_ram_pump_boundary(cpu, stop, 2);
                    return common_exit(run, n);
                }
                // Just past a patch range, native kernel code may start if the body there is
                // blessed. It waits until no delayed load is pending, and the run ends with pc at
                // that address for the caller to dispatch.
                if (!s_ld_pend_armed && np < PSX_KERNEL_AREA_END && psx_kernel_patch_range_ends_at(np) &&
                    psx_kernel_bless_dispatchable(np)) {
                    cpu->pc = next;
                    ++g_dirty_ram_native_handoffs;
                    return common_exit(run, n);
                }
                // Same dirty page: the cached page state still holds, so there is nothing to
                // update.
                if (cur_dirty && (np >> 12) == cur_page) {
                } else if (dirty_ram_is_dirty(next)) {
                    if ((np >> 12) != cur_page) {
                        cur_page = np >> 12;
                        cur_dirty = true;
                    }
                } else if (psx_game_address_in_text(next) && !psx_game_text_native_ok(next)) {
                    // Game text without usable compiled code goes on being interpreted. With
                    // cur_dirty false, each following instruction goes through the slow tests
                    // again.
                    cur_page = np >> 12;
                    cur_dirty = false;
                } else {
                    // Neither dirty nor refused game text, so the address goes back to the caller.
                    // The boundary's answer is not needed, since the run ends either way with
                    // cpu->pc set.
                    cpu->pc = next;
                    dirty_ram_pump_boundary(cpu, next, 3);
                    return common_exit(run, n);
                }
                pc = next;
                if (n == kGuardInsns) [[unlikely]] return guard_exit(run, pc);
                continue;
            }
            from = pc;
        }
    transfer:
        // A control transfer: `pc` holds the target.
        log_flow(cpu, from, cpu->pc);
        // A bail is unwinding outer calls, so the run leaves before any interrupt check.
        if (g_psx_call_bail) return common_exit(run, n);
        if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
        // Read only after the escape check, so a pc changed there is the one followed.
        const u32 t = cpu->pc;
        if (t == 0) return common_exit(run, n);
        // Here pc already holds the target, as the boundary requires. If an interrupt led
        // elsewhere, the run ends with that address in cpu->pc.
        if (dirty_ram_pump_boundary(cpu, t, 1)) return common_exit(run, n);
        cpu->pc = t;
        if (t == stop || per_transfer_stop) return common_exit(run, n);
        const u32 tp = t & PSX_PHYS_MASK;
        // Kernel code and clean pages are the caller's to dispatch, even when this run could reach
        // them directly.
        if (masked(t) < PSX_KERNEL_AREA_END || !dirty_ram_is_dirty(t)) return common_exit(run, n);
        // Tried before compiled text and before interpreting on, so a loop that jumps into code
        // with a native overlay version leaves the interpreter there.
        if (psx_ovl_is_candidate(tp) && psx_ovl_dispatch(cpu, t)) {
            ++g_dirty_ram_native_handoffs;
            return common_exit(run, n);
        }
        if (handover && interp_enter_compiled(cpu, t)) {
            ++g_dirty_ram_native_handoffs;
            return common_exit(run, n);
        }
        if (g_psx_mod_function_entry_hooks != 0 && psx_mod_hook_function_entry(cpu, t)) return common_exit(run, n);
        cur_page = tp >> 12;
        // The dirty test above has already vouched for the new page.
        cur_dirty = true;
        if ((n & 4095u) == 0) {
            psx_debug_poll();
            psx_debug_wait_if_paused();
        }
        if (g_dispatch_probe_hook) [[unlikely]]
            g_dispatch_probe_hook(cpu, t);
        pc = t;
        if (n == kGuardInsns) [[unlikely]] return guard_exit(run, pc);
    }
}

}  // namespace

extern "C" {

int dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop) {
    if (dirty_ram_dispatch_game(cpu, target)) [[likely]]
        return 1;
    return dispatch_ram_code(cpu, target, stop);
}

// Short way for a target with compiled game text. It answers 0 before touching any state whenever
// the long way has something extra to do: mod hooks, the recursion halt, the game-start mark, the
// two site counters, the exception sentinel or a span. A new special case in dispatch_ram_code for
// such targets needs a test here too.
int dirty_ram_dispatch_game(CPUState *cpu, u32 target) {
    if (g_psx_mod_function_entry_hooks != 0 || g_psx_dispatch_depth > recursion_limit() ||
        fntrace_game_start_pending() || target == kSite264 || target == kSite954 ||
        target == PSX_EXCEPTION_SENTINEL || span_contains(target))
        return 0;
    const PSXGameDispatchEntry *row = psx_game_text_native_row_cached(target);
    if (!row) return 0;
    // dirty_ram_dispatch's steps for a native entry, then interp_run_compiled_nested's, with
    // the row's guard question answered once: nothing between the two asks could write RAM.
    Run run(cpu, target);
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    g_psx_last_block = target;
    ++g_mixed_depth;
    ls_func_enter(target, 1);
    // Phase 3 covers just the compiled call; it is back at 1 for the exit record, and end then
    // restores the outer level's value.
    g_exec_phase = 3;
    psx_dispatch_game_row(cpu, target, row);
    g_exec_phase = 1;
    ls_func_exit(target, cpu, 1);
    --g_mixed_depth;
    return end(run);
}

// Runs [start, end) and answers 1 once control arrives at end, or 0 with the reason in
// s_span_failure. The codes are 1 for pc 0, 2 for leaving without a proper call, 3 for a bail, 4
// for the budget, 5 for a declined dispatch, 6 for bad arguments and 7 for a callee that returned
// elsewhere.
int dirty_ram_run_span(CPUState *cpu, u32 start, u32 end, u64 budget) {
    const u32 ps = start & PSX_PHYS_MASK, pe = end & PSX_PHYS_MASK;
    // Spans do not nest: a non-zero bound means one is already running. Both ends must be
    // word-aligned, in the same segment and in order.
    if (!cpu || s_span_lo != 0 || s_span_hi != 0 || ((start ^ end) & 0xE0000000u) != 0 || (start & 3u) ||
        (end & 3u) || ps > pe) {
        s_span_failure = SpanFailure{6, start, start, end, 0, 0, 0};
        return 0;
    }
    if (start == end) return 1;
    s_span_lo = ps;
    s_span_hi = pe;
    cpu->pc = start;
    const u64 insns0 = g_dirty_ram_insns_run;
    u32 ra = cpu->gpr[kRa];
    u32 p = start;
    u32 code = 0, returned_to = 0;
    for (;;) {
        if (p == end) break;
        if (p == 0) {
            code = 1;
            break;
        }
        if (g_psx_call_bail) {
            code = 3;
            break;
        }
        if (span_contains(p)) {
            // Tested between dispatches only, so one dispatch can carry the count past the budget
            // before the span fails.
            if (g_dirty_ram_insns_run - insns0 > budget) {
                code = 4;
                break;
            }
            if (!dirty_ram_dispatch(cpu, p, end)) {
                code = 5;
                break;
            }
            p = cpu->pc;
            // Read again after each dispatch, because the call test below works out the calling
            // instruction from it.
            ra = cpu->gpr[kRa];
            continue;
        }
        // Outside the span: only a call made from inside it may leave, and it must come back.
        const u32 site = ra - 8;
        const u32 w = span_contains(site) ? fetch(site) : 0xFFFFFFFFu;
        // Opcode 3 is jal; opcode 0 with function 9 is jalr. The all-ones word used for a site
        // outside the span matches neither.
        const bool is_call = (w >> 26) == 3u || ((w >> 26) == 0 && (w & 63u) == 9u);
        if (!span_contains(site) || !(ra == end || span_contains(ra)) || !is_call) {
            code = 2;
            break;
        }
        cpu->pc = 0;
        psx_dispatch_call(cpu, p, ra);
        if (g_psx_call_bail) {
            code = 3;
            break;
        }
        // A callee has returned properly when it leaves pc at 0 or at ra.
        if (cpu->pc != 0 && cpu->pc != ra) {
            code = 7;
            returned_to = cpu->pc;
            break;
        }
        p = ra;
    }
    // Reached from each break in the loop. If the bounds stayed set, the next call would be
    // refused with code 6 and ordinary dispatches into this range would count as span code.
    s_span_lo = 0;
    s_span_hi = 0;
    // The last load may still be in its delay, and the caller reads the registers next.
    commit_pending(cpu);
    if (code != 0) {
        s_span_failure = SpanFailure{code, p, start, end, cpu->gpr[kRa], returned_to, g_dirty_ram_insns_run - insns0};
        return 0;
    }
    return 1;
}
}
