// Widescreen configuration and display geometry.
//
// Start-up pushes the game's [widescreen] values into the setters once; start-up's widescreen
// refresh calls gpu_ws_configure whenever the presentation aspect or the engagement changes.
// Everything else is derived on every call from a handful of integers: the margin by which
// guest culling is widened (psx_ws_x_margin, asked by every site hook), the native-wide side
// offset and present width, and the native-4:3 fallback, whose 2D-scene latch advances with
// every evaluation. Only the movie test is cached, once per host frame. Frame differences are
// unsigned 32-bit over the low half of s_frame_count, so stamps that start at -1000 are old.
#include "widescreen/ws_config.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_bg2d.h"

#include <algorithm>
#include <cstring>

#include "core/bus/bus.h"
#include "core/gte/gte_precision.h"
#include "devices/mdec/mdec.h"
#include "core/debug_hooks.h"
#include "gpu/gp0_commands.h"
#include "gpu/display_readout.h"
#include "gpu/gpu.h"
#include "gpu/gpu_diag.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "platform/env.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_aspect_cone.h"
#include "widescreen/ws_bdx.h"
#include "widescreen/ws_gte.h"
#include "widescreen/ws_linked_list.h"
#include "widescreen/ws_local_view.h"
#include "widescreen/ws_sites.h"
#include "widescreen/ws_tags.h"

extern "C" {
// The presentation aspect as a plain ratio. The default 4:3 fails the strictly-wider test in
// wide_aspect, so it gives no side offset.
s32 ws_cfg_num = 4, ws_cfg_den = 3;
u32 ws_anchor_addr = 0;
s32 ws_full_2d = 0;
s32 ws_auto_ui_in_place = 0, ws_auto_ui_proportional = 0, ws_auto_ui_squash = 0;
s32 ws_gte_game_mode_cfg = 0;
u32 ws_gameplay_state_addr = 0;
s32 ws_gameplay_state_value_count = 0;
s32 ws_gameplay_state_values[16];
s32 ws_cull_guard_pixels = 0, ws_activation_guard_pixels = 0;
// Negative means no override. Zero or more replaces the computed margin as it is, without the cull
// guard, so 0 switches the widening off.
s32 ws_margin_override = -1;
s32 ws_local_view_only = 0;

s32 ws_local_viewport_cfg = 0, ws_local_viewport_native = 0, ws_local_viewport_slot = 0;
s32 ws_local_width_count = 0;
u32 ws_local_width_sites[16];
// A zero address or an empty value list leaves this gate open, so the split test then rests on the
// split ages alone.
u32 ws_local_viewport_state_addr = 0;
s32 ws_local_viewport_state_value_count = 0;
s32 ws_local_viewport_state_values[16];

s32 ws_gte_frame = -1, ws_gte_count = 0, ws_gte_prev_verts = 0;
s32 ws_last_gte_stamp = -1000, ws_last_world3d_stamp = -1000, ws_sust_world3d_stamp = -1000;
s32 ws_last_tag_stamp = -1000;
s32 ws_last_3d_stamp = -1000, ws_sust_ovh_stamp = -1000, ws_ovh_prev = 0;
s32 ws_ovh_frame = -1, ws_ovh_count = 0;

WsSceneLatch ws_scene_latch = {};
// Holds the last settled native-4:3 answer, so that a retained scene can go on using it while the
// live evidence changes.
WsSceneHold s_ws_scene_hold = {};
s32 s_ws_fmv_frame_cache = -1, s_ws_fmv_cached = 0;

u32 ws_view_camera_addr = 0, ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
s32 ws_view_bounds_override = 0, ws_view_bounds_min = 0, ws_view_bounds_max = 0;
}

