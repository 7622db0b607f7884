// Shadow comparison of native overlay code (diff mode). A selected call runs for real in the
// interpreter while the bus records its accesses; then the candidate's native function runs
// on a copy of the entry context with those accesses replayed (reads served from the record,
// writes compared with it) and with the instruction cache, the cycle counter and the GTE's
// side effects in replay as well. The two results are compared field by field; a candidate
// that differs never runs natively again, one that passes 32 times runs natively from then on.
// An escape (exception frame, state restore, scheduler switch) that leaves a comparison ends
// it through the fix-ups below. Emulation thread only; the reports read without locks.
#include <cstring>

#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/gte/gte_api.h"
#include "core/gte/gte_precision.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/pipeline.h"
#include "util/json_out.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_dumps.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlay_loader_internal.h"
#include "overlays/overlay_loader_state.h"

namespace {

constexpr s32 kDivCap = 512;
constexpr s32 kDivPerEntry = 16;
constexpr s32 kPassesNeeded = 32;
constexpr u32 kContinuationCap = 8192;

// Divergence kinds, in the order the fields are compared.
enum : s32 {
    kDivPc = 1,
    kDivGpr = 2,
    kDivHi = 3,
    kDivLo = 4,
    kDivCop0 = 5,
    kDivCop2Data = 6,
    kDivCop2Ctrl = 7,
    kDivMulDivBusy = 8,
    kDivGteBusy = 9,
    kDivLoadCountdown = 10,
    kDivLoadSlot = 11,
    kDivLoadPrev = 12,
    kDivLoadPending = 13,
    kDivLoadLatency = 14,
    kDivCycles = 15,
    kDivReplay = 16,
    kDivThreadSwitch = 18,
};

struct OverlayShadowDivergence {
    u64 seq;
    u32 addr;
    s32 kind;
    s32 index;
    s64 cycle_native, cycle_interp;
    u32 trace_ops, replay_ops;
    s32 trace_kind;
    u32 trace_pc, trace_addr, trace_expected, trace_actual;
    s32 reg;
    u32 reg_native, reg_interp;
    s32 hi, lo;
    s64 ram_off;
    u32 ram_native, ram_interp;
};

// What a comparison borrows and gives back: switches at its start, and what the native half
// may change (kept as the interpreter half left it).
struct Saved {
    s32 irq_suppress, native_exec, mmio_watch, exec_phase;
};
struct Live {
    u32 func_addr, irq_calls;
    u64 irq_suppressed;
    s32 call_bail;
};

u8 s_in_shadow = 0;
s32 s_shadow_q = -1;     // the candidate being compared
s32 s_shadow_cand = -1;  // the same, while its native half runs
u64 s_shadow_epoch = 0;
bool s_shadow_scheduler_bail = false;
Saved s_saved{};
Live s_live{};
// What this comparison holds open, so that an escape closes exactly that.
bool s_own_icache = false, s_own_ls = false, s_own_cycle = false, s_own_gte = false;

u32 s_shadow_calls = 0, s_shadow_divs = 0, s_shadow_skipped_dev = 0, s_shadow_escapes = 0, s_shadow_escapes_native = 0;

struct FirstDivergence {
    s32 captured;
    u32 addr;
    u32 native_gpr[32], interp_gpr[32];
    u32 native_hi, native_lo, interp_hi, interp_lo;
} s_first{};

OverlayShadowDivergence s_sdiv[kDivCap];
s32 s_sdiv_n = 0;

Live live_now() {
    return {g_debug_current_func_addr, g_overlay_irq.calls, g_overlay_irq.suppressed, g_psx_call_bail};
}
void live_restore(const Live &l) {
    g_debug_current_func_addr = l.func_addr;
    g_overlay_irq.calls = l.irq_calls;
    g_overlay_irq.suppressed = l.irq_suppressed;
    g_psx_call_bail = l.call_bail;
}

void enter(s32 qi) {
    s_in_shadow = 1;
    s_shadow_q = qi;
    s_shadow_cand = -1;
    s_shadow_epoch = psx_exception_setjmp_epoch();
    s_saved = {g_overlay_irq.suppress, overlay_loader_get_native_exec(), g_shadow_mmio_watch, g_exec_phase};
    s_live = live_now();
    g_overlay_irq.suppress = 1;
    overlay_loader_set_native_exec(0);
    s_shadow_scheduler_bail = false;
}

void leave() {
    g_overlay_irq.suppress = s_saved.irq_suppress;
    overlay_loader_set_native_exec(s_saved.native_exec);
    g_shadow_mmio_watch = s_saved.mmio_watch;
    g_exec_phase = s_saved.exec_phase;
    s_in_shadow = 0;
    s_shadow_q = -1;
    s_shadow_cand = -1;
    s_shadow_scheduler_bail = false;
    s_own_icache = s_own_ls = s_own_cycle = s_own_gte = false;
}

// The shard's batched and accumulated cycles committed, so both halves count from one value.
void commit_held_cycles() {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    psx_cyc_batch_flush();
}

struct Difference {
    s32 kind = 0, index = 0;
    u32 native = 0, interp = 0;
};

template <class T>
bool differs(Difference &d, s32 kind, s32 index, T native, T interp) {
    if (native == interp) return false;
    d = {kind, index, static_cast<u32>(native), static_cast<u32>(interp)};
    return true;
}

// The first field in which the two contexts differ, in the divergence kinds' order.
bool first_difference(const CPUState &n, const CPUState &i, Difference &d) {
    if (differs(d, kDivPc, 0, n.pc, i.pc)) return true;
    for (s32 r = 0; r < 32; ++r)
        if (differs(d, kDivGpr, r, n.gpr[r], i.gpr[r])) return true;
    if (differs(d, kDivHi, 0, n.hi, i.hi) || differs(d, kDivLo, 0, n.lo, i.lo)) return true;
    for (s32 r = 0; r < 32; ++r)
        if (differs(d, kDivCop0, r, n.cop0[r], i.cop0[r])) return true;
    for (s32 r = 0; r < 32; ++r)
        if (differs(d, kDivCop2Data, r, n.cop2_data[r], i.cop2_data[r])) return true;
    for (s32 r = 0; r < 32; ++r)
        if (differs(d, kDivCop2Ctrl, r, n.cop2_ctrl[r], i.cop2_ctrl[r])) return true;
    if (differs(d, kDivMulDivBusy, 0, n.muldiv_busy_until, i.muldiv_busy_until)) return true;
    if (differs(d, kDivGteBusy, 0, n.gte_busy_until, i.gte_busy_until)) return true;
    for (s32 k = 0; k < 33; ++k)
        if (differs(d, kDivLoadCountdown, k, n.load_countdown[k], i.load_countdown[k])) return true;
    return differs(d, kDivLoadSlot, 0, n.load_slot, i.load_slot) ||
           differs(d, kDivLoadPrev, 0, n.load_prev, i.load_prev) ||
           differs(d, kDivLoadPending, 0, n.load_pending, i.load_pending) ||
           differs(d, kDivLoadLatency, 0, n.load_latency, i.load_latency);
}

struct Trace {
    u32 ops = 0, replayed = 0, kind = 0, pc = 0, addr = 0, expected = 0, actual = 0;
};

void note_divergence(s32 qi, const Difference &d, const CPUState &native, const CPUState &interp, s64 cycle_native,
                     s64 cycle_interp, const Trace &t, bool scheduler_bail) {
    OverlayCandidate &q = *overlay_loader_candidate(qi);
    q.diff_passes = 0;
    q.device_touch = 1;
    ++s_shadow_divs;
    if (scheduler_bail) {
        overlay_loader_blacklist(qi);
        loader_log("blacklist shadow scheduler divergence 0x%08X", q.entry);
    }
    if (!s_first.captured) {
        s_first.captured = 1;
        s_first.addr = q.entry;
        std::memcpy(s_first.native_gpr, native.gpr, sizeof s_first.native_gpr);
        std::memcpy(s_first.interp_gpr, interp.gpr, sizeof s_first.interp_gpr);
        s_first.native_hi = native.hi;
        s_first.native_lo = native.lo;
        s_first.interp_hi = interp.hi;
        s_first.interp_lo = interp.lo;
    }
    if (s_sdiv_n >= kDivCap) return;
    s32 of_entry = 0;
    for (s32 i = 0; i < s_sdiv_n; ++i) of_entry += s_sdiv[i].addr == q.entry;
    if (of_entry >= kDivPerEntry) return;
    OverlayShadowDivergence &r = s_sdiv[s_sdiv_n++];
    r = {};
    r.seq = s_shadow_calls;
    r.addr = q.entry;
    r.kind = d.kind;
    r.index = d.index;
    r.cycle_native = cycle_native;
    r.cycle_interp = cycle_interp;
    r.trace_ops = t.ops;
    r.replay_ops = t.replayed;
    r.trace_kind = static_cast<s32>(t.kind);
    r.trace_pc = t.pc;
    r.trace_addr = t.addr;
    r.trace_expected = t.expected;
    r.trace_actual = t.actual;
    r.reg = d.kind == kDivGpr ? d.index : -1;
    r.reg_native = d.native;
    r.reg_interp = d.interp;
    r.hi = d.kind == kDivHi;
    r.lo = d.kind == kDivLo;
    r.ram_off = -1;
}

// Ends a comparison that an escape leaves: the candidate never runs natively again.
void shadow_escape_cleanup() {
    if (OverlayCandidate *q = overlay_loader_candidate(s_shadow_q)) {
        q->device_touch = 1;
        q->diff_passes = 0;
    }
    if (s_own_gte) gte_replay_side_effects_end();
    if (s_own_cycle) psx_cycle_replay_end();
    if (s_own_icache) psx_icache_shadow_abort();
    if (s_own_ls) ls_shadow_abort();
    ++s_shadow_escapes;
    if (s_shadow_cand >= 0) {
        ++s_shadow_escapes_native;
        gte_precision_speculative_end();
    }
    live_restore(s_live);
    leave();
}

// One step of the native half after q's function left it with `pc` set. A call out of q (the
// link names one of q's own continuations) runs the callee until it comes back there, on the
// stack q called it from, and q then resumes natively at that continuation: the dispatcher
// judges a return by the stack it was entered on, so a dispatch begun inside q's frame would
// take q's own return to ra, on the caller's stack, for a recursive activation and run on into
// the caller. Anything else (a jump out of q, after its frame is gone) runs as the rest of the
// call, back to ra.
void run_continuation(CPUState &native, s32 qi, u32 ra) {
    const u32 at = native.pc, link = native.gpr[31];
    const OverlayCandidate *q = overlay_loader_candidate(qi);
    const bool call_out = link != ra && q && ovl::has_range_containing(*q, link & 0x1FFFFFFFu);
    native.pc = 0;
    g_exec_phase = 3;
    psx_dispatch_call(&native, at, call_out ? link : ra);
    if (!call_out || native.pc != 0 || g_psx_call_bail) return;
    native.pc = link;
    overlay_loader_run_candidate_fn(&native, qi);
}

void run_pending_flush() {
    if (void (*flush)(void) = g_overlay_flush_pending_cycles) {
        g_overlay_flush_pending_cycles = nullptr;
        flush();
    }
}

}  // namespace

