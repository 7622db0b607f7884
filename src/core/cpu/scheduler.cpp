// The guest thread scheduler. The loop runs on the emulation thread's bottom frame; every
// escape discards all host frames above it, so those frames hold nothing with a destructor and
// the loop itself resets the host-side nesting state they leave behind.
#include "core/cpu/scheduler.h"

#include <csetjmp>
#include <cstdio>

#include "core/bus/interrupts.h"
#include "core/check/lockstep.h"
#include "core/check/parity_trace.h"
#include "core/check/precise_slices.h"
#include "core/cpu/exceptions.h"
#include "core/cpu/host_time.h"
#include "core/cpu/traps.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/mod_hooks.h"
#include "core/state/netplay_machine.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "core/overlay_hooks.h"
#include "platform/env.h"

extern "C" {
PSXSchedEscape g_sched_escape = {};
u8 g_in_scheduler_run = 0;
u8 g_sched_top_level_resume = 0;
u32 g_sched_return_tcb = 0;
u8 g_return_to_lobby_req = 0;
SchedEscapeRecord g_sched_escape_ring[PSX_SCHED_RING_SIZE] = {};
u64 g_sched_escape_seq = 0;
ThreadCtxRecord g_thread_ctx_ring[PSX_SCHED_RING_SIZE] = {};
u64 g_thread_ctx_ring_seq = 0;
}