namespace {

WsScenePredicate s_world_pred = nullptr, s_retained_pred = nullptr, s_native_pred = nullptr;
// Read on first use and then kept, so a later change of the environment has no effect until
// gpu_ws_reset_config puts -1 back.
s32 s_force_2d_env = -1;  // "PSX_WS_FORCE_2D": -1 not read yet

u32 frame_now() { return static_cast<u32>(s_frame_count); }
// The unsigned difference also makes a stamp from the future count as old: at frame 5 a stamp of 9
// gives 4294967292, which fails every window test.
u32 since(s32 stamp) { return frame_now() - static_cast<u32>(stamp); }

int clamp_pixels(int v) { return std::clamp(v, 0, 256); }

// Cross-multiplied to stay in integers: 16:9 compares 48 with 36 and is wide, while 4:3 compares
// 12 with 12 and is not.
bool wide_aspect() { return 3 * ws_cfg_num > 4 * ws_cfg_den; }

bool force_2d() {
    if (s_force_2d_env < 0) {
        const char *v = platform_env_get("PSX_WS_FORCE_2D");
        s_force_2d_env = (v && v[0] == '1') ? 1 : 0;
    }
    return s_force_2d_env == 1 || ws_full_2d;
}

// An empty list matches nothing, so callers test the count first and choose for themselves what an
// unset gate means. The comparison is on the whole 32-bit word, so a negative configured value
// matches its bit pattern.
bool gate_matches(u32 addr, s32 count, const s32 *values) {
    const u32 w = psx_read_word(addr);
    for (s32 i = 0; i < count; ++i)
        if (static_cast<u32>(values[i]) == w) return true;
    return false;
}

bool local_gate_passes() {
    if (ws_local_viewport_state_addr == 0 || ws_local_viewport_state_value_count == 0) return true;
    return gate_matches(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                        ws_local_viewport_state_values);
}

bool split_ages_recent() { return split_recent_left_age <= 8 && split_recent_right_age <= 8; }

// A display that reports no width yet is taken as 320 pixels, so the offset and width arithmetic
// has a usable base.
s32 display_width_or_320() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return d.width != 0 ? d.width : 320;
}

// The movie test, once per host frame: a 24-bit display or MDEC work within 30 frames.
int movie_now() {
    const s32 f = static_cast<s32>(frame_now());
    if (f != s_ws_fmv_frame_cache) {
        // The frame is stored with the answer, so later calls in the same frame return the first
        // result even if the display depth changes in between.
        s_ws_fmv_frame_cache = f;
        s_ws_fmv_cached = (gpu_display_is_depth24() || mdec_recently_active(30) != 0) ? 1 : 0;
    }
    return s_ws_fmv_cached;
}

// The 2D-scene latch: sustained overhang arms it; recent world-3D work keeps refreshing the
// hold while armed; without activity the hold lasts six frames.
int latch_decision() {
    WsSceneLatch &l = ws_scene_latch;
    const s32 f = static_cast<s32>(frame_now());
    // A frame number below the last evaluated one means that the counter went back. The armed
    // state belongs to the old timeline and is dropped.
    if (l.evaluated && f < l.last_frame) l.armed = 0;
    l.evaluated = 1;
    l.last_frame = f;
    if (since(ws_sust_ovh_stamp) <= 6) {
        l.armed = 1;
        l.hold_frame = f;
        return 0;
    }
    // World-3D work can prolong an armed latch but cannot arm one; that takes sustained overhang.
    if (l.armed && since(ws_last_world3d_stamp) < 3) {
        l.hold_frame = f;
        return 0;
    }
    if (!l.armed) return 1;
    // With a last hold at frame 100, frame 106 still answers wide (0), and frame 107 disarms the
    // latch and answers native 4:3 (1).
    if (since(l.hold_frame) < 7) return 0;
    l.armed = 0;
    return 1;
}

// Returns 1 for native 4:3 and 0 for wide, and the first rule that applies wins. The early wide
// answers leave the latch untouched, while the two native answers made here disarm it, so an old
// hold cannot carry into the next 3D scene.
int raw_decision() {
    if (!ws_game_mode()) {
        ws_scene_latch.armed = 0;
        return 1;
    }
    if (ws_mode == 2 && s_world_pred && s_world_pred()) return 0;
    if (ws_local_viewport_cfg && ws_local_viewport_native && split_ages_recent() && local_gate_passes()) return 0;
    // Forced 2D and the GTE game mode come before the ws_bdx test and the latch, so neither of
    // those can pull such a game back to 4:3.
    if (force_2d() || ws_gte_game_mode_cfg) return 0;
    if (ws_bdx_scene_confirmed()) {
        ws_scene_latch.armed = 0;
        return 1;
    }
    return latch_decision();
}

int store_held(int d) {
    s_ws_scene_hold.valid = 1;
    s_ws_scene_hold.decision = d;
    return d;
}

// Returns the stored decision when there is one; otherwise d becomes the stored decision and is
// what later calls see.
int held_or(int d) { return s_ws_scene_hold.valid ? s_ws_scene_hold.decision : store_held(d); }

