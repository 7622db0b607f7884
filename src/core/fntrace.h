// Function trace and the game-started mark.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
int fntrace_is_game_started(void);
int fntrace_restore_game_started(int flag);
// The per-dispatch hook: the dispatcher calls it first for every address it dispatches.
void fntrace_record(CPUState *cpu, u32 target);
// A dispatch to code addressed through another segment than the one it was compiled for
// (kind 1 = BIOS, 0 = game).
void psx_segment_miss_record_kind(u32 target, u32 home, u32 ra, u32 sp, u32 frame, u32 kind);
}
