// Inert until RAM code dispatch is built: there is no pending load and no pump to re-base,
// and every target is declined.
#include "core/ram_dispatch.h"

extern "C" {
s32 g_exec_phase = 0;
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
int dirty_ram_dispatch(CPUState *, u32, u32) { return 0; }
}
