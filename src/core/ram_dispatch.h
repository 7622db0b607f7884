// RAM code dispatch: the interpreter's executor for code that is not compiled in.
#pragma once
#include "core/cpu_state.h"
#include "core/types.h"

extern "C" {
// Execution phase: 0 outside interpreted code, 1 interpreting, 3 native code entered from
// the interpreter, 4 while the GPU processes a GP0 word.
extern s32 g_exec_phase;
// 1 while RAM code dispatch or a precise slice interprets (saved and restored by each).
extern s32 g_dirty_interp_active;
// Resume address and site code (1-7) in force while an interpreter pump runs the interrupt
// check; 0 outside a pump.
extern u32 g_dirty_safe_resume_pc;
extern s32 g_cosim_dirty_pump_site;
// Dispatches of the exception sentinel address outside an exception.
extern u64 g_sentinel_reach_traps;
// Executed-code and dispatch bitmaps over 8 MiB of RAM, one bit per word: bit (phys >> 2) & 31
// of word phys >> 7, so a 4 KiB page owns 32 consecutive words (128 bytes). The page bitmap
// marks pages that hold executed-instruction bits: bit (phys >> 12) & 31 of word phys >> 17.
// The dispatch-segment bitmap has one plane per entry segment (KUSEG, KSEG0, KSEG1).
enum : u32 { PSX_DIRTY_RAM_WORD_BITMAP_WORDS = 65536u, PSX_DIRTY_RAM_PAGE_BITMAP_WORDS = 64u };
extern u32 g_dirty_ram_exec_page_bitmap[PSX_DIRTY_RAM_PAGE_BITMAP_WORDS];
extern u32 g_dirty_ram_exec_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS];
extern u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DIRTY_RAM_WORD_BITMAP_WORDS];
// Drops the interpreter's pending delayed load (after a save-state load).
void dirty_ram_ld_delay_discard(void);
// Re-bases the interrupt-pump bookkeeping on the restored instruction count.
void dirty_ram_irq_ambient_resync_after_restore(void);
// Runs target from RAM code (compiled game text, shards, mod hooks or the interpreter) until
// stop_pc (the native caller's return address, 0 = none). 0: declined, nothing ran. 1: ran;
// `pc` holds where execution continues (0 = returned to the native caller).
int dirty_ram_dispatch(CPUState *cpu, u32 target, u32 stop_pc);
}