extern "C" {

int overlay_shadow_compare(CPUState *cpu, s32 qi, u32 pc) {
    if (s_in_shadow || !overlay_loader_candidate(qi)) return 0;
    enter(qi);
    commit_held_cycles();
    const CPUState entry = *cpu;
    const u32 ra = entry.gpr[31];
    const u64 start = psx_get_cycle_count();

    // Interpreter half, for real; nested overlay calls are interpreted too (native off).
    s_own_icache = psx_icache_shadow_record_begin() == 1;
    s_own_ls = ls_shadow_record_begin() == 1;
    const int ran = dirty_ram_dispatch(cpu, pc, ra);
    Trace trace;
    int saw_exception = 0;
    const bool replayable = s_own_ls && ls_shadow_record_end(&trace.ops, &saw_exception) == 1;
    s_own_ls = false;
    ++s_shadow_calls;
    psx_cyc_batch_flush();
    const s64 cycle_interp = static_cast<s64>(psx_get_cycle_count() - start);
    if (!ran || !s_own_icache || !replayable || saw_exception) {
        ++s_shadow_skipped_dev;
        psx_icache_shadow_abort();
        leave();
        return ran ? 1 : 0;
    }

    // Native half on a copy of the entry context.
    s_live = live_now();
    CPUState native = entry;
    s_own_ls = ls_shadow_replay_begin() == 1;
    const bool icache_replay = s_own_ls && psx_icache_shadow_replay_begin() == 1;
    s_own_cycle = icache_replay && psx_cycle_replay_begin(start) == 1;
    s_own_gte = s_own_cycle && gte_replay_side_effects_begin() == 1;
    bool scheduler_bail = false, native_ran = false;
    s64 cycle_native = 0;
    if (s_own_gte) {
        native_ran = true;
        g_psx_call_bail = 0;
        s_shadow_cand = qi;
        overlay_loader_run_candidate_fn(&native, qi);
        for (u32 n = 0; native.pc != 0 && native.pc != ra && !g_psx_call_bail && n < kContinuationCap; ++n)
            run_continuation(native, qi, ra);
        g_exec_phase = s_saved.exec_phase;
        s_shadow_cand = -1;
        scheduler_bail = s_shadow_scheduler_bail;
        s_shadow_scheduler_bail = false;
        gte_replay_side_effects_end();
        psx_cyc_batch_flush();
    }
    s_own_gte = false;
    if (s_own_cycle) cycle_native = static_cast<s64>(psx_cycle_replay_end() - start);
    s_own_cycle = false;
    if (icache_replay) psx_icache_shadow_replay_end();
    const bool matched = s_own_ls && ls_shadow_replay_end(&trace.replayed, &trace.kind, &trace.pc, &trace.addr,
                                                          &trace.expected, &trace.actual) == 1;
    s_own_ls = false;
    psx_icache_shadow_abort();
    live_restore(s_live);

    Difference d;
    if (!native_ran || !matched) d.kind = kDivReplay;
    else if (!first_difference(native, *cpu, d)) {
        if (cycle_native != cycle_interp) d.kind = kDivCycles;
        else if (scheduler_bail) d.kind = kDivThreadSwitch;
    }
    OverlayCandidate &q = *overlay_loader_candidate(qi);
    if (d.kind == 0) {
        if (q.diff_passes < kPassesNeeded) ++q.diff_passes;
    } else {
        note_divergence(qi, d, native, *cpu, cycle_native, cycle_interp, trace, scheduler_bail);
    }
    leave();
    return 1;
}

s32 overlay_shadow_native_candidate(void) { return s_shadow_cand; }

void overlay_shadow_reset(void) {
    s_in_shadow = 0;
    s_shadow_q = s_shadow_cand = -1;
    s_shadow_epoch = 0;
    s_shadow_scheduler_bail = false;
    s_saved = Saved{};
    s_live = Live{};
    s_own_icache = s_own_ls = s_own_cycle = s_own_gte = false;
    s_shadow_calls = s_shadow_divs = s_shadow_skipped_dev = s_shadow_escapes = s_shadow_escapes_native = 0;
    s_first = FirstDivergence{};
    s_sdiv_n = 0;
}
int overlay_loader_in_shadow(void) { return s_in_shadow; }
const u8 *overlay_loader_shadow_flag(void) { return &s_in_shadow; }
int psx_overlay_shadow_diff_active(void) { return s_in_shadow; }

int overlay_loader_shadow_native_thread_switch_bail(void) {
    if (!s_in_shadow || s_shadow_cand < 0) return 0;
    s_shadow_scheduler_bail = true;
    g_psx_call_bail = 1;
    return 1;
}

void overlay_loader_shadow_escape_fixup(u64 epoch) {
    run_pending_flush();
    if (s_in_shadow && epoch <= s_shadow_epoch) shadow_escape_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    run_pending_flush();
    if (s_in_shadow) shadow_escape_cleanup();
}

void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *first_addr) {
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_shadow_divs;
    if (first_addr) *first_addr = s_first.captured ? s_first.addr : 0;
}

