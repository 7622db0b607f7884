// Instruction watches set by the debug server for chasing corrupted control flow in overlay
// code: the instruction-log gate, the freeze target with its register snapshot, the watch on
// writes to s3 and the watch on loads into ra. RAM code dispatch logs the instructions it
// interprets inside the gate (xprobe.h's instruction log); the other watches are not consumed
// by the execution core, so their captured fields stay as armed (invalid).
#pragma once
#include "util/types.h"

extern "C" {
// The gate [lo, hi) of guest PCs (as interpreted, unmasked) and whether it is open (lo < hi),
// the one word the interpreter tests per instruction.
extern u32 g_insn_gate_lo, g_insn_gate_hi;
extern u32 g_insn_gate_on;
void insn_gate_set(u32 lo, u32 hi);
// 1 when pc lies inside the open gate.
inline int insn_gate_covers(u32 pc) { return g_insn_gate_on && pc - g_insn_gate_lo < g_insn_gate_hi - g_insn_gate_lo; }

extern u32 g_insn_freeze_on_target;
extern s32 g_freeze_snap_valid;
extern u32 g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb;
extern u32 g_freeze_snap_gpr[32];

extern u32 g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern s32 g_s3_smear_valid;
extern u32 g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;

extern u32 g_ra_load_watch;
extern s32 g_ra_load_snap_valid;
extern u32 g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr;
extern u32 g_ra_load_snap_gpr[32];
}
