// Exception delivery. The check runs at every block end of generated code, so its common
// cases (frozen time, nothing pending, pending but masked by Status) return after a few loads
// and one counter. Every frame here can be abandoned by a longjmp (RFE escape, scheduler
// escape, state load), so none of them holds anything with a destructor.
#include "core/cpu/exceptions.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/dma_exec_state.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/core_test_seams.h"
#include "core/cpu/host_time.h"
#include "core/cpu/scheduler.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/mod_hooks.h"
#include "core/state/netplay_machine.h"
#include "core/state/state_hooks.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_clock_hooks.h"
#include "core/time/device_service.h"
#include "core/time/idle_note_inline.h"
#include "core/time/scheduled_events.h"
#include "core/trace/event_ring.h"
#include "core/overlay_hooks.h"
#include "util/number_reader.h"
#include "platform/env.h"

extern "C" {
u32 g_exception_real_epc = 0;
u32 g_async_rfe_resume_pc = 0;
u64 g_async_rfe_set_count = 0;
s32 g_exc_escape_reason = 0;
s32 g_rfe_escape_pending = 0;
u64 g_exc_setjmp_epoch = 0;
void *g_exception_owner_fiber = nullptr;
s32 g_pending_exception_longjmp = 0;

u32 dispatch_count = 0;
u64 g_irq_deliver_count = 0;
u64 g_vblank_deliver_count = 0;
u64 g_cdrom_deliver_count = 0;
u64 g_exc_cycles_total = 0;
u64 g_exc_exits_total = 0;
u64 g_exc_src_deliveries[12] = {};
u64 g_exc_src_cycles[12] = {};
u64 g_nestgate_depth = 0;
u64 g_nestgate_rfepend = 0;
u64 g_nestgate_escreason = 0;
u64 g_nestgate_iec = 0;
IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE] = {};
u64 g_irqctx_seq = 0;
}

