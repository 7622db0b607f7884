// Session reset of mod-owned state. The mod setters' own values (disc speed, load
// acceleration, bezel, texture filter, controller policy, rumble, internal resolution) are
// reset by their owners; this puts back the switches that live in other subsystems.
#include "launcher/launcher_session_reset.h"

#include "core/bus/bus.h"
#include "core/check/cycle_scale.h"
#include "core/cpu/interp_sites.h"
#include "framegen/passes/render_pass_tx.h"
#include "gpu/renderer.h"
#include "host/frontend_interface.h"
#include "host/frontend_picture.h"
#include "host/host_frame.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "mods/mod_texture_banks.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "savestate/netplay/rewind.h"
#include "savestate/savestate.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_config.h"

namespace QuillmereV4 {

namespace {

// The values mods may change, as they stood before any mod touched them: captured on the first
// session and written back on every later one, so a rematch starts from the configuration.
struct ModOwnedBaseline {
    bool captured = false;
    int vsync = 0, frame_interpolation = 0, frame_interpolation_fps = 0, auto_skip_fmv = 0;
    double guest_frame_period_ms = 0.0, frame_period_ms = 0.0;
};
ModOwnedBaseline g_mod_owned_baseline;

void capture_or_restore_baseline(bool rematch) {
    ModOwnedBaseline &b = g_mod_owned_baseline;
    if (!rematch || !b.captured) {
        b.captured = true;
        b.vsync = g_video_vsync;
        b.frame_interpolation = g_frame_interpolation;
        b.frame_interpolation_fps = g_frame_interpolation_fps;
        b.auto_skip_fmv = g_auto_skip_fmv;
        b.guest_frame_period_ms = g_guest_frame_period_ms;
        b.frame_period_ms = g_frame_period_ms;
    } else {
        g_video_vsync = b.vsync;
        g_frame_interpolation = b.frame_interpolation;
        g_frame_interpolation_fps = b.frame_interpolation_fps;
        g_auto_skip_fmv = b.auto_skip_fmv;
        // A mod that fixed the VBlank rate changed the guest frame period too.
        if (g_mod_native_vblank_rate) {
            g_guest_frame_period_ms = b.guest_frame_period_ms;
            g_frame_period_ms = b.frame_period_ms;
        }
    }
    g_mod_native_vblank_rate = false;
}

}  // namespace

void session_reset_mod_state(const SessionResetValues &v) {
    capture_or_restore_baseline(v.rematch);
    g_direct_shortcut_allowed = 0;
    g_p1_claimed_buttons = 0;
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    g_turbo_audio_sink_enabled = v.turbo_audio_sink ? 1 : 0;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    gr_set_texture_filter(g_video_texfilter);
    if (v.rematch) psx_ram_reset_size_request();
    // Texture banks a plugin resolved or batched belong to its session; none is set before the
    // plugins of this one activate.
    psx_mod_set_texture_bank_resolver(nullptr);
    psx_mod_set_texture_bank_batching(0);
    g_ws_adaptive_view = 0;
    g_ws_adaptive_max_num = 16;
    g_ws_adaptive_max_den = 9;
    gpu_ws_set_auto_ui_proportional(v.auto_ui_proportional ? 1 : 0);
    psx_mod_set_world_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    psx_mod_set_native_wide_projection_correction(0);
    psx_mod_set_retained_scene_predicate(nullptr);
    psx_mod_set_adaptive_backdrop_preload(0);
    psx_mod_set_draw_distance_clamp(0);
    psx_mod_set_guest_cycle_scale_gate(0);
    g_frame_interpolation_blend = 0;
    g_frame_interpolation_source = 0;
    psx_pgxp_session_reset();
    render_pass_reset_session();
}

}  // namespace QuillmereV4