int margin_with_guard(int m) { return m + ws_cull_guard_pixels; }

}  // namespace

extern "C" {

// ---- Setters ----

void gpu_ws_configure(int num, int den, u32 anchor, int hud_sprite, int mode) {
    if (num <= 0) num = 4;
    if (den <= 0) den = 3;
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = mode;
    // Mode 1 needs the horizontal scale 4:3 over the configured aspect in lowest terms, found with
    // Euclid's algorithm. For 16:9 the pair is 36 and 48 with divisor 12, giving 3/4. Other modes
    // keep 1/1, which psx_ws_x_margin reads as no squash.
    if (mode == 1) {
        s64 a = 4LL * den, b = 3LL * num;
        while (b != 0) {
            const s64 t = a % b;
            a = b;
            b = t;
        }
        ws_xnum = static_cast<s32>(4LL * den / a);
        ws_xden = static_cast<s32>(3LL * num / a);
    } else {
        ws_xnum = ws_xden = 1;
    }
    ws_anchor_addr = anchor;
    ws_hud_sprt = hud_sprite;
    // Must come last: the target is derived from the mode and aspect stored above.
    ws_nw_sync_target();
}

void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = on != 0; }
void gpu_ws_set_auto_ui_squash(int on) {
    ws_auto_ui_squash = on != 0;
    // The prepass is dropped along with the setting, so no result gathered under the old one is
    // used.
    ws_auto_ui_reset_prepass();
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal = on; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on; }
void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on;
    gpu_pgxp_rederive_enable();
}

void gpu_ws_set_gameplay_state_gate(u32 addr, const s32 *values, int count) {
    // A null list counts as empty and entries past the sixteenth are ignored. With a count of 0,
    // ws_game_mode skips this gate even though the address is kept.
    const int n = values ? std::clamp(count, 0, 16) : 0;
    ws_gameplay_state_addr = addr;
    ws_gameplay_state_value_count = n;
    for (int i = 0; i < n; ++i) ws_gameplay_state_values[i] = values[i];
}

void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = clamp_pixels(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = clamp_pixels(pixels); }
void gpu_ws_set_margin_override(int pixels) { ws_margin_override = pixels; }
void gpu_ws_set_local_view_only(int on) { ws_local_view_only = on; }

void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count) {
    const int n = sites ? std::clamp(count, 0, 16) : 0;
    ws_local_width_count = n;
    for (int i = 0; i < n; ++i) {
        // The top three address bits are removed so that the cached and uncached mirrors of one
        // instruction compare equal; the lookup masks its pc in the same way.
        ws_local_width_sites[i] = sites[i] & 0x1FFFFFFFu;
        ws_site_filter_mark(sites[i]);
    }
    // Runs after the sites are marked, so the hooks are refreshed against the complete list.
    ws_refresh_interp_hooks();
}

void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on; }

void gpu_ws_set_local_viewport_state_gate(u32 addr, const s32 *values, int count) {
    const int n = (values && count > 0) ? std::min(count, 16) : 0;
    ws_local_viewport_state_addr = n > 0 ? addr : 0;
    ws_local_viewport_state_value_count = n;
    for (int i = 0; i < n; ++i) ws_local_viewport_state_values[i] = values[i];
}

void gpu_ws_set_netplay_local_viewport(int on, int slot) {
    ws_local_viewport_cfg = on != 0;
    // Slot 1 selects the right half of the split; any other number falls back to the left half.
    ws_local_viewport_slot = slot == 1;
    ws_nw_sync_target();
}

void psx_mod_set_world_scene_predicate(WsScenePredicate fn) { s_world_pred = fn; }
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn) { s_native_pred = fn; }
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn) {
    s_retained_pred = fn;
    // A decision held for the previous predicate must not be replayed under the new one, so the
    // hold starts invalid.
    s_ws_scene_hold = WsSceneHold{0, 1, 0, 0};
}

void gpu_ws_set_view_anchor(u32 camera, u32 min, u32 max, u32 active) {
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    // An override belongs to the anchor it was given for, so a new anchor starts without one; set
    // the bounds after the anchor, not before.
    ws_view_bounds_override = 0;
    // A view sampled from the previous anchor is not the new one's.
    ws_view_frame = WS_VIEW_NOT_SAMPLED;
    ws_view = WsView{};
    gr_wide_set_view(0, 0, 0, 0);
}

