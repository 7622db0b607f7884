// Inert until the lockstep checker is built: off, and the hooks pass values through.
#include "core/lockstep.h"

extern "C" {
s32 g_ls_mode = 0;
s32 g_ls_replay_active = 0;
s32 g_ls_suppress_record = 0;
u32 ls_read_hook(u32, u32, u32 value) { return value; }
void ls_write_hook(u32, u32, u32) {}
void ls_shadow_record_unreplayable(void) {}
void ls_note_exception_entry(void) {}
}
