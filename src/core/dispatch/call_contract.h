// Compiled entry and call/return tracking: interpreted code calling native game code and
// being returned to, with the host-stack watermark and the call contract check.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Native call units the interpreter has open on the host stack (0 = none). Scheduler escapes
// abandon those frames and reset it.
extern s32 g_call_unit_depth;

// Runs compiled game text at target for the interpreter. 0: not compiled game text, nothing
// ran; else the compiled run's result, or 1 with the bail raised and `pc` = target when the
// host stack is already too deep to nest another native frame.
int interp_enter_compiled(CPUState *cpu, u32 target);
// The nested native run both entries share: psx_dispatch_game_compiled at target inside one
// more mixed level, with its lockstep function record and execution phase 3 (the phase put
// back afterwards). Its result.
int interp_run_compiled_nested(CPUState *cpu, u32 target);
// After a native callee returned with `pc` 0: 0 when the interpreted caller may go on, 1 when
// it must give control back (bail raised or still pending).
int psx_call_contract(CPUState *cpu, u32 expected_ret, u32 expected_sp);

// Call/return ring of JALR calls into an armed window [lo, hi).
enum : u32 { PSX_CALLRET_RING = 64u, PSX_CALLRET_NONE = 0xFFFFFFFFu };
struct CallRetRecord {
    u64 cycle;
    u32 frame, call_pc, target, sp, ra, s0, s3;
    u32 outcome, ret_pc, ret_ra, ret_sp, ret_s0, ret_s3, ret_v0;
    u32 bail, rfe_escape_pending, exc_escape_reason, in_exception;
    u32 static_hits, interps, exc_entries;
    u32 func_addr;
};
extern u32 g_callret_lo;
extern u32 g_callret_hi;
extern u64 g_callret_seq;
extern CallRetRecord g_callret_ring[PSX_CALLRET_RING];
u32 callret_begin(CPUState *cpu, u32 call_pc, u32 target);
void callret_end(u32 slot, CPUState *cpu, u32 code);
int callret_armed(void);
}
