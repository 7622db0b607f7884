// Widescreen configuration and display geometry: the mode, the configured aspect, the margin
// by which guest culling is widened, the native-wide side offset and present width, the
// game-mode test, the native-4:3 fallback for scenes that cannot be shown wide, the
// split-screen local viewport and the GTE activity stamps. Everything here is file-scope
// state on the emulation thread (the GPU core's declarations of the shared names are in
// widescreen/gpu_hooks.h).
#pragma once
#include "util/types.h"
#include "widescreen/gpu_hooks.h"
#include "widescreen/ws_local_view.h"

extern "C" {

// ---- Configuration ----
extern s32 ws_cfg_num, ws_cfg_den;
extern u32 ws_anchor_addr;
extern s32 ws_full_2d;
extern s32 ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash;
extern s32 ws_gte_game_mode_cfg;
extern u32 ws_gameplay_state_addr;
extern s32 ws_gameplay_state_value_count;
extern s32 ws_gameplay_state_values[16];
extern s32 ws_cull_guard_pixels, ws_activation_guard_pixels;
extern s32 ws_margin_override;
// Hooks act only inside the local-view render scope (its switch is in ws_local_view.h).
extern s32 ws_local_view_only;

// ---- Split-screen local viewport ----
extern s32 ws_local_viewport_cfg, ws_local_viewport_native, ws_local_viewport_slot;
extern s32 ws_local_width_count;
extern u32 ws_local_width_sites[16];
extern u32 ws_local_viewport_state_addr;
extern s32 ws_local_viewport_state_value_count;
extern s32 ws_local_viewport_state_values[16];

// ---- Activity stamps (host frames, low 32 bits of s_frame_count) ----
extern s32 ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern s32 ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp;
extern s32 ws_last_tag_stamp;
// Kept by the GPU core's command steps; they stay at -1000 until those steps feed them. The
// overhang count runs in frame ws_ovh_frame (-1: none yet).
extern s32 ws_last_3d_stamp, ws_sust_ovh_stamp, ws_ovh_prev;
extern s32 ws_ovh_frame, ws_ovh_count;

// ---- Scene decision ----
typedef int (*WsScenePredicate)(void);
struct WsSceneLatch {
    s32 last_frame;
    s32 hold_frame;
    s32 evaluated;
    s32 armed;
};
struct WsSceneHold {
    s32 valid;
    s32 decision;
    s32 retaining;
    s32 key;
};
extern WsSceneLatch ws_scene_latch;
extern WsSceneHold s_ws_scene_hold;
extern s32 s_ws_fmv_frame_cache, s_ws_fmv_cached;

// ---- View anchor ----
extern u32 ws_view_camera_addr, ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
extern s32 ws_view_bounds_override, ws_view_bounds_min, ws_view_bounds_max;

// ---- Setters ----
void gpu_ws_configure(int num, int den, u32 anchor, int hud_sprite, int mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(u32 addr, const s32 *values, int count);
void gpu_ws_set_cull_guard_pixels(int pixels);
void gpu_ws_set_activation_guard_pixels(int pixels);
void gpu_ws_set_margin_override(int pixels);
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count);
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_local_viewport_state_gate(u32 addr, const s32 *values, int count);
void gpu_ws_set_netplay_local_viewport(int on, int slot);
void psx_mod_set_world_scene_predicate(WsScenePredicate fn);
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn);
void gpu_ws_set_view_anchor(u32 camera, u32 min, u32 max, u32 active);
int gpu_ws_set_view_bounds_override(int on, int min, int max);
void psx_mod_set_native_wide_projection_correction(int on);
void psx_mod_set_native_wide_near_clip(void);

// ---- Queries ----
// The widescreen margin in pixels; the activation margin adds its guard to a positive margin.
int psx_ws_x_margin(void);
int psx_ws_activation_margin(void);
int ws_game_mode(void);
int ws_native_wide_active(void);
int gpu_ws_configured_x_reveal(void);
int ws_nw_present_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
int gpu_ws_netplay_local_viewport_width(void);
int ws_vertical_split_active(void);
int psx_ws_is_local_viewport_width_site(u32 pc);
u32 psx_ws_local_viewport_width(s32 loaded);
int gpu_ws_local_view_only(void);
int gpu_ws_native_wide_projection_correction(u64 *corrected_vertices);

// Recomputes g_ws_interp_hooks_active from every table and switch that needs the interpreter's
// hooks; every setter that changes one calls it.
void ws_refresh_interp_hooks(void);
}