int overlay_loader_dump_shadow(char *buf, size_t size) {
    using ull = unsigned long long;
    PsxJsonOut o(buf, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size));
    o.put("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"interior_gated\":%llu,"
          "\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%u,\"escapes_native\":%u,\"records\":[",
          overlay_loader_diff_mode(), ull(s_shadow_calls), ull(s_shadow_divs), ull(s_shadow_skipped_dev),
          ull(overlay_loader_diffgate_count()), s_in_shadow, overlay_loader_get_native_exec(), s_shadow_escapes,
          s_shadow_escapes_native);
    static const char kEnd[] = "]}";
    for (s32 i = 0; i < s_sdiv_n; ++i) {
        const OverlayShadowDivergence &r = s_sdiv[i];
        if (!o.entry(200, sizeof kEnd,
                     "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
                     "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
                     "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
                     "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
                     "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
                     i == 0 ? "" : ",", ull(r.seq), r.addr, r.kind, r.index, r.reg, r.reg_native, r.reg_interp, r.hi, r.lo,
                     static_cast<long long>(r.ram_off), r.ram_native, r.ram_interp, ull(r.cycle_native),
                     ull(r.cycle_interp), r.trace_ops, r.replay_ops, r.trace_kind, r.trace_pc, r.trace_addr,
                     r.trace_expected, r.trace_actual))
            break;
    }
    o.put("%s", kEnd);
    return o.length();
}

int overlay_loader_dump_shadow_detail(char *buf, size_t size) {
    static const char *const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    constexpr size_t kEnd = 110;  // the closing text below, NUL included
    const FirstDivergence &f = s_first;
    PsxJsonOut o(buf, size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size));
    o.put("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", f.captured, f.addr);
    const char *sep = "";
    for (int r = 0; r < 32; ++r) {
        if (f.native_gpr[r] == f.interp_gpr[r]) continue;
        if (!o.entry(80, kEnd, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", sep, r,
                     kNames[r], f.native_gpr[r], f.interp_gpr[r]))
            break;
        sep = ",";
    }
    o.put("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}}",
          f.native_hi, f.interp_hi, f.native_lo, f.interp_lo);
    return o.length();
}

}  // extern "C"
