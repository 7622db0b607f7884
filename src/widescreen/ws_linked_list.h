// The widescreen layer's view of GPU linked-list transfers, and the GPU's ordering-table
// rank that the DMA walker drives.
#pragma once
#include "core/util/types.h"

extern "C" {
// Scans the whole list from start before the GPU receives any of its words.
void gpu_ws_prepass_linked_list(u32 start);
// A walk starts (also after a save-state load with a walk in progress).
void gpu_ws_begin_linked_list(void);
// A walk completes or is cancelled, or a save-state load replaces a walk in progress.
void gpu_ws_end_linked_list(void);
// Every header the walk reads, and every node it begins.
void gpu_ws_validate_linked_list_header(u32 node, u32 header);
void gpu_ws_validate_linked_list_node(u32 node, u32 word_count);
// Puts the linked-list rank (the walker's empty-node count) back after a save-state load.
void gpu_ws_restore_linked_list_rank(s32 rank);
// A node announced to the GPU; a count of 0 advances its ordering-table rank.
void gpu_set_gp0_linked_list_node(u32 node, u32 word_count);
// Forgets the auto-UI prepass: items, nodes, rank, dense flag and counters.
void ws_auto_ui_reset_prepass(void);
}