namespace {

constexpr u32 kSrIec = 1u;
constexpr u32 kSrIm2 = 0x400u;
constexpr u32 kSrBev = 1u << 22;
constexpr u32 kSwMask = 0x300u;
constexpr u32 kCauseExcCode = 0x7Cu;
constexpr u32 kLow29 = 0x1FFFFFFFu;
constexpr u32 kRomWindowMask = 0x1FF80000u;
constexpr u32 kRomWindow = 0x1FC00000u;
constexpr u32 kRamVector = 0x80000080u;
constexpr u32 kRomVector = 0xBFC00180u;
constexpr u32 kDiagWord = 0x80079D44u;
constexpr u32 kPollMask = 0x3FFFu;
constexpr u32 kRegV0 = 2, kRegV1 = 3, kRegSp = 29, kRegRa = 31;

// Delivery state (emulation thread).
u8 in_exception = 0;
s32 exception_nest_depth = 0;
u64 post_exception_cooldown_until = 0;
std::jmp_buf exception_jmpbuf;
u32 s_compiled_interrupt_resume_pc = 0;
u32 s_last_interrupt_check_pc = 0;
u64 s_last_interrupt_check_cycle = ~0ull;
u8 s_defer_switch_pending = 0;
u32 s_defer_switch_from = 0;
u32 s_defer_switch_target = 0;
u32 s_snapshot_host_call_depth = 0;

// Counters.
u64 total_checks = 0;
u32 s_fast_maintenance = 0;
u64 exception_entries_total = 0;
// Dispatcher passes made while an interrupt handler ran (outermost deliveries, nested ones
// included): the rest are the guest's own calls, which the freeze watchdog counts as progress.
u32 s_handler_dispatches = 0;
u64 exception_reentry_blocks = 0;
u64 s_irq_path_entry = 0, s_irq_path_fast_sr = 0, s_irq_path_fast_none = 0, s_irq_path_eval = 0;
u64 s_need_defer = 0, s_need_irq = 0, s_skip_none = 0, s_skip_sr = 0, s_skip_cooldown = 0, s_skip_nested = 0;
u32 s_last_istat = 0;
u16 s_last_outcome = 0xFFFFu;

// Switches, read once.
s32 s_clear_resume_latch = -1;  // -1 unread
s32 s_same_thread_mode = -2;    // -2 unread, -1 automatic
s32 s_defer_switch = -1;        // -1 unread

inline s32 sext16(u32 v) { return static_cast<s16>(static_cast<u16>(v)); }
inline bool same_low29(u32 a, u32 b) { return ((a ^ b) & kLow29) == 0; }

bool clear_resume_latch() {
    if (s_clear_resume_latch < 0) {
        const char *v = platform_env_get("PSX_EXC_CLEAR_RESUME_LATCH");
        // Any number but 0 is on, however large: held at the end of the range, never its low bits.
        s_clear_resume_latch = (!v || !*v) ? 1 : (num_saturate<s64>(v, kNumCDec, 0) != 0 ? 1 : 0);
    }
    return s_clear_resume_latch != 0;
}

s32 same_thread_mode() {
    if (s_same_thread_mode == -2) {
        const char *v = platform_env_get("PSX_SAME_THREAD_RESTORE");
        s32 m = -1;
        // A number outside -1..3 is not taken, however large (4294967297 is not 1).
        if (v && *v) m = num_or<s32>(v, kNumCDec, -1, -1, 3);
        s_same_thread_mode = m;
    }
    if (s_same_thread_mode >= 0) return s_same_thread_mode;
    return (psx_netplay_active() || psx_selfcheck_enabled()) ? 3 : 1;
}

// The hint: the interpreter pump's resume address when one runs, else the caller's.
inline u32 check_hint() {
    return g_dirty_safe_resume_pc != 0 ? g_dirty_safe_resume_pc : s_compiled_interrupt_resume_pc;
}

inline u32 latch_check_pc() {
    const u32 hint = check_hint();
    s_last_interrupt_check_pc = hint;
    s_last_interrupt_check_cycle = psx_cycle_count_now();
    return hint;
}

void run_polls(CPUState *cpu, u32 pc) {
    psx_state_savestate_poll(cpu, pc);
    psx_netplay_poll_snap(cpu, pc);
    psx_state_selfcheck_poll(cpu, pc);
    psx_rewind_poll(cpu, pc);
}

// The rare part of the maintenance tick, kept out of line so that the tick's counter test
// stays inlined on the interrupt check's fast paths.
[[gnu::noinline]] void maintenance_polls(CPUState *cpu) {
    run_polls(cpu, s_compiled_interrupt_resume_pc);
    psx_debug_poll();
}

inline void maintenance_tick(CPUState *cpu) {
    if ((++s_fast_maintenance & kPollMask) != 0) return;
    maintenance_polls(cpu);
}

inline void lower_suppression() {
    if (g_ls_suppress_record > 0) --g_ls_suppress_record;
}

void record_outcome(u16 outcome) {
    const bool changed = s_last_outcome != outcome;
    s_last_outcome = outcome;
    if (changed && outcome >= PSX_IRQ_OUTCOME_NESTED && outcome <= PSX_IRQ_OUTCOME_MASKED)
        event_ring_record(2, static_cast<u8>(outcome & 0xFFu));
}

void clear_deferred_switch() {
    s_defer_switch_pending = 0;
    s_defer_switch_from = 0;
    s_defer_switch_target = 0;
}

// Takes a waiting thread switch at check pc p when that is safe. Returns 1 when the check must
// return at once (a native overlay frame unwinds first); a switch made does not return.
int attempt_deferred_switch(CPUState *cpu, u32 p) {
    if (!psx_hle_scheduler_enabled()) return 0;
    const u32 from = s_defer_switch_from;
    const u32 target = s_defer_switch_target;
    if (from == 0 || target == 0 || psx_sched_current_tcb(cpu) != from) {
        clear_deferred_switch();
        psx_debug_log_thread_event(33, cpu, from, target, p);
        return 0;
    }
    if (g_cosim_dirty_pump_site != 0 || p == 0 || (p & 3u) != 0 || !psx_is_dispatchable(p)) return 0;
    if (psx_ovl_shadow_thread_switch_bail() == 1) return 1;
    clear_deferred_switch();
    psx_sched_save_context(cpu, from, p);
    psx_sched_set_current_tcb(cpu, target);
    psx_debug_log_thread_event(32, cpu, from, target, p);
    g_dirty_interp_active = 0;
    s_compiled_interrupt_resume_pc = 0;
    psx_sched_escape_switch(target);
}

// What the delivery keeps for its exit. Lives in the delivering frame, which stays on the host
// stack until the handler is done.
struct DeliveryFrame {
    u32 gpr[32];
    u32 hi, lo;
    u32 entry_istat;
    u32 sr_entry;
    u32 entry_tcb;
    u32 handler;
    u64 entry_cycle;
    IrqCtxRecord *rec;
    u8 prev_in_exception;
    u32 prev_real_epc;
    void *owner_fiber;
    s32 pending_longjmp;
    s32 interp_active;
    u32 safe_resume_pc;
    u32 async_rfe_resume_pc;
    s32 exec_phase;
    s32 dispatch_depth;
    std::jmp_buf outer_jmpbuf;
    PSXModEntryContext mod_ctx;
    u32 host_call_depth;
    u32 redirects;
    u32 dispatches_at_entry;
};

// Runs the handler under the exception frame until it is done: by returning, by the RFE
// escape (code 1), or after any number of state-restoring escapes (code 2), each of which
// continues the guest at `pc` inside the same frame.
__attribute__((noinline)) void run_handler(CPUState *cpu, DeliveryFrame *f) {
    CPUState *volatile vcpu = cpu;
    DeliveryFrame *volatile vf = f;
    volatile u32 target = f->handler;
    for (;;) {
        int code;
        switch (setjmp(exception_jmpbuf)) {
        case 0: code = 0; break;
        case 2: code = 2; break;
        case 1: code = 1; break;
        default: code = 3; break;
        }
        if (code == 0) {
            psx_dispatch(vcpu, target);
            return;
        }
        psx_mod_call_entry_context_restore(&vf->mod_ctx);
        s_snapshot_host_call_depth = vf->host_call_depth;
        if (code == 2) {
            ++vf->redirects;
            g_psx_dispatch_depth = 0;
            psx_debug_log_restore_event(3, vcpu->pc, 2);
            target = vcpu->pc;
            continue;
        }
        if (code == 1) {
            g_psx_dispatch_depth = 0;
            psx_debug_log_restore_event(4, vcpu->pc, 1);
        }
        return;
    }
}

bool rom_or_ram_resume(u32 p) {
    return p != 0 && (p & 3u) == 0 && ((p & 0x1FFFFFFCu) < g_psx_ram_size || (p & kRomWindowMask) == kRomWindow);
}

// The resume address is accepted when it can be resumed: aligned, and in RAM or in dispatchable
// ROM. The sentinel itself is never taken as a real address.
bool epc_acceptable(u32 p) {
    if (p == 0 || (p & 3u) != 0 || p == PSX_EXCEPTION_SENTINEL) return false;
    if ((p & kLow29) < g_psx_ram_size) return true;
    return (p & kRomWindowMask) == kRomWindow && psx_is_dispatchable(p);
}

__attribute__((noinline)) void deliver(CPUState *cpu, u32 hint) {
    record_outcome(PSX_IRQ_OUTCOME_DELIVERED);
    event_ring_record_aux(1, 0, hint);
    const u32 pend = i_stat & i_mask;
    ++g_irq_deliver_count;
    if (pend & 1u) ++g_vblank_deliver_count;
    if (pend & 4u) ++g_cdrom_deliver_count;

    DeliveryFrame f;
    f.entry_cycle = psx_get_cycle_count();
    IrqCtxRecord *rec = &g_irqctx_ring[g_irqctx_seq & (PSX_IRQCTX_RING_SIZE - 1)];
    *rec = IrqCtxRecord{};
    rec->seq = g_irqctx_seq;
    rec->cycle = f.entry_cycle;
    rec->frame = static_cast<u32>(s_frame_count);
    rec->istat = i_stat;
    rec->imask = i_mask;
    rec->sr = cpu->cop0[PSX_COP0_SR];
    rec->d44 = cpu->read_word ? cpu->read_word(kDiagWord) : 0u;
    rec->cdrom_active = static_cast<u32>(psx_clk_dma_cdrom_transfer_active());
    rec->vblank = (pend & 1u) ? 1u : 0u;
    rec->dma_depth = g_dma_exec_depth;
    f.rec = rec;
    ++g_irqctx_seq;
    ls_note_exception_entry();

    f.prev_in_exception = in_exception;
    f.prev_real_epc = g_exception_real_epc;
    f.dispatches_at_entry = g_psx_recent_fn_i;
    ++exception_nest_depth;
    in_exception = 1;
    ++exception_entries_total;
    f.entry_istat = i_stat;
    f.sr_entry = cpu->cop0[PSX_COP0_SR];

    // The CPU's own entry: ExcCode 0 (interrupt), IP2 current, the KU/IE pairs pushed.
    const u32 ip2 = (i_stat & i_mask & PSX_IRQ_LINE_MASK) != 0 ? PSX_CAUSE_IP2 : 0u;
    cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & ~(kCauseExcCode | PSX_CAUSE_IP2)) | ip2;
    cpu->cop0[PSX_COP0_SR] = psx_sr_push(cpu->cop0[PSX_COP0_SR]);
    g_rfe_escape_pending = 0;

