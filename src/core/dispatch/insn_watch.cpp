// Instruction watch state (see insn_watch.h).
#include "core/dispatch/insn_watch.h"

extern "C" {
// Storage for the instruction-watch state: insn_gate_set opens or closes the gate that the
// interpreter loop tests, and the snapshot fields below start zeroed, so each valid flag reads as
// no capture.
u32 g_insn_gate_lo = 0, g_insn_gate_hi = 0;
u32 g_insn_gate_on = 0;

void insn_gate_set(u32 lo, u32 hi) {
    g_insn_gate_lo = lo;
    g_insn_gate_hi = hi;
    // An empty or reversed pair closes the gate, so 0x100 with 0x100 gives 0.
    g_insn_gate_on = lo < hi ? 1u : 0u;
}

u32 g_insn_freeze_on_target = 0;
s32 g_freeze_snap_valid = 0;
u32 g_freeze_snap_pc = 0, g_freeze_snap_insn = 0, g_freeze_snap_tcb = 0;
u32 g_freeze_snap_gpr[32] = {};

u32 g_s3_smear_lo = 0, g_s3_smear_hi = 0, g_s3_smear_excl = 0;
s32 g_s3_smear_valid = 0;
u32 g_s3_smear_pc = 0, g_s3_smear_insn = 0, g_s3_smear_old = 0, g_s3_smear_new = 0, g_s3_smear_tgt = 0,
    g_s3_smear_frame = 0;

u32 g_ra_load_watch = 0;
s32 g_ra_load_snap_valid = 0;
u32 g_ra_load_snap_pc = 0, g_ra_load_snap_insn = 0, g_ra_load_snap_before_ra = 0, g_ra_load_snap_srcaddr = 0;
u32 g_ra_load_snap_gpr[32] = {};
}
