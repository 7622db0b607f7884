// Inert until RAM code dispatch is built: there is no pending load and no pump to re-base,
// and every target is declined.
#include "core/ram_dispatch.h"

extern "C" {
s32 g_exec_phase = 0;
s32 g_dirty_interp_active = 0;
u32 g_dirty_safe_resume_pc = 0;
s32 g_cosim_dirty_pump_site = 0;
u64 g_sentinel_reach_traps = 0;
u32 g_dirty_ram_exec_page_bitmap[PSX_DIRTY_RAM_PAGE_BITMAP_WORDS] = {};
u32 g_dirty_ram_exec_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS] = {};
u32 g_dirty_ram_dispatch_pc_bitmap[PSX_DIRTY_RAM_WORD_BITMAP_WORDS] = {};
u32 g_dirty_ram_dispatch_seg_bitmap[3][PSX_DIRTY_RAM_WORD_BITMAP_WORDS] = {};
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
int dirty_ram_dispatch(CPUState *, u32, u32) { return 0; }
}
