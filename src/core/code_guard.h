// Code guard: which RAM holds code that was written since it was compiled or checked.
#pragma once
#include "core/types.h"

extern "C" {
extern u32 g_dirty_ram_code_gen;
void dirty_ram_mark_kernel_write(u32 phys);
void text_guard_note_write(u32 phys, u32 value, u32 len);
void overlay_watch_note_write(u32 phys, u32 len);
// Clears every code-guard bitmap at boot and advances the code generation.
void dirty_ram_reset_for_boot(void);
// Marks RAM written by DMA or host code as code that must not run from compiled tables.
void dirty_ram_mark_executable_range(u32 phys, u32 len);
// 1 when the code at addr was written since it was compiled or checked.
int dirty_ram_is_dirty(u32 addr);
}
