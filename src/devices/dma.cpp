// Until the DMA controller is built no transfer ever executes: registers read 0 and no
// event is ever due.
#include "devices/dma.h"

extern "C" {
s32 g_dma_exec_depth = 0;
s32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;
void dma_advance(u32) {}
u32 dma_read(u32) { return 0; }
void dma_write(u32, u32) {}
void dma_write_masked(u32, u32, u32) {}
u32 dma_cycles_to_internal_event(void) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_deliverable_irq(u32) { return 0xFFFFFFFFu; }
u32 dma_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
}
