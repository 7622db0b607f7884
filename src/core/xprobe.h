// Cross-probe and dispatch log: the instruction log and its freeze.
#pragma once
#include "core/types.h"

extern "C" {
// 1 while the instruction log is frozen (it then records nothing). Set by a dispatch to the
// lowest physical addresses and by the fingerprint freeze.
extern s32 g_insn_log_frozen;
}
