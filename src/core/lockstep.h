// Lockstep checker: records the bus traffic of one run and replays it against another.
#pragma once
#include "core/types.h"

extern "C" {
extern s32 g_ls_mode;  // 0 off, 1 recording, 2 replaying
extern s32 g_ls_replay_active;
extern s32 g_ls_suppress_record;
u32 ls_read_hook(u32 addr, u32 size, u32 value);
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_shadow_record_unreplayable(void);
// Exception delivery entered a handler (noted by an active function check or shadow recording).
void ls_note_exception_entry(void);
}