    u32 candidate = hint;
    if (candidate == 0 && psx_scheduler_top_level_resume_active() && rom_or_ram_resume(cpu->pc)) candidate = cpu->pc;
    u32 epc;
    f.async_rfe_resume_pc = g_async_rfe_resume_pc;
    if (epc_acceptable(candidate)) {
        epc = candidate;
        g_exc_escape_reason = PSX_EXC_REASON_REAL_EPC;
        g_async_rfe_resume_pc = epc;
        ++g_async_rfe_set_count;
    } else {
        psx_host_write_word(PSX_EXCEPTION_SENTINEL, 0);
        epc = PSX_EXCEPTION_SENTINEL;
        g_exc_escape_reason = PSX_EXC_REASON_SENTINEL;
        g_async_rfe_resume_pc = 0;
    }
    cpu->cop0[PSX_COP0_EPC] = epc;
    g_exception_real_epc = epc;
    rec->take_pc = candidate;
    rec->real_epc = epc;
    rec->entry_sp = cpu->gpr[kRegSp];
    rec->pump_site = static_cast<u32>(g_cosim_dirty_pump_site);

    std::memcpy(f.gpr, cpu->gpr, sizeof f.gpr);
    f.hi = cpu->hi;
    f.lo = cpu->lo;
    f.entry_tcb = psx_sched_current_tcb(cpu);

    // The vector's two-instruction address load (upper half, then the signed lower half) is
    // executed here and its target entered directly.
    if (f.sr_entry & kSrBev) {
        f.handler = kRomVector;
    } else {
        const u32 w0 = cpu->read_word(kRamVector);
        const u32 w1 = cpu->read_word(kRamVector + 4);
        f.handler = (w0 << 16) + static_cast<u32>(sext16(w1));
        const u32 rt = (w1 >> 16) & 31u;
        if (rt != 0) cpu->gpr[rt] = f.handler;
    }

    f.owner_fiber = g_exception_owner_fiber;
    f.pending_longjmp = g_pending_exception_longjmp;
    g_exception_owner_fiber = psx_fiber_current();
    g_pending_exception_longjmp = 0;
    if (g_psx_call_bail != 0) {
        ++g_psx_bail_anomaly;
        g_psx_call_bail = 0;
    }
    f.interp_active = g_dirty_interp_active;
    g_dirty_interp_active = 0;
    const bool latch_switch = clear_resume_latch();
    f.safe_resume_pc = g_dirty_safe_resume_pc;
    if (latch_switch) g_dirty_safe_resume_pc = 0;
    f.exec_phase = g_exec_phase;
    g_exec_phase = 3;
    f.dispatch_depth = g_psx_dispatch_depth;
    g_psx_dispatch_depth = 0;
    std::memcpy(&f.outer_jmpbuf, &exception_jmpbuf, sizeof(std::jmp_buf));
    psx_mod_call_entry_context_save(&f.mod_ctx);
    f.host_call_depth = s_snapshot_host_call_depth;
    f.redirects = 0;
    ++g_exc_setjmp_epoch;

