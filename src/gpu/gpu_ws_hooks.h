// What the GPU asks of the widescreen and precision (PGXP) layers while it decodes GP0
// commands, resets and checkpoints: a table the GPU owns and the widescreen layer fills as the
// program loads (widescreen/ws_machine_hooks.cpp, pulled into every program by the link). Unarmed, every entry
// answers as widescreen off: no transform, no tag, no precise vertex, the plain display width.
// The switches the GPU reads on its own paths live here too; the widescreen layer sets them.
#pragma once
#include "util/types.h"

extern "C" {

// 0 off, 1 projection, 2 native-wide.
extern s32 ws_mode;
// Projection ratio (equal in native 4:3 and native-wide), HUD sprites and the precise NCLIP
// configuration.
extern s32 ws_xnum, ws_xden;
extern s32 ws_hud_sprt;
extern s32 ws_precise_nclip_cfg;
// Clear the wide margins of the known framebuffers when the display goes off.
extern s32 ws_clear_reveal;
// -1 outside a shared UI draw, 0 or 1 while the left or right copy is drawn.
extern s32 ws_shared_ui_copy;
// The primitive census switch (widescreen/ws_census.h holds the ring).
extern s32 ws_census_on;
// The 2D-background host arena; size 0 when none is set (widescreen/ws_bg2d.h).
extern u32 g_bg2d_host_base;
extern u32 g_bg2d_host_size;

// The view record of a packet or of the frame.
struct WsView {
    s32 v[5];
};
// Side margin of the local-viewport layout.
struct WsViewportMargin {
    s32 left;
    s32 right;
};
// The strip a screen tag gives the packet: its anchor and, for a tiled strip, the period and
// tile width.
struct GpuWsScreenTag {
    s32 anchor;
    s32 tile_period;
    s32 tile_width;
};
// One prepared triangle, for the PGXP triangle ring. The GPU fills everything but seq and pass.
struct PGXPTriangleDetail {
    u64 seq;
    u32 frame;
    u32 packet;  // guest address the GP0 command was read from
    u8 opcode;
    u8 pass;          // 1 inside a render pass (a checkpoint is open)
    u8 result[3];     // 0 integer, 1 geometry-correction cache, 2 memory shadow
    u8 word_index[3]; // position of the vertex word in the packet
    s16 ix[3], iy[3];
    u32 word[3];
    s32 px[3], py[3];  // 16.16
    u16 z[3];
};

struct GpuWsHooks {
    // ---- per command ----
    // Appends the command to the primitive census (called only while ws_census_on and the
    // debug rings are on).
    void (*census_record)(u8 opcode);
    // Before a command is dispatched: the background phase, the view step, the overhang count
    // and the backdrop-extension feed.
    void (*command_stage)(u8 opcode);
    // 1 when the command is split-screen UI drawn once per half.
    int (*shared_ui_command)(u8 opcode);

    // ---- answers about the frame and the packet ----
    // 1 when presentation falls back to native 4:3 this frame.
    int (*present_native_43)(void);
    // 1 when the current packet was tagged as a world primitive within the last 2 frames.
    int (*tagged_world_primitive)(void);
    // The current packet's address minus 4 when it is a 2D-background host-arena packet, else 0.
    u32 (*bg2d_host_packet)(void);
    // Side offset when native-wide applies to the current drawing area, else 0.
    int (*draw_area_wide_x_margin)(void);
    // The native-wide side offset in pixels (0 when not native-wide).
    int (*nw_configured_offset)(void);
    // The width widescreen math uses, and the netplay local viewport's VRAM x (0 when its
    // layout does not apply).
    int (*disp_w)(void);
    int (*netplay_local_viewport_base_x)(void);
    // The split-screen local viewport (widescreen/gpu_hooks.h says what each output is).
    int (*local_viewport_layout)(s32 *base_x, s32 *width, s32 *present_width, WsViewportMargin *margin);
    void (*view_packet)(WsView *view);
    void (*nw_sync_target)(void);
    // The packet's tagged anchor; 1 when there is one.
    int (*tagged_anchor)(s32 *anchor);
    // The packet's screen tag; 1 with *out written when there is one.
    int (*screen_tag)(GpuWsScreenTag *out);
    // The repeat tag of the command at physical source address s: its period, or 0.
    u32 (*repeat_rect_period)(u32 s);
    // 1, 2 when the primitive now being drawn belongs to the native-wide backdrop, else 0.
    int (*prim_in_backdrop)(void);

    // ---- transforms (each does nothing unless it applies to the packet) ----
    int (*native_wide_projective_draw)(void);
    int (*auto_ui_transform_part)(s32 *xs, s32 *ys, int n);
    void (*auto_ui_transform_quad)(s32 xs[4], s32 ys[4]);
    int (*auto_ui_transform_rect)(s32 *x, s32 *y, s32 *w, s32 *h);
    void (*nw_hud_shift_vertices)(s32 *xs, int n);
    s32 (*nw_hud_shift)(s32 x, s32 w);
    int (*nw_radial_mask_transform)(s32 xs[4], s32 ys[4]);
    void (*screen_transform_quad)(s32 xs[4]);
    void (*nw_backdrop_stretch_quad)(s32 xs[4], s32 ys[4]);
    void (*expand_fullscreen_rect)(s32 *x, s32 y, s32 *w, s32 h);
    int (*axis_aligned_quad)(s32 xs[4], s32 ys[4]);
    int (*screen_mask_quad)(const s32 x[4], const s32 y[4]);
    int (*split_divider)(s32 left, s32 right, s32 top, s32 bottom, int line);
    void (*reveal_clear)(s32 y, s32 h);
    s32 (*squeeze)(s32 x, s32 anchor);
    s32 (*squeeze_width)(s32 w);
    int (*ui_anchor_for_bounds)(s32 x, s32 w, s32 display_w);
    s32 (*sprt_fixed_transform)(s32 *x, s32 *y, s32 size, s32 *h);

    // ---- reset and render-pass checkpoint ----
    void (*reset_scene_state)(void);
    void (*reset_tag_tables)(void);
    void (*reset_caches)(void);
    void (*reset_scene_hold)(void);
    void (*pass_checkpoint_save)(void);
    void (*pass_checkpoint_restore)(void);
    // After the restore and the native-wide resync: the movie test's cache once more.
    void (*pass_checkpoint_restore_fmv)(void);

    // ---- precision (PGXP) ----
    int (*pgxp_set_enabled)(int on);
    int (*pgxp_get_precise_vertex)(u32 address, u32 word, int ix, int iy, s32 *x, s32 *y, u16 *z);
    int (*pgxp_probe_precise_vertex)(u32 address, u32 word, int ix, int iy);
    void (*pgxp_note_rect_bypass)(int bypassed);
    void (*pgxp_note_triangle)(int precise_vertices);
    void (*pgxp_note_triangle_detail)(const PGXPTriangleDetail *d);
};

// The table in force (never holds a null entry).
extern GpuWsHooks g_gpu_ws;
// Copies the table in (the armed table fills every entry); null returns to widescreen off.
void gpu_set_ws_hooks(const GpuWsHooks *hooks);

}  // extern "C"
