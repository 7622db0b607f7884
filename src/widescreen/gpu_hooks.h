// What the GPU asks of the widescreen layer while it decodes GP0 commands, and the
// per-scene widescreen state the GPU's reset clears. The GPU reaches these through its table
// (gpu/gpu_ws_hooks.h, armed by ws_machine_hooks.cpp), which also holds the switches it reads.
#pragma once
#include "util/types.h"
#include "gpu/gpu_ws_hooks.h"

extern "C" {
// Fills the GPU's table with the functions below, the GTE's with the PGXP and widescreen
// functions it consults (core/gte/gte_pgxp_hooks.h) and the DMA's linked-list watchers with
// those of widescreen/ws_linked_list.h; runs as the program loads.
void ws_arm_machine_hooks(void);


// The current packet's address minus 4 when it is a 2D-background host-arena packet, else 0.
u32 ws_bg2d_host_packet(void);
// 1 when presentation falls back to native 4:3 this frame.
int gpu_ws_present_native_43(void);
// 1 when the current packet was tagged as a world primitive within the last 2 frames.
int ws_tagged_world_primitive(void);

// Called by the GPU's reset: the scene latch, backdrop coverage, activity stamps and
// counters; the HUD-anchor, background, reveal-clear, repeat-rect and screen-mask tag
// tables; the FMV and scene-hold caches.
void gpu_ws_reset_scene_state(void);
void gpu_ws_reset_tag_tables(void);
void gpu_ws_reset_caches(void);
// The scene hold alone (a GPU snapshot load keeps the FMV cache).
void gpu_ws_reset_scene_hold(void);

// ---- Consultations of the GP0 command path ----

struct WsPacketTag;

// Draws a textured polygon from its PGXP projection records; 1 when it did.
int native_wide_projective_draw(void);
// Side offset when native-wide applies to the current drawing area, else 0.
int draw_area_wide_x_margin(void);
// The native-wide side offset in pixels (0 when not native-wide).
int ws_nw_configured_offset(void);
// The native-wide extra width in 1x pixels (twice the side offset) while native-wide is engaged
// and the frame is not presented as native 4:3, else 0.
int ws_nw_extra(void);
// The width widescreen math uses.
int ws_disp_w(void);
// Vertex, quad and rectangle transforms; each does nothing unless it applies to the packet.
int ws_auto_ui_transform_part(s32 *xs, s32 *ys, int n);
void ws_auto_ui_transform_quad(s32 xs[4], s32 ys[4]);
int ws_auto_ui_transform_rect(s32 *x, s32 *y, s32 *w, s32 *h);
void ws_nw_hud_shift_vertices(s32 *xs, int n);
s32 ws_nw_hud_shift(s32 x, s32 w);
int ws_nw_radial_mask_transform(s32 xs[4], s32 ys[4]);
void ws_screen_transform_quad(s32 xs[4]);
void ws_nw_backdrop_stretch_quad(s32 xs[4], s32 ys[4]);
void ws_expand_fullscreen_rect(s32 *x, s32 y, s32 *w, s32 h);
int ws_axis_aligned_quad(s32 xs[4], s32 ys[4]);
// The fresh explicit HUD anchor of the packet (side -1, 0 or 1); 1 when there is one.
int ws_explicit_hud_anchor(s32 *side);
int ws_projection_hud_anchor(s32 *anchor);
double ws_auto_ui_size(void);
s32 ws_ui_x(s32 x, s32 anchor, double size);
s32 ws_shared_ui_delta(void);
int ws_ui_anchor_for_bounds(s32 x, s32 w, s32 display_w);
int ws_explicit_cmp_u32(const u32 *a, const u32 *b);
// x squeezed about anchor a by xnum/xden (halves away from zero), and a squeezed width (at
// least 1).
s32 ws_squeeze(s32 x, s32 a);
s32 ws_squeeze_width(s32 w);
// The local viewport's x when the layout applies, else 0.
int ws_disp_x(void);
// Fixed-size sprites: the width to draw (0 or the nominal size: unchanged; negative: drop).
s32 ws_sprt_fixed_transform(s32 *x, s32 *y, s32 size, s32 *h);
// Tags of the current packet.
const WsPacketTag *ws_screen_tag(void);
int ws_tagged_anchor(s32 *anchor);
int psx_ws_prim_is_tagged(void);
void prim_sx_extent(u8 opcode, s32 *xmin, s32 *xmax);
// Views and render targets: the frame's view ({off, off, 0, 0, 0} when no fresh anchor sample
// applies) and the view of the current command.
void ws_view_current(WsView *out);
void ws_view_packet(WsView *view);
void ws_nw_sync_target(void);
// The split-screen local viewport: its VRAM x, half width, present width and side offset (in
// both margin fields); 1 when the layout applies (the outputs are written either way once
// the split screen is current).
int ws_local_viewport_layout(s32 *base_x, s32 *width, s32 *present_width, WsViewportMargin *margin);
}