    run_handler(cpu, &f);

    // Exit: the host context as it was before the handler.
    g_exception_owner_fiber = f.owner_fiber;
    g_pending_exception_longjmp = f.pending_longjmp;
    g_dirty_interp_active = f.interp_active;
    std::memcpy(&exception_jmpbuf, &f.outer_jmpbuf, sizeof(std::jmp_buf));
    if (latch_switch) g_dirty_safe_resume_pc = f.safe_resume_pc;
    g_async_rfe_resume_pc = f.async_rfe_resume_pc;
    g_exec_phase = f.exec_phase;
    g_psx_dispatch_depth = f.dispatch_depth;

    const u32 exit_tcb = psx_sched_current_tcb(cpu);
    const s32 reason = g_exc_escape_reason;
    const u32 real = g_exception_real_epc;
    const bool same_tcb = f.entry_tcb != 0 && f.entry_tcb == exit_tcb;
    bool same_thread = false;
    switch (same_thread_mode()) {
    case 3: same_thread = (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_TCB_RETURN) && same_tcb; break;
    case 2: same_thread = reason != PSX_EXC_REASON_SENTINEL && real != 0 && same_low29(real, cpu->pc) && same_tcb; break;
    case 1: same_thread = reason != PSX_EXC_REASON_SENTINEL && real != 0 && same_low29(real, cpu->pc); break;
    default: break;
    }
    if (real == PSX_EXCEPTION_SENTINEL && same_tcb &&
        (reason == PSX_EXC_REASON_RFE || reason == PSX_EXC_REASON_TCB_RETURN)) {
        if (psx_scheduler_top_level_resume_active()) {
            const u32 r = s_compiled_interrupt_resume_pc != 0 ? s_compiled_interrupt_resume_pc : s_last_interrupt_check_pc;
            if (r != 0) cpu->pc = r;
        } else {
            cpu->pc = 0;
        }
        same_thread = true;
    }
    const bool restored = same_thread || reason == PSX_EXC_REASON_SENTINEL;

    const u64 now = psx_get_cycle_count();
    rec->exit_pc = cpu->pc;
    rec->exit_reason = static_cast<u32>(reason);
    rec->same_thread = same_thread ? 1u : 0u;
    rec->restored = restored ? 1u : 0u;
    rec->v0_exit = cpu->gpr[kRegV0];
    rec->v0_saved = f.gpr[kRegV0];
    rec->v1_exit = cpu->gpr[kRegV1];
    rec->v1_saved = f.gpr[kRegV1];
    rec->ra_exit = cpu->gpr[kRegRa];
    rec->ra_saved = f.gpr[kRegRa];
    rec->redirects = f.redirects;
    rec->exit_cycle = now;
    const u64 elapsed = now - f.entry_cycle;
    g_exc_cycles_total += elapsed;
    ++g_exc_exits_total;
    const u32 lines = rec->istat & rec->imask & PSX_IRQ_LINE_MASK;
    if (lines == 0) {
        ++g_exc_src_deliveries[11];
        g_exc_src_cycles[11] += elapsed;
    } else {
        for (u32 line = 0; line < 11; ++line) {
            if (lines & (1u << line)) {
                ++g_exc_src_deliveries[line];
                g_exc_src_cycles[line] += elapsed;
            }
        }
    }

    if (restored) {
        std::memcpy(cpu->gpr, f.gpr, sizeof f.gpr);
        cpu->hi = f.hi;
        cpu->lo = f.lo;
    }
    g_rfe_escape_pending = 0;
    g_exc_escape_reason = 0;
    if ((cpu->cop0[PSX_COP0_SR] & kSrIec) == 0) cpu->cop0[PSX_COP0_SR] = psx_sr_pop(cpu->cop0[PSX_COP0_SR]);
    in_exception = f.prev_in_exception;
    if (!f.prev_in_exception) s_handler_dispatches += g_psx_recent_fn_i - f.dispatches_at_entry;
    if (exception_nest_depth > 0) --exception_nest_depth;
    // The enclosing delivery keeps deciding its own exit by its own EPC.
    if (f.prev_in_exception) g_exception_real_epc = f.prev_real_epc;

    // A handler that acknowledged nothing is not re-entered for a while; one that served the
    // SIO may be re-entered at once (the pad and card exchange is paced by it).
    const u32 pend_now = i_stat & i_mask;
    if (pend_now != 0 && i_stat == f.entry_istat)
        post_exception_cooldown_until = now + PSX_EXC_COOLDOWN_UNACKED;
    else if (((pend_now | (f.entry_istat & ~i_stat)) & 0x80u) != 0)
        post_exception_cooldown_until = 0;
    else
        post_exception_cooldown_until = now + PSX_EXC_COOLDOWN_ACKED;

    if (f.prev_in_exception) return;

