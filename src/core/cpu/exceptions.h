// Exception delivery into guest code.
//
// Native guest code cannot be interrupted at an arbitrary host instruction, so pending
// interrupts become guest exceptions only at check points (block ends of generated code,
// interpreter pumps, compiled entries). Delivery is a nested host call under a setjmp frame:
// the handler's RFE and its jump back to EPC return to the frame by a longjmp (the RFE
// escape), after which the interrupted code resumes at its resume PC. Every host frame that
// such an escape can cross must be trivially destructible.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_EXCEPTION_SENTINEL = 0x80000048u,  // EPC when no resumable guest address is known
    PSX_EXC_COOLDOWN_UNACKED = 8192u,      // after a handler that acknowledged nothing
    PSX_EXC_COOLDOWN_ACKED = 128u,         // after one that acknowledged a line other than 7
    PSX_IRQCTX_RING_SIZE = 4096u,
};

// The status register's three-deep interrupt-enable/mode stack: entering an exception pushes
// it two bits up, leaving pops it back down (the oldest pair is kept).
inline u32 psx_sr_push(u32 sr) { return (sr & ~0x3Fu) | ((sr & 0xFu) << 2); }
inline u32 psx_sr_pop(u32 sr) { return (sr & ~0x3Fu) | ((sr >> 2) & 0xFu); }

// How the exception in progress is leaving (g_exc_escape_reason).
enum : s32 {
    PSX_EXC_REASON_REAL_EPC = 0,
    PSX_EXC_REASON_RFE = 1,
    PSX_EXC_REASON_TCB_RETURN = 2,
    PSX_EXC_REASON_SENTINEL = 3,
};

// Outcome codes of the last evaluation (psx_interrupt_last_outcome).
enum : u16 {
    PSX_IRQ_OUTCOME_NONE = 0,
    PSX_IRQ_OUTCOME_DELIVERED = 0x100,
    PSX_IRQ_OUTCOME_NESTED = 0x201,
    PSX_IRQ_OUTCOME_COOLDOWN = 0x202,
    PSX_IRQ_OUTCOME_IEC_OFF = 0x203,
    PSX_IRQ_OUTCOME_MASKED = 0x204,
};

// One record per delivery, filled at entry and completed at exit.
struct IrqCtxRecord {
    u64 seq;
    u64 cycle;
    u32 frame;
    u32 istat, imask;
    u32 sr;
    u32 d44;
    u32 cdrom_active;
    u32 vblank;
    s32 dma_depth;
    u32 take_pc;
    u32 real_epc;
    u32 exit_pc;
    u32 exit_reason;
    u32 same_thread;
    u32 restored;
    u32 v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    u32 redirects;
    u32 entry_sp;
    u32 pump_site;
    u64 exit_cycle;
};

// Delivery state shared with the traps, the scheduler and the call tracking.
extern u32 g_exception_real_epc;
extern s32 g_exc_escape_reason;
extern s32 g_rfe_escape_pending;
extern u64 g_exc_setjmp_epoch;
extern void *g_exception_owner_fiber;
extern s32 g_pending_exception_longjmp;
// The asynchronous-RFE resume address: where the RFE of the interrupt being handled returns to
// (the interrupted code's resume address the delivery took as its EPC), 0 outside a handler and
// in one delivered with the sentinel; the enclosing delivery's address comes back at each exit.
// The count of deliveries that set one.
extern u32 g_async_rfe_resume_pc;
extern u64 g_async_rfe_set_count;

// Counters read by diagnostics.
extern u32 dispatch_count;  // service-path checks outside exceptions since the last vblank
extern u64 g_irq_deliver_count;
extern u64 g_vblank_deliver_count;
extern u64 g_cdrom_deliver_count;
extern u64 g_exc_cycles_total;
extern u64 g_exc_exits_total;
extern u64 g_exc_src_deliveries[12];  // per I_STAT line 0-10; entry 11: software interrupt only
extern u64 g_exc_src_cycles[12];
extern u64 g_nestgate_depth;
extern u64 g_nestgate_rfepend;
extern u64 g_nestgate_escreason;
extern u64 g_nestgate_iec;
extern IrqCtxRecord g_irqctx_ring[PSX_IRQCTX_RING_SIZE];
extern u64 g_irqctx_seq;

