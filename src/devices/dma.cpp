// Until the DMA controller is built no transfer ever executes.
#include "devices/dma.h"

extern "C" {
s32 g_dma_exec_depth = 0;
s32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;
void dma_advance(u32) {}
}