    // The handler made another thread current: switch now, or, with native frames live above
    // the check, let the interrupted thread run on to the next service-path check.
    if (!psx_hle_scheduler_enabled() || f.entry_tcb == 0 || exit_tcb == 0 || f.entry_tcb == exit_tcb ||
        psx_tcb_state(cpu, exit_tcb) != PSX_TCB_IN_USE)
        return;
    if (psx_ovl_shadow_thread_switch_bail() == 1) return;
    if (defer_switch_enabled() && (real & 0x1FFF0000u) != 0 && (g_call_unit_depth != 0 || g_psx_dispatch_depth != 0) &&
        real != PSX_EXCEPTION_SENTINEL && (real & 3u) == 0 && psx_is_dispatchable(real)) {
        std::memcpy(cpu->gpr, f.gpr, sizeof f.gpr);
        cpu->hi = f.hi;
        cpu->lo = f.lo;
        cpu->cop0[PSX_COP0_SR] = f.sr_entry;
        cpu->pc = real;
        psx_sched_set_current_tcb(cpu, f.entry_tcb);
        s_defer_switch_from = f.entry_tcb;
        s_defer_switch_target = exit_tcb;
        s_defer_switch_pending = 1;
        s_compiled_interrupt_resume_pc = 0;
        psx_debug_log_thread_event(31, cpu, f.entry_tcb, exit_tcb, cpu->pc);
        return;
    }
    psx_debug_log_thread_event(30, cpu, f.entry_tcb, exit_tcb, cpu->pc);
    s_compiled_interrupt_resume_pc = 0;
    g_dirty_interp_active = 0;
    psx_sched_escape_switch(exit_tcb);
}

// Evaluation: the gates in order, then delivery.
void evaluate(CPUState *cpu) {
    ++s_irq_path_eval;
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    const u32 pending = i_stat & i_mask;
    const u32 sw = sr & cpu->cop0[PSX_COP0_CAUSE] & kSwMask;
    if ((pending | sw) == 0) {
        record_outcome(PSX_IRQ_OUTCOME_NONE);
        return;
    }
    if (in_exception) {
        // One nested delivery is possible: at depth 1, with interrupts re-enabled by the handler.
        bool blocked = true;
        if (exception_nest_depth >= 2) ++g_nestgate_depth;
        else if (g_rfe_escape_pending) ++g_nestgate_rfepend;
        else if (g_exc_escape_reason != 0) ++g_nestgate_escreason;
        else if ((sr & kSrIec) == 0) ++g_nestgate_iec;
        else blocked = false;
        if (blocked) {
            ++exception_reentry_blocks;
            record_outcome(PSX_IRQ_OUTCOME_NESTED);
            return;
        }
    }
    if (post_exception_cooldown_until != 0) {
        if (psx_get_cycle_count() < post_exception_cooldown_until) {
            record_outcome(PSX_IRQ_OUTCOME_COOLDOWN);
            return;
        }
        post_exception_cooldown_until = 0;
    }
    if ((sr & kSrIec) == 0) {
        record_outcome(PSX_IRQ_OUTCOME_IEC_OFF);
        return;
    }
    if (!((pending != 0 && (sr & kSrIm2) != 0) || sw != 0)) {
        record_outcome(PSX_IRQ_OUTCOME_MASKED);
        return;
    }
    deliver(cpu, check_hint());
}

// From the hint on: the polls, the scheduled events and the idle note of a servicing check,
// then the gates and delivery. `service` is false for a check that found an interrupt pending.
[[gnu::noinline]] void check_tail(CPUState *cpu, bool service) {
    const u32 hint = latch_check_pc();
    ++g_ls_suppress_record;
    ++total_checks;
    if (!service) {
        if ((total_checks & kPollMask) == 0) {
            run_polls(cpu, hint);
            psx_debug_poll();
        }
    } else {
        if ((total_checks & kPollMask) == 0) psx_debug_poll();
        interrupts_service_scheduled_events();
        if ((i_stat & i_mask) == 0) psx_idle_note_check(cpu, hint);
        if (!in_exception) {
            run_polls(cpu, hint);
            if (s_defer_switch_pending && attempt_deferred_switch(cpu, hint) != 0) {
                lower_suppression();
                return;
            }
            ++dispatch_count;
        }
        if (i_stat != s_last_istat) {
            s_last_istat = i_stat;
            event_ring_record(4, 0);
        }
    }
    evaluate(cpu);
    lower_suppression();
}

