// The front end's plain C entry points for mods and diagnostics: validated presentation,
// timing and controller setters (each says on stdout what it took and on stderr what it
// refused), the per-frame mod hooks, the widescreen projection refresh with its pre-game 4:3
// hold, and readers for the debug server. Start-up puts the mod values back to unset before
// each mod commit (frontend_mod_values_reset).
#pragma once
#include "util/types.h"

extern "C" {

// A mod's rumble request per pad; the host frame honours it for 8 vblanks of g_rumble_vblank.
struct ModRumbleRequest {
    u8 active;
    u8 strength;
    u8 set;
    u32 vblank;
};
extern ModRumbleRequest g_mod_rumble[2];
extern u32 g_rumble_vblank;
extern int g_mod_texfilter;                     // -1 unset, else 0..2
extern int g_frame_interpolation_source;        // 0 every guest vblank, 1 guest frame flips

// Widescreen: native-wide switch, the pre-game 4:3 hold and the configuration last applied
// (mode -1 forces the next refresh to apply), with the game configuration's projection
// distance scale, HUD anchor and HUD sprite flag.
extern int g_ws_native_wide;
extern bool g_ws_engaged;
extern s32 g_ws_projection_mode;
extern u32 g_ws_projection_num, g_ws_projection_den;
extern double g_fov_scale;
extern u32 g_ws_anchor_addr;
extern u8 g_ws_hud_sprt;
// The netplay mod profile's local viewport draws its own projection (non-zero).
extern int g_netplay_local_viewport_projection;

// Per-frame hooks, called by the host frame once per guest vblank in registration order. A
// null hook is ignored; there is no removal.
void mod_register_frame_hook(void (*hook)(void));
void mod_run_frame_hooks(void);

// Recomputes the widescreen projection from the display aspect and the widescreen settings;
// before the game has started it holds 4:3 (mode 0).
void refresh_widescreen_projection(void);
// The host frame's engagement step: while the hold is in force it waits for the game to
// start, then refreshes every frame.
void frontend_widescreen_frame(void);

// The frame-interpolation blends a mod selects, by number: mods loaded at run time pass these
// numbers, so they never change meaning, and the names are the ones the setter prints for them.
// Render-pass presentation passes HOLD while its passes work (they supply the in-between frames)
// and MOTION_ADAPTIVE when it falls back to real frames; LINEAR is the start value and otherwise
// only a mod's own choice.
enum FrameInterpolationBlend : u32 {
    FRAME_BLEND_LINEAR = 0,           // "linear crossfade" of the two real frames
    FRAME_BLEND_MOTION_ADAPTIVE = 1,  // "motion-adaptive clarity": follows what changed between them
    FRAME_BLEND_HOLD = 2,             // "hold": no crossfade, render passes supply the in-between frames
};

// Mod setters (1 accepted, 0 refused unless said otherwise).
int psx_smooth_60fps_set(int on);
void psx_mod_set_texture_filter(u32 mode);
int psx_mod_allow_direct_shortcut(u32 id);
void psx_mod_set_rewind_blocked(int blocked);
void psx_mod_set_savestate_blocked(int blocked);
int psx_mod_set_host_rumble(u32 port, int on, u32 strength);
int psx_mod_set_widescreen_hud_size(u32 proportional);
int psx_mod_set_fixed_display_aspect(u32 num, u32 den);
int psx_mod_set_adaptive_display_aspect(u32 num, u32 den);
int psx_mod_set_native_vblank_rate(u32 fps);
int psx_mod_set_frame_interpolation(u32 fps);
// blend: one of FrameInterpolationBlend; it is also the renderer's blend setting.
int psx_mod_set_frame_interpolation_blend(u32 blend);
int psx_mod_set_frame_interpolation_source(u32 source);
int psx_mod_set_auto_skip_fmv(int on);
int psx_mod_set_controller_mode_override(u32 player, u32 mode);
int psx_mod_set_controller_presentation_policy(u32 player, const void *policy, u32 initial_mode, int flag);
// Puts every mod value back to unset: the ones above, the controller mode overrides and
// policies, the mod controller sources and pad transforms, and the local mouse policy.
void frontend_mod_values_reset(void);

// Display settings the debug server changes at run time.
void psx_ws_set_native_wide(int on);
int psx_ws_get_native_wide(void);
int psx_debug_display_aspect(u32 num, u32 den, int adaptive);
int psx_debug_window_size(int w, int h);

// Diagnostics readers; every pointer may be null.
void debug_get_fmv_config(int *auto_skip, int *skip_total_table, int *skip_movie_id, int *no_xa_hold,
                          const char **config_path);
void psx_video_resolution_info(int *internal_res, int *ref_lines, int *requested_scale, int *hidpi, int *win_w,
                               int *win_h, int *pixel_w, int *pixel_h);
// The active game configuration's path for the readers above (null: "(null)").
extern const char *g_active_config_path;

}  // extern "C"
