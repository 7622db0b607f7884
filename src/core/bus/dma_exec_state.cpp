/*
 * Holds the DMA transfer state, starting idle: depth 0, channel -1.
 */
#include "core/bus/dma_exec_state.h"

extern "C" {
s32 g_dma_exec_depth = 0;
s32 g_dma_cur_ch = -1;
u32 g_dma_cur_madr = 0;
u32 g_dma_cur_bcr = 0;
u32 g_dma_initiator_pc = 0;
}
