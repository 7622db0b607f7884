// The widescreen layer's view of GPU linked-list transfers: the GPU's ordering-table rank that
// the DMA walker drives, and the auto-UI prepass that walks the whole list before a word moves,
// finds the 2D elements of the front-most layer, groups them about their screen anchors and is
// checked node by node while the DMA walks the same list.
#pragma once
#include "util/types.h"
#include "widescreen/ws_tags.h"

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

extern u16 gp0_ot_rank;

struct WsUiNode {
    u32 key;
    u32 header;
    u32 count;
    u64 hash;
};

struct WsUiItem {
    u32 group_key;
    s32 x, w, y, h;
    s32 anchor_x;
    u32 root;
    u32 packet_key;
    u16 rank;
    s32 y_copy, h_copy;
    u8 op;
    u8 full_area;
    u8 shared;
    u8 not_axis;
    s32 anchor_y;
    WsTagGuard guard;
};

struct WsUiRankDrop {
    s32 x, y, w, h;
    u16 rank;
    u8 op;
};

struct WsUiGroupElem {
    u32 group_key;
    s32 x, w, y, h;
    s32 anchor_x;
    u32 root;
};

enum : int { WS_UI_ITEMS = 2048, WS_UI_NODES = 8192 };
enum WsUiReject : int {
    WS_UI_REJECT_OPCODE,
    WS_UI_REJECT_NOT_AXIS,
    WS_UI_REJECT_DEGENERATE,
    WS_UI_REJECT_TOO_BIG,
    WS_UI_REJECT_CAP,
    WS_UI_REJECT_RANK,
    WS_UI_REJECT_STALE,
    WS_UI_REJECT_BACKING_PANELS,
    WS_UI_REJECT_ENCLOSED_PARTS,
    WS_UI_REJECTS
};

extern WsUiItem ws_ui_prepass[WS_UI_ITEMS];
extern WsUiNode ws_ui_prepass_nodes[WS_UI_NODES];
extern s32 ws_ui_prepass_count, ws_ui_prepass_node_count;
extern u32 ws_ui_prepass_gen;
extern u16 ws_ui_prepass_rank;
extern s32 ws_auto_ui_dense;
extern u64 ws_auto_ui_candidate_count, ws_auto_ui_transform_count;
extern u32 ws_ui_reject[WS_UI_REJECTS];
extern u32 ws_ui_stale_why[6];
extern u32 ws_ui_stale_addr;
extern WsUiRankDrop ws_ui_rankdrop[8];
extern s32 ws_ui_rankdrop_count;

// The item of the command the GPU is executing, or null.
const WsUiItem *ws_auto_ui_item(void);
int ws_ui_prepass_order_cmp(u16 a, u16 b);
void ws_ui_group_assign(WsUiGroupElem *elems, int n, int width, int dense, int in_place);
// 1 when the four vertices form an axis-aligned rectangle of non-zero size.
int ws_axis_aligned_quad(s32 xs[4], s32 ys[4]);
}