// Every check but the common one (see check_interrupts), from the first test on.
[[gnu::noinline]] void check_rest(CPUState *cpu, u32 sr, u32 pending) {
    if (!in_exception && !s_defer_switch_pending && pending != 0 && (sr & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
        ++s_irq_path_fast_sr;
        maintenance_tick(cpu);
        return;
    }
    const u32 sw = sr & cpu->cop0[PSX_COP0_CAUSE] & kSwMask;
    if (g_idle_skip_enabled < 0) psx_idle_skip_is_enabled();

    bool service;
    if (in_exception) {
        if ((sr & kSrIec) == 0) return;
        service = true;
    } else {
        if (pending == 0 && sw == 0 && !s_defer_switch_pending) {
            if (g_idle_skip_enabled > 0) {
                psx_idle_note_at_check(cpu, latch_check_pc());
                pending = i_stat & i_mask;
            }
            if (pending == 0) {
                ++s_irq_path_fast_none;
                maintenance_tick(cpu);
                return;
            }
        }
        service = s_defer_switch_pending || pending == 0;
    }
    check_tail(cpu, service);
}

// The interrupt check. Nearly every check point finds nothing pending, no software interrupt,
// no deferred switch and no handler running, with the idle switch already read: that case
// (the idle note and the maintenance tick) is handled here, everything else out of line.
[[gnu::noinline]] void batch_flush() { psx_cyc_batch_flush(); }

[[gnu::always_inline]] inline void check_interrupts(CPUState *cpu) {
    if (g_psx_guest_time_frozen) return;
    // Generated code flushes before its checks: the batch is nearly always empty here.
    if (const u32 *acc = g_psx_cyc_local_acc; g_psx_cyc_batch != 0 || (acc && *acc != 0)) [[unlikely]]
        batch_flush();
    // A present netplay deferred at vblank runs at this safe point. Netplay is inactive in this
    // build, so the vblank never defers one and this folds away.
    if (psx_netplay_active()) psx_clk_gpu_flush_deferred_present();
    ++s_irq_path_entry;
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    const u32 pending = i_stat & i_mask;
    const u32 sw = sr & cpu->cop0[PSX_COP0_CAUSE] & kSwMask;
    if ((pending | sw | in_exception | s_defer_switch_pending) != 0 || g_idle_skip_enabled < 0) [[unlikely]] {
        check_rest(cpu, sr, pending);
        return;
    }
    if (g_idle_skip_enabled > 0) {
        // latch_check_pc with the batch known empty.
        const u32 hint = check_hint();
        s_last_interrupt_check_pc = hint;
        s_last_interrupt_check_cycle = psx_cycle_count;
        if (!psx_idle_note_at_check_quick(hint)) psx_idle_note_at_check(cpu, hint);
        if ((i_stat & i_mask) != 0) [[unlikely]] {
            check_tail(cpu, s_defer_switch_pending != 0);
            return;
        }
    }
    ++s_irq_path_fast_none;
    maintenance_tick(cpu);
}

// check_interrupts' common outcome for a check at resume_pc, entirely inline: nothing to flush,
// nothing pending, no handler or switch waiting, the idle note made by its quick part. Done:
// the check is over. Polls: over but for the maintenance polls. Full: the full check must run;
// nothing was changed that it does not redo the same way.
enum class Quick { Done, Polls, Full };

[[gnu::always_inline]] inline Quick check_interrupts_quick(CPUState *cpu, u32 resume_pc) {
    const u32 *acc = g_psx_cyc_local_acc;
    if ((g_psx_guest_time_frozen | g_psx_cyc_batch) != 0 || (acc && *acc != 0)) [[unlikely]]
        return Quick::Full;
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    const u32 sw = sr & cpu->cop0[PSX_COP0_CAUSE] & kSwMask;
    if (((i_stat & i_mask) | sw | in_exception | s_defer_switch_pending) != 0 || g_idle_skip_enabled < 0) [[unlikely]]
        return Quick::Full;
    if (g_idle_skip_enabled > 0) {
        // latch_check_pc with the batch known empty (the full check latches the same again).
        const u32 hint = g_dirty_safe_resume_pc != 0 ? g_dirty_safe_resume_pc : resume_pc;
        s_last_interrupt_check_pc = hint;
        s_last_interrupt_check_cycle = psx_cycle_count;
        // The quick note changes nothing when it declines; when it notes, nothing is pending
        // still (it serves no device).
        if (!psx_idle_note_at_check_quick(hint)) [[unlikely]]
            return Quick::Full;
    }
    ++s_irq_path_entry;
    ++s_irq_path_fast_none;
    if ((++s_fast_maintenance & kPollMask) == 0) [[unlikely]]
        return Quick::Polls;
    return Quick::Done;
}

// The two ways out of the quick check, out of line so that the quick one saves no registers.
[[gnu::noinline]] void check_interrupts_full_at(CPUState *cpu, u32 resume_pc) {
    const u32 saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    check_interrupts(cpu);
    s_compiled_interrupt_resume_pc = saved;
}

[[gnu::noinline]] void maintenance_polls_at(CPUState *cpu, u32 resume_pc) {
    const u32 saved = s_compiled_interrupt_resume_pc;
    s_compiled_interrupt_resume_pc = resume_pc;
    maintenance_polls(cpu);
    s_compiled_interrupt_resume_pc = saved;
}

}  // namespace