int gpu_ws_set_view_bounds_override(int on, int min, int max) {
    // Reversed bounds switch the override off, and the return value tells the caller whether it
    // took effect. Equal bounds are accepted.
    ws_view_bounds_override = (on != 0 && min <= max) ? 1 : 0;
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    return ws_view_bounds_override;
}

void psx_mod_set_native_wide_projection_correction(int on) {
    s_native_wide_projection_correction = on ? 1u : 0u;
    // The count restarts on each call, so the number reported later covers the vertices since the
    // last switch.
    s_native_wide_projection_vertices = 0;
    pgxp_set_projection_tracking(on ? 1 : 0);
    gpu_pgxp_rederive_enable();
}

void psx_mod_set_native_wide_near_clip(void) {}

// ---- Queries ----

int psx_ws_x_margin(void) {
    // Comes before the override, so outside the local view scope even a forced margin gives 0.
    if (ws_local_view_only && !gpu_ws_local_view_scope()) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2 && wide_aspect()) {
        int off = ws_nw_configured_offset();
        // With a view anchor the reveal can lean to one side, so each side's margin has to cover
        // both shares. At 320 pixels and 16:9 the offset is 53, and the margin becomes 106 before
        // the guard. This branch does not ask for the native-4:3 decision, so culling stays
        // widened while a scene is shown in 4:3.
        if (ws_view_camera_addr != 0) off *= 2;
        return margin_with_guard(off);
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    // Half of a 320-pixel screen is 160; the squash reveals 160 * (xden - xnum) / xnum more on
    // each side, rounded to nearest. For 3/4 that is 161 / 3 = 53.
    return margin_with_guard(((ws_xden - ws_xnum) * 160 + ws_xnum / 2) / ws_xnum);
}

int psx_ws_activation_margin(void) {
    const int m = psx_ws_x_margin();
    // A zero margin stays zero: the guard extends an existing widening and must not create one in
    // a 4:3 scene.
    return m <= 0 ? 0 : m + ws_activation_guard_pixels;
}


int ws_game_mode(void) {
    if (ws_mode == 2 && s_world_pred && s_world_pred()) return 1;
    if (ws_local_viewport_cfg && ws_local_viewport_native && ws_vertical_split_active()) return 1;
    // A configured gate is final. When its word does not match, the answer is 0, and neither
    // forced 2D nor the activity stamps below are consulted.
    if (ws_gameplay_state_addr != 0 && ws_gameplay_state_value_count != 0)
        return gate_matches(ws_gameplay_state_addr, ws_gameplay_state_value_count, ws_gameplay_state_values) ? 1 : 0;
    if (force_2d()) return 1;
    // GTE work counts for 45 frames after its stamp, while the tag stamp below counts for just
    // two.
    if (ws_gte_game_mode_cfg && since(ws_last_gte_stamp) < 46) return 1;
    return since(ws_last_tag_stamp) < 3 ? 1 : 0;
}

// Returns 1 when the picture must be shown in 4:3. Without a retained-scene predicate in mode 2,
// either the raw decision or a movie is enough. With one, the movie test still wins, and the
// predicate then chooses between the held decision and the fresh one.
int gpu_ws_present_native_43(void) {
    if (ws_mode == 0) return 0;
    if (s_native_pred && s_native_pred()) return 1;
    // Evaluated before the retained predicate is asked, so the latch keeps following the scene
    // even while an older decision is being shown.
    const int d = raw_decision();
    const bool retained = ws_mode == 2 && s_retained_pred;
    if (d == 1 && !retained) return 1;
    const int movie = movie_now();
    if (!retained) return movie;
    const int r = s_retained_pred();
    if (movie) {
        // A movie stores 4:3 as the held decision and ends the retaining, so a later answer of 2
        // cannot continue the hold from before it.
        s_ws_scene_hold = WsSceneHold{1, 1, 0, s_ws_scene_hold.key};
        return 1;
    }
    // Packs the display origin into one number, with x in the low ten bits: x 320 and y 240 give
    // 246080. A changed key means that another buffer area is on display.
    const s32 key = static_cast<s32>((display_area_y << 10) | display_area_x);
    if (r == 1) {
        s_ws_scene_hold.retaining = 1;
        s_ws_scene_hold.key = key;
        return held_or(d);
    }
    // An answer of 2 can continue a hold but not start one: it needs an earlier answer of 1 and
    // the same display origin. Otherwise the fresh decision is stored and becomes what the next
    // hold starts from.
    if (r == 2 && s_ws_scene_hold.retaining && s_ws_scene_hold.key == key) return held_or(d);
    s_ws_scene_hold.retaining = 0;
    return store_held(d);
}

