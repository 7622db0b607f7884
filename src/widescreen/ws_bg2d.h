// The view anchor and 2D background column streaming of native-wide mode.
//
// The view anchor spreads the wide reveal between the left and the right side by the camera's
// room to the level's bounds, sampled once per frame; view layers let each background layer
// refine it by its own scroll. The column hooks widen a game routine that streams 16-pixel
// background tile columns into a ring in guest memory, and the refill writes every visible
// column of the widened ring once per frame; the validator compares the ring with the map.
#pragma once
#include "util/types.h"
#include "widescreen/gpu_hooks.h"

extern "C" {

// ---- View anchor ----

// The sampled view (left reveal, right reveal, shift, left padding, right padding) and the
// frame it was sampled in.
extern WsView ws_view;
extern s64 ws_view_frame;
// The frame of a view not sampled yet: so far back that no host frame, frame 0 included, takes
// the zeroed view for a fresh one.
inline constexpr s64 WS_VIEW_NOT_SAMPLED = -1000;
// The layer being drawn (-1 none) and the layers whose view follows their own scroll.
extern s32 ws_view_layer;
extern u32 ws_view_independent_mask;
struct WsViewLayer {
    u32 begin;  // physical guest address range of the layer's packets
    u32 end;
    s64 frame;
    WsView view;
};
enum : int { WS_VIEW_LAYERS = 8 };
extern WsViewLayer ws_view_layers[WS_VIEW_LAYERS];

// 1 when the camera, bound and active addresses are all set.
int ws_view_anchor_configured(void);
// Samples the camera against its bounds (at most once per frame matters).
void ws_view_sample(void);
// The view of one background layer (its own scroll refines the frame's view).
void ws_bg2d_layer_view(WsView *out, int layer);
void gpu_ws_bg2d_begin_view_layer(int layer, u32 address, u32 independent_mask);
void gpu_ws_bg2d_end_view_layer(int layer, u32 address);
// The width the layer view applies to, or 0 when none applies; out gets the view.
int gpu_ws_bg2d_get_view(int layer, s32 out[5]);

// ---- 2D background streaming ----

extern u32 g_bg2d_host_generation;
extern u32 g_bg2d_layer_base, g_bg2d_ring_base, g_bg2d_map_size_addr, g_bg2d_layer_stride_addr;
extern u32 g_bg2d_ring_cols, g_bg2d_layer_count, g_bg2d_layer_struct_stride, g_bg2d_packet_cap;
extern s32 g_bg2d_parent_links;
extern s32 g_bg2d_native_cols;
extern s32 g_vessat_freshfix;
extern s32 g_vessat_refill_cols;
extern s64 g_vessat_refill_frame;
extern u32 g_vessat_void_generation;

int gpu_ws_bg2d_set_host_arena(u32 base, u32 size);
// ring_cols must be a power of two (the configuration reader checks it).
void gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                           u32 layer_count, u32 layer_struct_stride, u32 packet_cap);
int gpu_ws_bg2d_set_parent_links(int on);

// Column hooks of the streaming routine: the column count, the first ring column, the first
// and the streamed x, and the packet cap, each widened by the view's extra columns.
s32 psx_ws_bg2d_cols(s32 n);
s32 psx_ws_bg2d_startcol(s32 column, s32 mask);
s32 psx_ws_bg2d_startx(s32 x);
s32 psx_ws_bg2d_stream_left(s32 x);
s32 psx_ws_bg2d_stream_right(s32 x);
int psx_ws_bg2d_undercap(s32 count, s32 cap);
s32 psx_ws_vessat_bg_cols(s32 n);
s32 psx_ws_vessat_bg_startcol(s32 column);
s32 psx_ws_vessat_bg_startx(s32 x);
s32 psx_ws_vessat_bg_stream_left(s32 x);
s32 psx_ws_vessat_bg_stream_right(s32 x);
u32 psx_ws_vessat_bg_bufbase(u32 base);
int psx_ws_vessat_bg_undercap(s32 count);
void psx_ws_vessat_bg_stage_init(void);

// Writes every visible column of every layer's ring (once per frame from the column hooks).
void psx_ws_vessat_bg_refill_all(void);
// One 16-pixel ring column from the page map: 1 done, 0 no map yet, 2 outside the layer.
// In compare mode nothing is written; checked and mismatches count rows.
int bg2d_fill_column(int layer, s32 column_x, s32 top_y, s32 layer_x, int write, u32 *checked, u32 *mismatches);
int gpu_ws_vessat_set_freshfix(int on);
int gpu_ws_vessat_freshfix_get(void);
int gpu_ws_vessat_refill_cols(void);
// Rows checked over the game's own columns; mismatches to the out-parameter when given.
u32 gpu_ws_vessat_validate(u32 *mismatches);

// Back to the start-up state (no arena, no view, default layout).
void ws_bg2d_reset(void);
}
