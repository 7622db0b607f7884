// DMA controller.
#pragma once
#include "core/types.h"

extern "C" {
// What the bus and the devices see of the transfer in progress.
extern s32 g_dma_exec_depth;
extern s32 g_dma_cur_ch;  // -1 when none
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
extern u32 g_dma_initiator_pc;

// Moves the controller on by n guest cycles (device service).
void dma_advance(u32 cycles);
}