int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

// The reveal per side for the configured aspect, whether or not the current scene is shown wide;
// ws_nw_extra and ws_nw_present_width add that condition.
int ws_nw_configured_offset(void) {
    if (ws_mode != 2 || !wide_aspect()) return 0;
    WsViewportMargin m{};
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &m)) return m.left;
    const s64 w = display_width_or_320();
    const s64 num = ws_cfg_num, den = ws_cfg_den;
    // Half of the extra width, rounded to nearest by adding half the divisor. At 320 pixels and
    // 16:9 this is (12 * 320 + 36) / 72 = 53, so the full picture is 426 wide.
    return static_cast<s32>(((3 * num - 4 * den) * w + 4 * den) / (8 * den));
}

int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }

int ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_nw_present_width(void) {
    s32 present = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &present, nullptr)) return present;
    const s32 w = display_width_or_320();
    return ws_native_wide_active() ? w + 2 * ws_nw_configured_offset() : w;
}

int ws_disp_w(void) {
    s32 half = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    return display_width_or_320();
}

int ws_vertical_split_active(void) { return split_ages_recent() && local_gate_passes() ? 1 : 0; }

// Lays out one half of a vertical split as a full wide picture. Early refusals leave the outputs
// untouched, but the last test comes after they are written, so use them only when the result is
// 1.
int ws_local_viewport_layout(s32 *base_x, s32 *width, s32 *present_width, WsViewportMargin *margin) {
    if (!ws_local_viewport_cfg || ws_mode != 2 || !wide_aspect() || !ws_vertical_split_active()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (d.depth24 || d.disabled || d.height == 0 || d.width < 2 || (d.width & 1)) return 0;
    const s64 W = d.width, h = W / 2;
    const s64 P = (W * ws_cfg_num * 3 + ws_cfg_den * 2) / (ws_cfg_den * 4LL);
    // For a 320-pixel display at 16:9, h is 160 and P is 427, so e is 267. Each side gets 133 and
    // the present width is 426: an odd pixel is dropped to keep the margins equal.
    const s64 e = std::max(P, h) - h;
    if (base_x) *base_x = d.display_x + (ws_local_viewport_slot == 1 ? static_cast<s32>(h) : 0);
    if (width) *width = static_cast<s32>(h);
    if (present_width) *present_width = static_cast<s32>(h + 2 * (e / 2));
    if (margin) margin->left = margin->right = static_cast<s32>(e / 2);
    return e >= 2 ? 1 : 0;
}

// Returns 0 without a layout, but 0 is also a real left edge; the width query below is the one
// that tells the two apart.
int gpu_ws_netplay_local_viewport_base_x(void) {
    s32 x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int gpu_ws_netplay_local_viewport_width(void) {
    s32 p = 0;
    return ws_local_viewport_layout(nullptr, nullptr, &p, nullptr) ? p : 0;
}

int psx_ws_is_local_viewport_width_site(u32 pc) {
    const u32 p = pc & 0x1FFFFFFFu;
    for (s32 i = 0; i < ws_local_width_count; ++i)
        if (ws_local_width_sites[i] == p) return 1;
    return 0;
}

u32 psx_ws_local_viewport_width(s32 loaded) {
    if (!ws_local_viewport_cfg || ws_mode != 1 || !split_ages_recent() || !local_gate_passes() || loaded <= 0)
        return static_cast<u32>(loaded);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // Only a value of exactly half the display width is taken as the split's viewport width;
    // anything else the site loads passes through unchanged.
    if (2LL * loaded != d.width) return static_cast<u32>(loaded);
    const s64 num = static_cast<s64>(loaded) * ws_xden;
    // Rounded up so that the widened view has no gap at its edge: 160 at 3/4 becomes (640 + 2) / 3
    // = 214.
    return static_cast<u32>((num + ws_xnum - 1) / ws_xnum);
}

int gpu_ws_local_view_only(void) { return ws_local_view_only; }

int gpu_ws_native_wide_projection_correction(u64 *corrected_vertices) {
    if (corrected_vertices) *corrected_vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction ? 1 : 0;
}

// Picks the wide target from the current drawing area, so it has to run again when the aspect, the
// mode or the viewport changes. Outside native-wide mode both the view and the target are cleared.
void ws_nw_sync_target(void) {
    if (!ws_native_wide_active()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    const s32 left = static_cast<s32>(draw_area_left), right = static_cast<s32>(draw_area_right);
    const s32 top = static_cast<s32>(draw_area_top), bottom = static_cast<s32>(draw_area_bottom);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    s32 x = 0, half = 0;
    if (ws_local_viewport_layout(&x, &half, nullptr, nullptr)) {
        // The drawing area has to touch this player's half. Drawing that lies wholly in the other
        // half gets no wide target.
        if (half > 0 && d.height > 0 && right >= x && left < x + half && bottom >= top) {
            gr_wide_set_target(x);
            return;
        }
    }
    // With a local viewport configured there is no fallback to the full display, which would
    // present both halves.
    if (ws_local_viewport_cfg) {
        gr_wide_disable_target();
        return;
    }
    if (!d.depth24 && !d.disabled && d.width > 0 && d.height > 0 && right >= d.display_x &&
        left < d.display_x + d.width && bottom >= d.display_y && top < d.display_y + d.height) {
        gr_wide_set_target(d.display_x);
        return;
    }
    // Reached when drawing misses the displayed area, as it does with a back buffer. The area's
    // left edge then has to equal one of the known buffer bases, of which at most four are
    // examined.
    for (s32 i = 0; i < ws_fb_n && i < 4; ++i) {
        if (ws_fb_base[i] == left) {
            gr_wide_set_target(left);
            return;
        }
    }
    gr_wide_disable_target();
}

void gpu_ws_reset_scene_state(void) {
    ws_scene_latch = WsSceneLatch{};
    // Stamps are set 1000 frames before now, far outside the longest window here (46 frames), so
    // nothing counts as recent until new work is stamped. The configuration and the scene hold are
    // left alone.
    const s32 old = static_cast<s32>(frame_now()) - 1000;
    ws_last_tag_stamp = ws_last_3d_stamp = old;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = ws_sust_ovh_stamp = old;
    ws_gte_frame = ws_ovh_frame = -1;
    ws_gte_count = ws_gte_prev_verts = ws_ovh_count = ws_ovh_prev = 0;
    ws_bdx_reset();
}

void gpu_ws_reset_caches(void) {
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
    gpu_ws_reset_scene_hold();
}

void gpu_ws_reset_scene_hold(void) { s_ws_scene_hold = WsSceneHold{}; }

void gpu_ws_reset_config(void) {
    // Mode 0 goes in first: the sync inside this call then turns the wide target off without
    // running any scene predicate or the latch.
    gpu_ws_configure(4, 3, 0, 0, 0);
    ws_full_2d = ws_auto_ui_in_place = ws_auto_ui_proportional = ws_auto_ui_squash = 0;
    ws_clear_reveal = ws_gte_game_mode_cfg = ws_precise_nclip_cfg = 0;
    ws_gameplay_state_addr = 0;
    ws_gameplay_state_value_count = 0;
    ws_cull_guard_pixels = ws_activation_guard_pixels = 0;
    ws_margin_override = -1;
    ws_local_view_only = 0;
    gpu_ws_set_local_view_scope(0);
    ws_local_viewport_cfg = ws_local_viewport_native = ws_local_viewport_slot = 0;
    ws_local_width_count = 0;
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    ws_gte_frame = -1;
    ws_gte_count = ws_gte_prev_verts = 0;
    ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = ws_last_tag_stamp = -1000;
    ws_last_3d_stamp = ws_sust_ovh_stamp = -1000;
    ws_ovh_frame = -1;
    ws_ovh_count = ws_ovh_prev = 0;
    ws_scene_latch = WsSceneLatch{};
    s_ws_scene_hold = WsSceneHold{};
    s_ws_fmv_frame_cache = -1;
    s_ws_fmv_cached = 0;
    // The predicates point into game-specific code, so they are dropped with the configuration and
    // have to be installed again afterwards.
    s_world_pred = s_retained_pred = s_native_pred = nullptr;
    s_force_2d_env = -1;
    ws_view_camera_addr = ws_view_min_addr = ws_view_max_addr = ws_view_active_addr = 0;
    ws_view_bounds_override = 0;
    ws_sites_reset();
    ws_tags_reset();
    ws_bdx_reset();
    ws_auto_ui_reset_prepass();
    // Also discards the sampled view, which was taken from the anchor addresses cleared above.
    ws_bg2d_reset();
}
}
