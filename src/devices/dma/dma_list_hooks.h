// Who watches the GPU's linked-list DMA walk besides the GPU: the widescreen layer ranks the
// ordering table and runs its auto-UI prepass over the whole list before a word moves, then
// checks each node as the walk reaches it. A table the DMA owns and the widescreen layer fills
// as the program loads (widescreen/ws_machine_hooks.cpp, pulled into every program by the
// link); unarmed, every entry does nothing.
#pragma once
#include "util/types.h"

extern "C" {

struct DmaListHooks {
    // Scans the whole list from start before the GPU receives any of its words.
    void (*prepass)(u32 start);
    // A walk starts (also after a save-state load with a walk in progress).
    void (*begin)(void);
    // A walk completes or is cancelled, or a save-state load replaces a walk in progress.
    void (*end)(void);
    // Every header the walk reads, and every node it begins.
    void (*validate_header)(u32 node, u32 header);
    void (*validate_node)(u32 node, u32 word_count);
    // A node announced to the GPU; a count of 0 advances its ordering-table rank.
    void (*node_announced)(u32 node, u32 word_count);
    // Puts the rank (the walker's empty-node count) back after a save-state load.
    void (*restore_rank)(s32 rank);
};

// The table in force (never holds a null entry).
extern DmaListHooks g_dma_list_hooks;
// Copies the table in (the armed table fills every entry); null returns to doing nothing.
void dma_set_list_hooks(const DmaListHooks *hooks);

}  // extern "C"
