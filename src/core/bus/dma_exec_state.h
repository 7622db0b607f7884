// The DMA transfer in progress, as the bus and guest timing see it on every access. The DMA
// controller (devices/dma) sets these as it moves words; the bus, the load and store fast paths
// and the access timing only read them, and a plain access pays one test of a zero word. They
// are core's own, so the layers below the devices never include the controller.
#pragma once
#include "util/types.h"

extern "C" {
// Nesting depth of DMA transfers executing now; 0 when the CPU, not the DMA, is accessing.
extern s32 g_dma_exec_depth;
extern s32 g_dma_cur_ch;  // -1 when none
extern u32 g_dma_cur_madr;
extern u32 g_dma_cur_bcr;
// The guest store that started the channel now executing (0 when unknown).
extern u32 g_dma_initiator_pc;
}

// A DMA transfer, not the CPU, is accessing memory.
inline bool dma_executing() { return g_dma_exec_depth > 0; }
