// Primitive tagging: what role a GP0 packet plays for widescreen (HUD, world, background,
// reveal clear, repeated or tiled strip, screen mask), written before the packet is drawn and
// looked up by the packet's guest address while the GPU executes it. Tags match during the
// frame of their stamp and the two after it; most carry a guard (word count and hash of the
// command words) so that a reused packet slot does not match.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

struct WsTagGuard {
    u32 count;
    u64 hash;
};

struct WsPacketTag {
    u32 key;  // 0: empty
    u32 stamp;
    s32 anchor;
    s32 tile_period;
    s32 tile_width;
    u32 screen;  // 0 sprite tag, 1 screen tag
    WsTagGuard guard;
    s32 stretch_src_left, stretch_src_right;
    s32 stretch_left_anchor, stretch_right_anchor;
};

struct WsAnchorTag {
    u32 key;
    u32 stamp;
    s8 side;
    u8 used;
    WsTagGuard guard;
};

struct WsRepeatRectTag {
    u32 key;
    u32 stamp;
    u32 period;
    u8 used;
    WsTagGuard guard;
};

struct WsRadialMaskTag {
    u32 key;
    u32 stamp;
    s8 side;
    u8 used;
    WsTagGuard guard;
    float scale;
};

struct WsPrimitiveRole {
    u32 key;  // 0: empty
    u32 stamp;
    s8 side;
    u8 world;
};

struct WsTagStats {
    u64 tag_calls;
    u64 tag_rejected;
    u64 hit;
    u64 stale;
    u64 guard_mismatch;
    u32 last_tag_frame;
    u32 last_hit_frame;
};

enum : int { WS_TAG_SLOTS = 4096, WS_SMALL_TAG_SLOTS = 256, WS_TAG_MAX_WORDS = 12 };

extern WsPacketTag ws_tags[WS_TAG_SLOTS];
extern WsAnchorTag ws_hud_anchor_tags[WS_TAG_SLOTS];
extern WsAnchorTag ws_background_tags[WS_TAG_SLOTS];
extern WsAnchorTag ws_reveal_clear_tags[WS_TAG_SLOTS];
extern WsAnchorTag ws_screen_mask_tags[WS_TAG_SLOTS];
extern WsRepeatRectTag ws_repeat_rect_tags[WS_SMALL_TAG_SLOTS];
extern WsRadialMaskTag ws_radial_screen_mask_tags[WS_SMALL_TAG_SLOTS];
extern WsPrimitiveRole ws_primitive_roles[WS_TAG_SLOTS];
extern WsTagStats ws_hud_tag_stats, ws_background_tag_stats;
extern s32 ws_background_tags_used;
extern u32 ws_background_tag_frame;

// The guard hash of count words (FNV-1a over their bytes, then the count).
u64 ws_tag_guard_hash(const u32 *words, u32 count);
// The hash of the command the GPU is executing (gp0_cmd_buf, gp0_words_needed words).
u64 ws_current_command_hash(void);
// The repeat tag of the command the GPU is executing, read from physical source address s: its
// period, or 0.
u32 ws_repeat_rect_period(u32 s);
// Reads the command words of a packet whose first command word is at address; 0 when the
// packet cannot be tagged (unaligned, outside RAM and the arena, no drawing command, polyline).
int ws_hud_command_words(u32 address, u32 words[WS_TAG_MAX_WORDS], u32 *count);

// Taggers (P = the packet's link-word address; the command words are read from P + 4).
void psx_ws_sprite_tag(CPUState *cpu);
void gpu_ws_tag_hud_prim(u32 packet, s32 anchor);
void gpu_ws_tag_background_prim(u32 packet);
void gpu_ws_tag_black_reveal_rect(u32 packet);
void gpu_ws_tag_repeat_rect(u32 packet, u32 period);
void gpu_ws_tag_screen_mask_quad(u32 packet);
void gpu_ws_tag_radial_screen_mask_quad(u32 packet, float scale);
void gpu_ws_tag_screen_prim(u32 packet, s32 anchor);
void gpu_ws_tag_tiled_strip(u32 packet, s32 anchor, s32 period, s32 width);
void gpu_ws_tag_stretched_prim(u32 packet, s32 src_left, s32 src_right, s32 left_anchor, s32 right_anchor);
void gpu_ws_tag_hud_primitive(u32 packet, s32 side);
void gpu_ws_tag_world_primitive(u32 packet, s32 world);

// The mod interface's entries to the taggers.
void psx_mod_tag_hud_primitive(u32 packet, s32 side);
void psx_mod_anchor_hud_primitive(u32 packet, s32 anchor);
void psx_mod_tag_screen_mask_quad(u32 packet);
void psx_mod_tag_radial_screen_mask_quad(u32 packet, float scale);
void psx_mod_tag_world_primitive(u32 packet, s32 world);

// 1 hit, 0 absent, -1 stale, -2 guard mismatch; the side through side_out on a hit.
int ws_hud_anchor_lookup_result(const WsAnchorTag *table, u32 key, u32 count, u32 frame, s32 *side_out);
// The ws_tags entry that tags the command the GPU is executing (sprite tags by either key,
// screen tags by the link word with a matching guard), and its fresh role entry.
const WsPacketTag *ws_prim_tag_entry(void);
const WsPrimitiveRole *ws_primitive_role(void);
int gpu_ws_background_stretch_active(void);
int gpu_ws_background_requires_full_composite(void);
void gpu_ws_get_tag_stats(WsTagStats *hud, WsTagStats *background);

// The split screen and display width of the host frame.
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(s32 *split, s32 *left_age, s32 *right_age);
int gpu_ws_display_width(void);
}

extern "C" {
// ---- Native-wide switches and the background phase ----
extern s32 ws_nw_phase_backdrop, ws_nw_textured_edges, g_ws_tex_edge_pct, ws_nw_hud_corners, ws_nw_hud_tag_rects;
extern u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
extern s32 ws_nw_backdrop, ws_nw_flat_backdrop;
// Frame of the background-phase record and whether the frame's background phase has ended
// (a shaded polygon was drawn).
extern s32 s_bg_phase_frame, s_bg_phase_over;
// The primitive debug gate (nothing in the system sets it) and its per-frame counters.
extern s32 g_dbg_mode;
extern u32 g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern u32 s_dbg_match_n, s_dbg_match_tagged, g_dbg_match_n, g_dbg_match_tagged;

void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int percent);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_hud_tag_rects(int on);
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
// Advances the background-phase record for a command's opcode.
void ws_bg_phase_note(s32 opcode);
void psx_ws_dbg_gate_frame_snapshot(void);
// Empties every tag table and statistic (tests and tools configuring several runs).
void ws_tags_reset(void);
}
