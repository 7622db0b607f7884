// Inert until the code guard is built: stores are not noted, no code counts as written; a
// boot reset only advances the code generation.
#include "core/code_guard.h"

extern "C" {
u32 g_dirty_ram_code_gen = 0;
void dirty_ram_mark_kernel_write(u32) {}
void text_guard_note_write(u32, u32, u32) {}
void overlay_watch_note_write(u32, u32) {}
void dirty_ram_reset_for_boot(void) { ++g_dirty_ram_code_gen; }
int dirty_ram_is_dirty(u32) { return 0; }
void dirty_ram_mark_executable_range(u32, u32) {}
}
