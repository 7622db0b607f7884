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

// Register window 0x1F801080-0x1F8010FF. addr is word-aligned; for 8- and 16-bit stores the
// value is already in its lane and mask has ones in the lanes written.
u32 dma_read(u32 addr);
void dma_write(u32 addr, u32 value);
void dma_write_masked(u32 addr, u32 value, u32 mask);
// Next-event queries (0xFFFFFFFF for none): any internal event for the device service, an
// interrupt that DICR would deliver for idle skipping, and any interrupt for the scheduler.
u32 dma_cycles_to_internal_event(void);
u32 dma_cycles_to_deliverable_irq(u32 i_mask);
u32 dma_cycles_to_irq(u32 i_mask);
}