// Check points: the check itself; the check with the guest address where execution continues
// (every block end of generated code); the check on entry of compiled game code, which does
// nothing when a check already ran at this cycle for this pc.
void psx_check_interrupts(CPUState *cpu);
void psx_check_interrupts_at(CPUState *cpu, u32 resume_pc);
void psx_check_interrupts_dispatch_entry(CPUState *cpu, u32 pc);
int psx_interrupts_checked_at_current_cycle(u32 pc);
// Whether a check now would have something to do (a waiting switch or a deliverable line);
// changes nothing but its own counters. Software interrupts are not considered.
int psx_interrupt_delivery_needed(CPUState *cpu);

// RFE seen by guest code; the dispatchers' check that leaves a finished handler by its escape.
void psx_rfe_mark_escape(void);
void psx_rfe_escape_check(CPUState *cpu);
// Unconditional escape to the innermost exception frame (the handler is done).
[[noreturn]] void psx_exception_longjmp(void);
// After the BIOS routine that restores a saved register context has set `pc`: inside an
// exception, the frame continues the guest at `pc`; outside one it returns.
void psx_restore_state_escape(void);
// On the fiber that entered the exception, after it runs again: performs an escape that was
// raised on another fiber and handed over. Returns when none waits for this fiber.
void psx_exception_take_pending_longjmp(void);
int psx_get_in_exception(void);
u64 psx_exception_setjmp_epoch(void);

// Resume latches.
void psx_irq_arm_compiled_resume_pc(u32 pc);
void psx_irq_clear_resume_latches(void);
u32 psx_last_irq_check_pc(void);
u32 psx_compiled_irq_resume_pc(void);
u64 psx_last_irq_check_cycle(void);
u64 psx_interrupt_total_checks(void);
u32 psx_interrupt_fast_maintenance(void);

// Brackets of guest calls made by host code.
void psx_snapshot_host_call_begin(void);
u32 psx_snapshot_host_call_end(void);
void psx_snapshot_host_call_reset(void);
u32 psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(u32 depth);

// Whether a state taken now could be resumed at the interpreter's pump.
u32 psx_irq_resume_context_snapshot_site(void);
u32 psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(u32 pc);
int psx_irq_resume_context_snapshot_safe(void);

// Diagnostics; every output pointer may be null.
void psx_get_freeze_diag(u64 *checks, u32 *dispatches, u32 *in_exc, u32 *cooldown_left, u64 *entries,
                         u64 *reentry_blocks);
// The dispatcher's passes outside interrupt handlers: the guest's own calls, native or not
// (wraps at 2^32; compare for equality only).
u32 psx_guest_dispatches(void);
void psx_interrupt_delivery_diag(u64 *need_defer, u64 *need_irq, u64 *skip_none, u64 *skip_sr, u64 *skip_cooldown,
                                 u64 *skip_nested);
void psx_interrupt_check_path_diag(u64 *entry, u64 *fast_sr, u64 *fast_none, u64 *checks, u64 *eval,
                                   u64 *delivered);
u64 interrupts_cosim_hash(u64 h);
void interrupts_cosim_dump(u32 *since_vblank, u32 *in_exc);
void interrupts_log_last_vblank_irqctx(const char *label);
int defer_switch_enabled(void);

// Start-up reset of the delivery state (nesting, counters, latches), from interrupts_init.
void psx_exception_delivery_reset(void);
// After a save-state or self-check load: delivery state, latches and counters cleared, the SIO
// watch re-based and a deferred present dropped. I_STAT and I_MASK are left alone.
void interrupts_resync_after_restore(void);
}