namespace {

constexpr u32 kRegK0 = 26, kRegSp = 29, kRegRa = 31;

std::jmp_buf g_scheduler_jmpbuf;
PSXFiber s_loop_fiber = nullptr;  // the fiber the loop runs on; its jump buffer lives there
PSXFiber s_main_fiber = nullptr;  // the emulation thread's own fiber, once fibers are in use
s32 s_hle_sched_default = 1;
s32 s_hle_mode = -1;  // decided on first use

// The execution flags as the loop found them. A precise slice, an interpreted run and native
// code called from it set them and put them back on their way out; an escape abandons those
// frames before they do, so the loop puts back its own.
struct LoopFlags {
    s32 precise_mode, interp_active, exec_phase;
};
LoopFlags s_loop_flags{};

inline u32 rd(CPUState *cpu, u32 addr) { return cpu->read_word(addr); }
inline void wr(CPUState *cpu, u32 addr, u32 v) { cpu->write_word(addr, v); }

void append_escape_record(CPUState *cpu, u32 left, u32 entered) {
    SchedEscapeRecord &r = g_sched_escape_ring[g_sched_escape_seq & (PSX_SCHED_RING_SIZE - 1)];
    r = SchedEscapeRecord{static_cast<u32>(g_sched_escape_seq), static_cast<u32>(s_frame_count), 1u, left, entered,
                          0u, cpu->pc, cpu->gpr[kRegRa], cpu->gpr[kRegSp]};
    ++g_sched_escape_seq;
}

void append_ctx_record(CPUState *cpu, u8 kind, u32 tcb, u32 pc) {
    ThreadCtxRecord &r = g_thread_ctx_ring[g_thread_ctx_ring_seq & (PSX_SCHED_RING_SIZE - 1)];
    r.seq = static_cast<u32>(g_thread_ctx_ring_seq);
    r.frame = static_cast<u32>(s_frame_count);
    r.kind = kind;
    r.tcb = tcb;
    r.resume_pc = pc;
    r.sp = cpu->gpr[kRegSp];
    r.ra = cpu->gpr[kRegRa];
    r.sr = cpu->cop0[PSX_COP0_SR];
    r.epc = cpu->cop0[PSX_COP0_EPC];
    ++g_thread_ctx_ring_seq;
}

[[noreturn]] void fatal_text(const char *fmt, u32 a, u32 b, const char *s) {
    char text[192];
    if (s) std::snprintf(text, sizeof text, fmt, a, b, s);
    else std::snprintf(text, sizeof text, fmt, a, b);
    trap_crash(text);
}

[[noreturn]] void sentinel_in_tcb(u32 tcb, const char *where) {
    fatal_text("fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)", PSX_EXCEPTION_SENTINEL, tcb,
               where);
}

[[noreturn]] void escape(u32 code, u32 target, u32 resume) {
    // The jump buffer is armed only while the loop runs; anything else would jump into a
    // frame that no longer exists.
    if (!g_in_scheduler_run) trap_crash("scheduler: thread switch or resume requested with no scheduler loop running");
    if (psx_fiber_current() != s_loop_fiber) trap_crash("scheduler: escape requested from a guest thread's fiber");
    g_sched_escape = PSXSchedEscape{code, target, resume};
    std::longjmp(g_scheduler_jmpbuf, 1);
}

// The host frames above the loop were abandoned: reset what they counted.
void reset_after_escape() {
    g_precise_mode = s_loop_flags.precise_mode;
    g_dirty_interp_active = s_loop_flags.interp_active;
    g_exec_phase = s_loop_flags.exec_phase;
    psx_snapshot_host_call_reset();
    const PSXModEntryContext none{};
    psx_mod_call_entry_context_restore(&none);
    psx_ovl_shadow_scheduler_escape_fixup();
    g_psx_dispatch_depth = 0;
    g_psx_call_bail = 0;
    psx_in_device_service = 0;
    g_call_unit_depth = 0;
    // An interpreter pump sets its site and resume address around the check it makes and puts
    // them back after it; an escape from that check (a state load, a thread switch) abandons
    // the putting back. Left set, they would say that every later check runs inside a pump
    // with no resume address, and no save could find a safe resume PC.
    g_cosim_dirty_pump_site = 0;
    g_dirty_safe_resume_pc = 0;
    // The check that escaped raised the lockstep recorder's suppression and never lowers it.
    g_ls_suppress_record = 0;
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_bb_defer = 0;
    // The batch holds cycles the guest spent before the switch (exact mode has charged them
    // already): they are charged here, at the loop, not dropped with the frames.
    const u32 held = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (held != 0) psx_advance_cycles(held);
}

// Loads what the loop dispatches next; 0 never comes back (fatal).
u32 next_target(CPUState *cpu) {
    if (g_sched_escape.code == PSX_SCHED_RESUME_AT && g_sched_escape.resume_pc != 0) {
        const u32 r = g_sched_escape.resume_pc;
        cpu->pc = r;
        g_sched_escape.code = PSX_SCHED_NONE;
        psx_irq_arm_compiled_resume_pc(r);
        return r;
    }
    const u32 t = psx_sched_current_tcb(cpu);
    u32 r;
    if (psx_tcb_valid(cpu, t)) {
        r = psx_restore_context_from_tcb(cpu, t);
        if (!psx_is_dispatchable(r)) fatal_text("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", t, r, nullptr);
    } else {
        r = cpu->pc;  // at boot the kernel tables are still zero: the reset vector
    }
    cpu->pc = r;
    g_sched_escape.code = PSX_SCHED_NONE;
    return r;
}

__attribute__((noinline)) void scheduler_loop(CPUState *cpu) {
    CPUState *volatile vcpu = cpu;
    for (;;) {
        if (setjmp(g_scheduler_jmpbuf) != 0) reset_after_escape();
        const u32 code = g_sched_escape.code;
        if (code == PSX_SCHED_ENDED || code == PSX_SCHED_LOBBY) return;
        psx_dispatch(vcpu, next_target(vcpu));

        // The thread entered by ChangeThread has ended: the thread that called it runs again.
        const u32 back = g_sched_return_tcb;
        if (psx_tcb_valid(vcpu, back) && back != psx_sched_current_tcb(vcpu)) {
            g_sched_return_tcb = 0;
            const u32 left = psx_sched_current_tcb(vcpu);
            psx_sched_set_current_tcb(vcpu, back);
            g_sched_escape = PSXSchedEscape{PSX_SCHED_SWITCH, back, 0};
            append_escape_record(vcpu, left, back);
            continue;
        }
        u32 r = 0;
        if (psx_netplay_rb_recover_null_pc(vcpu, &r) != 0 && r != 0) {
            g_sched_escape = PSXSchedEscape{PSX_SCHED_RESUME_AT, 0, r};
            continue;
        }
        g_sched_escape.code = PSX_SCHED_ENDED;
        return;
    }
}

// ChangeThread's return when it does not switch. Inside an exception the thread leaves through
// its TCB (the kernel's own return path). Outside one the SYSCALL simply completes: the live
// registers are the thread's, while its TCB only holds what it had at its last switch.
int change_thread_no_switch(CPUState *cpu, bool in_exc) {
    if (!in_exc) {
        cpu->pc = 0;
        return 0;
    }
    const u32 cur = psx_sched_current_tcb(cpu);
    if (cur != 0) {
        for (u32 n = 1; n < 32; ++n) cpu->gpr[n] = rd(cpu, cur + PSX_TCB_REGS + 4 * n);
        cpu->hi = rd(cpu, cur + PSX_TCB_HI);
        cpu->lo = rd(cpu, cur + PSX_TCB_LO);
        cpu->pc = rd(cpu, cur + PSX_TCB_PC);
        cpu->cop0[PSX_COP0_SR] = psx_sr_pop(rd(cpu, cur + PSX_TCB_SR));
        g_exc_escape_reason = PSX_EXC_REASON_TCB_RETURN;
        g_rfe_escape_pending = 0;
        psx_exception_longjmp();
    }
    const u32 sr = cpu->cop0[PSX_COP0_SR];
    cpu->cop0[PSX_COP0_SR] = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
    cpu->pc = cpu->cop0[PSX_COP0_EPC];
    return 1;
}

// The checks both ChangeThread paths make first: the two TCBs must be valid, and a thread
// switching to itself does not switch. Anything but `go` returns without a switch.
enum class PreSwitch { go, refused, same_thread };
PreSwitch change_thread_pre_switch(CPUState *cpu, u32 current, u32 target) {
    psx_debug_log_thread_event(3, cpu, current, target, 0);
    if (!psx_tcb_valid(cpu, current) || !psx_tcb_valid(cpu, target)) {
        psx_debug_log_thread_event(4, cpu, current, target, 0);
        return PreSwitch::refused;
    }
    if (target == current) {
        psx_debug_log_thread_event(5, cpu, target, target, cpu->gpr[kRegRa]);
        return PreSwitch::same_thread;
    }
    return PreSwitch::go;
}

void thread_fiber_start(void *param) { psx_thread_fiber_entry(static_cast<HostThreadEntry *>(param)); }

// The host nesting that belongs to the running fiber's own stack. Each fiber keeps its own:
// a thread entered on a fresh fiber starts at the bottom, and one that runs again finds its
// frames as it left them. The execution flags belong to those frames too: a precise slice
// that made the switch is still running on the fiber that waits, so the thread switched to
// runs with the flags as the loop has them, and the slice finds its own when its thread
// runs again.
struct FiberNesting {
    s32 dispatch_depth;
    s32 call_unit_depth;
    s32 bb_defer;
    LoopFlags flags;
};

FiberNesting leave_fiber() {
    psx_cyc_batch_flush();
    return FiberNesting{g_psx_dispatch_depth, g_call_unit_depth, g_psx_cyc_bb_defer,
                        LoopFlags{g_precise_mode, g_dirty_interp_active, g_exec_phase}};
}

void reenter_fiber(const FiberNesting &n) {
    g_psx_dispatch_depth = n.dispatch_depth;
    g_call_unit_depth = n.call_unit_depth;
    g_psx_cyc_bb_defer = n.bb_defer;
    g_precise_mode = n.flags.precise_mode;
    g_dirty_interp_active = n.flags.interp_active;
    g_exec_phase = n.flags.exec_phase;
}

// ChangeThread with one host fiber per BIOS thread: the caller's fiber waits inside this call
// while the target runs on its own.
int change_thread_fiber(CPUState *cpu, u32 current, u32 target) {
    psx_ovl_ds_note_thread_switch();
    if (const PreSwitch p = change_thread_pre_switch(cpu, current, target); p != PreSwitch::go) {
        if (p == PreSwitch::same_thread) g_pc0_reason = 1;
        return change_thread_no_switch(cpu, false);
    }
    if (psx_ovl_shadow_thread_switch_bail() == 1) return 1;
    if (!s_main_fiber) {
        s_main_fiber = psx_fiber_convert_thread();
        if (!s_main_fiber) trap_crash("psx_fiber_convert_thread failed");
    }

    HostThreadEntry *caller = psx_find_host_thread(current);
    if (!caller) caller = psx_alloc_host_thread();
    caller->tcb = current;
    caller->fiber = psx_fiber_current();
    caller->cpu = cpu;
    caller->in_use = 1;
    caller->owned = caller->fiber != s_main_fiber ? 1u : 0u;
    caller->finished = 0;

    bool saved = false;
    const u32 state = psx_tcb_state(cpu, current);
    if (state == PSX_TCB_IN_USE) {
        psx_save_context_to_tcb(cpu, current, cpu->gpr[kRegRa]);
        saved = true;
    } else if (state == PSX_TCB_FREE) {
        caller->finished = 1;
        psx_debug_log_thread_event(6, cpu, current, target, 0);
    }
    if (psx_tcb_state(cpu, target) != PSX_TCB_IN_USE) {
        psx_debug_log_thread_event(7, cpu, current, target, 0);
        return change_thread_no_switch(cpu, false);
    }

    HostThreadEntry *rec = psx_find_host_thread(target);
    if (!rec || !rec->fiber || rec->finished) {
        if (rec && rec->finished && rec->owned && rec->fiber != psx_fiber_current()) psx_fiber_destroy(rec->fiber);
        if (!rec) rec = psx_alloc_host_thread();
        *rec = HostThreadEntry{target, nullptr, nullptr, 0, cpu, 1, 1, 0};
        rec->fiber = psx_fiber_create(static_cast<u64>(psx_fiber_stack_kb()) * 1024u, thread_fiber_start, rec);
        if (!rec->fiber) trap_crash("psx_fiber_create failed for BIOS thread");
    }
    rec->return_fiber = caller->fiber;
    rec->return_tcb = current;
    psx_sched_set_current_tcb(cpu, target);
    psx_restore_context_from_tcb(cpu, target);
    psx_debug_log_thread_event(8, cpu, current, target, 0);
    const FiberNesting nesting = leave_fiber();
    psx_fiber_switch(rec->fiber);

    // Running again: another thread switched back to this one.
    reenter_fiber(nesting);
    if (saved && psx_tcb_valid(cpu, current)) {
        psx_sched_set_current_tcb(cpu, current);
        psx_restore_context_from_tcb(cpu, current);
    }
    psx_exception_take_pending_longjmp();
    psx_debug_log_thread_event(9, cpu, target, current, 0);
    g_pc0_reason = 2;
    cpu->pc = 0;
    return 0;
}

}  // namespace