extern "C" {

int psx_get_in_exception(void) { return in_exception; }
u64 psx_exception_setjmp_epoch(void) { return g_exc_setjmp_epoch; }

void psx_check_interrupts(CPUState *cpu) { check_interrupts(cpu); }

void psx_check_interrupts_at(CPUState *cpu, u32 resume_pc) {
    const Quick q = check_interrupts_quick(cpu, resume_pc);
    if (q == Quick::Done) [[likely]]
        return;
    if (q == Quick::Polls) maintenance_polls_at(cpu, resume_pc);
    else check_interrupts_full_at(cpu, resume_pc);
}

int psx_interrupts_checked_at_current_cycle(u32 pc) {
    return s_last_interrupt_check_cycle == psx_cycle_count_now() && same_low29(pc, s_last_interrupt_check_pc);
}

void psx_check_interrupts_dispatch_entry(CPUState *cpu, u32 pc) {
    if (psx_interrupts_checked_at_current_cycle(pc)) return;
    psx_check_interrupts_at(cpu, pc);
}

int psx_interrupt_delivery_needed(CPUState *cpu) {
    if (g_psx_guest_time_frozen) return 0;
    if (s_defer_switch_pending) {
        ++s_need_defer;
        return 1;
    }
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    if ((i_stat & i_mask) == 0) {
        ++s_skip_none;
        return 0;
    }
    if ((sr & (kSrIec | kSrIm2)) != (kSrIec | kSrIm2)) {
        ++s_skip_sr;
        return 0;
    }
    if (post_exception_cooldown_until != 0 && psx_get_cycle_count() < post_exception_cooldown_until) {
        ++s_skip_cooldown;
        return 0;
    }
    if (in_exception && (exception_nest_depth > 1 || g_rfe_escape_pending || g_exc_escape_reason != 0)) {
        ++s_skip_nested;
        return 0;
    }
    ++s_need_irq;
    return 1;
}

void psx_rfe_mark_escape(void) {
    if (in_exception != 1) return;
    g_rfe_escape_pending = 1;
    if (g_exc_escape_reason != PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
}

void psx_rfe_escape_check(CPUState *cpu) {
    if (!g_rfe_escape_pending || !in_exception || cpu->pc == PSX_EXCEPTION_SENTINEL) return;
    if (psx_fiber_current() != g_exception_owner_fiber) return;
    g_rfe_escape_pending = 0;
    if (g_exc_escape_reason == PSX_EXC_REASON_SENTINEL) g_exc_escape_reason = PSX_EXC_REASON_RFE;
    psx_ovl_shadow_escape_fixup(g_exc_setjmp_epoch);
    std::longjmp(exception_jmpbuf, 1);
}

namespace {
[[noreturn]] void escape_to_exception_frame(int code, int kind, u32 pc) {
    // Without a delivery frame the jump buffer holds nothing to return to.
    if (exception_nest_depth <= 0) trap_crash("exception escape with no exception frame");
    psx_debug_log_restore_event(kind, pc, code);
    psx_ovl_shadow_escape_fixup(g_exc_setjmp_epoch);
    // Escapes never cross stacks: the fiber that entered the exception takes the jump itself
    // when it runs again (it waits inside its thread switch).
    if (g_exception_owner_fiber != nullptr && g_exception_owner_fiber != psx_fiber_current()) {
        g_pending_exception_longjmp = code;
        psx_fiber_switch(g_exception_owner_fiber);
        trap_crash("exception escape handed to its fiber came back");
    }
    std::longjmp(exception_jmpbuf, code);
}
}  // namespace

void psx_exception_take_pending_longjmp(void) {
    if (g_pending_exception_longjmp == 0 || psx_fiber_current() != g_exception_owner_fiber) return;
    const int code = g_pending_exception_longjmp;
    g_pending_exception_longjmp = 0;
    psx_ovl_shadow_escape_fixup(g_exc_setjmp_epoch);
    std::longjmp(exception_jmpbuf, code);
}

void psx_exception_longjmp(void) {
    const CPUState *cpu = debug_cpu_ptr;
    escape_to_exception_frame(1, 2, cpu ? cpu->pc : 0u);
}

void psx_restore_state_escape(void) {
    if (in_exception != 1) return;
    const CPUState *cpu = debug_cpu_ptr;
    escape_to_exception_frame(2, 1, cpu ? cpu->pc : 0u);
}

void psx_irq_arm_compiled_resume_pc(u32 pc) {
    if (pc == 0 || (pc & 3u) != 0) return;
    s_compiled_interrupt_resume_pc = pc;
    s_last_interrupt_check_pc = pc;
}

void psx_irq_clear_resume_latches(void) {
    s_compiled_interrupt_resume_pc = 0;
    s_last_interrupt_check_pc = 0;
    s_last_interrupt_check_cycle = ~0ull;
}

u32 psx_last_irq_check_pc(void) { return s_last_interrupt_check_pc; }
u32 psx_compiled_irq_resume_pc(void) { return s_compiled_interrupt_resume_pc; }
u64 psx_last_irq_check_cycle(void) { return s_last_interrupt_check_cycle; }
u64 psx_interrupt_total_checks(void) { return total_checks; }
u32 psx_interrupt_fast_maintenance(void) { return s_fast_maintenance; }

void psx_snapshot_host_call_begin(void) { ++s_snapshot_host_call_depth; }
u32 psx_snapshot_host_call_end(void) {
    if (s_snapshot_host_call_depth > 0) --s_snapshot_host_call_depth;
    return s_snapshot_host_call_depth;
}
void psx_snapshot_host_call_reset(void) { s_snapshot_host_call_depth = 0; }
u32 psx_snapshot_host_call_depth(void) { return s_snapshot_host_call_depth; }
void psx_snapshot_host_call_restore(u32 depth) { s_snapshot_host_call_depth = depth; }

u32 psx_irq_resume_context_snapshot_site(void) { return static_cast<u32>(g_cosim_dirty_pump_site); }
u32 psx_irq_resume_context_snapshot_pc(void) { return g_dirty_safe_resume_pc; }

int psx_irq_resume_context_snapshot_safe_at(u32 pc) {
    if (psx_mod_call_function_entry_active() || s_snapshot_host_call_depth != 0) return 0;
    const s32 site = g_cosim_dirty_pump_site;
    if (site == 0) return 1;
    if (in_exception || g_call_unit_depth != 0 || g_psx_dispatch_depth > 1 || pc == 0 || (pc & 3u) != 0 ||
        g_dirty_safe_resume_pc == 0 || !same_low29(g_dirty_safe_resume_pc, pc) || site >= 7 || site < 0)
        return 0;
    static constexpr int kSafeSite[7] = {1, 1, 1, 1, 1, 0, 1};
    return kSafeSite[site];
}

int psx_irq_resume_context_snapshot_safe(void) { return psx_irq_resume_context_snapshot_safe_at(g_dirty_safe_resume_pc); }

void psx_get_freeze_diag(u64 *checks, u32 *dispatches, u32 *in_exc, u32 *cooldown_left, u64 *entries,
                         u64 *reentry_blocks) {
    if (checks) *checks = total_checks;
    if (dispatches) *dispatches = dispatch_count;
    if (in_exc) *in_exc = in_exception;
    if (cooldown_left) {
        const u64 until = post_exception_cooldown_until;
        const u64 now = psx_get_cycle_count();
        const u64 left = (until != 0 && until > now) ? until - now : 0;
        *cooldown_left = left > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(left);
    }
    if (entries) *entries = exception_entries_total;
    if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

u32 psx_guest_dispatches(void) { return g_psx_recent_fn_i - s_handler_dispatches; }

void psx_interrupt_delivery_diag(u64 *need_defer, u64 *need_irq, u64 *skip_none, u64 *skip_sr, u64 *skip_cooldown,
                                 u64 *skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(u64 *entry, u64 *fast_sr, u64 *fast_none, u64 *checks, u64 *eval,
                                   u64 *delivered) {
    if (entry) *entry = s_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none;
    if (checks) *checks = total_checks;
    if (eval) *eval = s_irq_path_eval;
    if (delivered) *delivered = g_irq_deliver_count;
}

u16 psx_interrupt_last_outcome(void) { return s_last_outcome; }

int psx_defer_switch_pending(u32 *from, u32 *target) {
    if (from) *from = s_defer_switch_from;
    if (target) *target = s_defer_switch_target;
    return s_defer_switch_pending;
}

u64 interrupts_cosim_hash(u64 h) {
    u8 bytes[13];
    const u32 since = interrupts_get_cycles_since_vblank();
    const u64 sio = interrupts_last_sio_progress_cycle();
    for (u32 i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(since >> (8 * i));
    for (u32 i = 0; i < 8; ++i) bytes[4 + i] = static_cast<u8>(sio >> (8 * i));
    bytes[12] = in_exception;
    for (const u8 b : bytes) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    return h;
}

void interrupts_cosim_dump(u32 *since_vblank, u32 *in_exc) {
    if (since_vblank) *since_vblank = interrupts_get_cycles_since_vblank();
    if (in_exc) *in_exc = in_exception;
}

void interrupts_log_last_vblank_irqctx(const char *label) {
    const u64 seq = g_irqctx_seq;
    const u64 cap = PSX_IRQCTX_RING_SIZE;
    const u64 n = seq < cap ? seq : cap;
    for (u64 i = 0; i < n; ++i) {
        const IrqCtxRecord &r = g_irqctx_ring[(seq - 1 - i) & (PSX_IRQCTX_RING_SIZE - 1)];
        if (!r.vblank) continue;
        std::fprintf(stderr,
                     "quillmere: rb irqctx %s vb seq=%llu cyc=%llu restored=%u same_thr=%u reason=%u exit_pc=%08x "
                     "epc=%08x v0_exit=%08x v0_saved=%08x v1_exit=%08x v1_saved=%08x\n",
                     label ? label : "?", static_cast<unsigned long long>(r.seq),
                     static_cast<unsigned long long>(r.cycle), r.restored, r.same_thread, r.exit_reason, r.exit_pc,
                     r.real_epc, r.v0_exit, r.v0_saved, r.v1_exit, r.v1_saved);
        break;
    }
    std::fflush(stderr);
}

int defer_switch_enabled(void) {
    if (s_defer_switch < 0) {
        s_defer_switch = platform_env_flag_not_0("PSX_DEFER_SWITCH");
    }
    return s_defer_switch;
}

// The delivery state that neither a fresh start nor a restored state may carry over.
static void clear_delivery_state(void) {
    dispatch_count = 0;
    in_exception = 0;
    exception_nest_depth = 0;
    total_checks = 0;
    post_exception_cooldown_until = 0;
    clear_deferred_switch();
    psx_irq_clear_resume_latches();
    g_exception_real_epc = 0;
    g_exc_escape_reason = 0;
    g_rfe_escape_pending = 0;
    g_pending_exception_longjmp = 0;
    s_fast_maintenance = 0;
    g_dirty_safe_resume_pc = 0;
    g_async_rfe_resume_pc = 0;
}

void psx_exception_delivery_reset(void) {
    clear_delivery_state();
    g_psx_dispatch_depth = 0;
    exception_entries_total = 0;
    exception_reentry_blocks = 0;
}

void interrupts_resync_after_restore(void) {
    clear_delivery_state();
    g_ls_suppress_record = 0;
    interrupts_rebase_sio_watch();
    psx_clk_gpu_clear_deferred_present();
}
}