extern "C" {

void psx_scheduler_run(CPUState *cpu) {
    s_loop_fiber = psx_fiber_current();
    s_loop_flags = LoopFlags{g_precise_mode, g_dirty_interp_active, g_exec_phase};
    g_in_scheduler_run = 1;
    g_sched_escape = PSXSchedEscape{};
    scheduler_loop(cpu);
    g_in_scheduler_run = 0;
}

u32 psx_sched_current_tcb(CPUState *cpu) {
    const u32 h = rd(cpu, PSX_KERNEL_THREAD_HEADER_PTR);
    return h == 0 ? 0u : rd(cpu, h);
}

void psx_sched_set_current_tcb(CPUState *cpu, u32 tcb) {
    const u32 h = rd(cpu, PSX_KERNEL_THREAD_HEADER_PTR);
    if (h != 0) wr(cpu, h, tcb);
}

int psx_tcb_valid(CPUState *cpu, u32 tcb) {
    const u32 base = rd(cpu, PSX_KERNEL_TCB_ARRAY);
    const u32 size = rd(cpu, PSX_KERNEL_TCB_ARRAY_BYTES);
    if (base == 0 || size == 0) return 0;
    const u32 off = tcb - base;
    return off < size && off % PSX_TCB_BYTES == 0;
}

u32 psx_tcb_state(CPUState *cpu, u32 tcb) { return psx_tcb_valid(cpu, tcb) ? rd(cpu, tcb) : 0u; }

void psx_save_context_to_tcb(CPUState *cpu, u32 t, u32 pc) {
    if (pc == PSX_EXCEPTION_SENTINEL) sentinel_in_tcb(t, "save_context_to_tcb");
    for (u32 n = 1; n < 32; ++n)
        if (n != kRegK0) wr(cpu, t + PSX_TCB_REGS + 4 * n, cpu->gpr[n]);
    wr(cpu, t + PSX_TCB_PC, pc);
    wr(cpu, t + PSX_TCB_HI, cpu->hi);
    wr(cpu, t + PSX_TCB_LO, cpu->lo);
    wr(cpu, t + PSX_TCB_SR, psx_sr_push(cpu->cop0[PSX_COP0_SR]));
    wr(cpu, t + PSX_TCB_CAUSE, cpu->cop0[PSX_COP0_CAUSE]);
    append_ctx_record(cpu, 0, t, pc);
    psx_debug_log_thread_event(1, cpu, t, t, pc);
}

void psx_sched_save_context(CPUState *cpu, u32 tcb, u32 pc) { psx_save_context_to_tcb(cpu, tcb, pc); }

u32 psx_restore_context_from_tcb(CPUState *cpu, u32 t) {
    for (u32 n = 1; n < 32; ++n)
        if (n != kRegK0) cpu->gpr[n] = rd(cpu, t + PSX_TCB_REGS + 4 * n);
    cpu->hi = rd(cpu, t + PSX_TCB_HI);
    cpu->lo = rd(cpu, t + PSX_TCB_LO);
    cpu->cop0[PSX_COP0_SR] = psx_sr_pop(rd(cpu, t + PSX_TCB_SR));
    cpu->cop0[PSX_COP0_CAUSE] = rd(cpu, t + PSX_TCB_CAUSE);
    psx_irq_refresh_cause_ip2();
    const u32 r = rd(cpu, t + PSX_TCB_PC);
    cpu->gpr[kRegK0] = r;  // as the kernel's own return path leaves it
    if (r == PSX_EXCEPTION_SENTINEL) sentinel_in_tcb(t, "restore_context_from_tcb");
    append_ctx_record(cpu, 1, t, r);
    psx_debug_log_thread_event(2, cpu, psx_sched_current_tcb(cpu), t, r);
    return r;
}

int psx_sched_change_thread(CPUState *cpu, u32 target) {
    const bool in_exc = psx_get_in_exception() != 0;
    const u32 current = psx_sched_current_tcb(cpu);
    psx_debug_log_thread_event(in_exc ? 24 : 20, cpu, current, target, cpu->pc);
    if (in_exc) return change_thread_no_switch(cpu, true);
    if (!psx_hle_scheduler_enabled()) return change_thread_fiber(cpu, current, target);
    if (change_thread_pre_switch(cpu, current, target) != PreSwitch::go) return change_thread_no_switch(cpu, false);
    if (psx_tcb_state(cpu, target) != PSX_TCB_IN_USE) {
        psx_debug_log_thread_event(7, cpu, current, target, 0);
        return change_thread_no_switch(cpu, false);
    }
    if (psx_ovl_shadow_thread_switch_bail() == 1) return 1;
    if (psx_tcb_state(cpu, current) == PSX_TCB_IN_USE) psx_save_context_to_tcb(cpu, current, cpu->gpr[kRegRa]);
    psx_sched_set_current_tcb(cpu, target);
    g_sched_return_tcb = current;
    append_escape_record(cpu, current, target);
    psx_debug_log_thread_event(8, cpu, current, target, 0);
    if (parity_trace_is_armed())
        parity_trace_record(3, cpu->pc, cpu->gpr[kRegRa], cpu->gpr[kRegSp], target, traps_parity_rw, cpu);
    escape(PSX_SCHED_SWITCH, target, 0);
}

void psx_sched_escape_switch(u32 target_tcb) { escape(PSX_SCHED_SWITCH, target_tcb, 0); }

void psx_scheduler_resume_at(u32 pc) {
    if (!psx_is_dispatchable(pc)) fatal_text("savestate restore: non-dispatchable resume PC 0x%08X", pc, 0, nullptr);
    g_sched_top_level_resume = 1;
    psx_irq_arm_compiled_resume_pc(pc);
    escape(PSX_SCHED_RESUME_AT, 0, pc);
}

int psx_scheduler_top_level_resume_active(void) { return g_sched_top_level_resume; }
void psx_scheduler_top_level_resume_clear(void) { g_sched_top_level_resume = 0; }

// Start-up sets the configured default before anything asks; a later call is decided afresh.
void psx_hle_scheduler_set_default(int on) {
    s_hle_sched_default = on != 0 ? 1 : 0;
    s_hle_mode = -1;
}

int psx_hle_scheduler_enabled(void) {
    if (s_hle_mode < 0) {
        const char *v = platform_env_get("PSX_HLE_SCHEDULER");
        const int wanted = (v && *v) ? (v[0] != '0') : s_hle_sched_default;
        s_hle_mode = (wanted || !psx_host_fibers_available()) ? 1 : 0;
    }
    return s_hle_mode;
}

void psx_thread_fiber_entry(HostThreadEntry *rec) {
    CPUState *cpu = rec->cpu;
    psx_debug_log_thread_event(10, cpu, psx_sched_current_tcb(cpu), rec->tcb, 0);
    psx_sched_set_current_tcb(cpu, rec->tcb);
    const u32 r = psx_restore_context_from_tcb(cpu, rec->tcb);
    g_pc0_reason = 0;
    // A fresh stack: nothing of the switching thread's nesting is below this dispatch, and no
    // slice or interpreted run of it either.
    reenter_fiber(FiberNesting{0, 0, 0, s_loop_flags});
    if (r != 0) psx_dispatch(cpu, r);

    const u32 cur = psx_sched_current_tcb(cpu);
    psx_debug_log_thread_event(psx_get_in_exception() ? 26 : 13, cpu, cur, rec->tcb, static_cast<u32>(g_pc0_reason));
    psx_debug_log_thread_event(11, cpu, cur, rec->tcb, cpu->pc);
    rec->finished = 1;
    if (rec->return_fiber) {
        if (psx_tcb_valid(cpu, rec->return_tcb)) {
            psx_sched_set_current_tcb(cpu, rec->return_tcb);
            psx_restore_context_from_tcb(cpu, rec->return_tcb);
        }
        psx_debug_log_thread_event(12, cpu, rec->tcb, rec->return_tcb, 0);
        leave_fiber();
        psx_fiber_switch(rec->return_fiber);
    }
    trap_crash("BIOS thread fiber returned with no scheduler target");
}

void psx_request_return_to_lobby(void) {
    g_return_to_lobby_req = 1;
    if (g_in_scheduler_run) escape(PSX_SCHED_LOBBY, 0, 0);
}
int psx_return_to_lobby_requested(void) { return g_return_to_lobby_req; }
void psx_clear_return_to_lobby(void) { g_return_to_lobby_req = 0; }

u32 traps_parity_rw(CPUState *cpu, u32 addr) { return cpu ? cpu->read_word(addr) : 0u; }
}
