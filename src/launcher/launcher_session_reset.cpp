// Session reset of mod-owned state. The mod setters' own values (disc speed, load
// acceleration, bezel, texture filter, controller policy, rumble, internal resolution) are
// reset by their owners; this puts back the switches that live in other subsystems.
#include "launcher/launcher_session_reset.h"

#include "core/bus/bus.h"
#include "core/check/cycle_scale.h"
#include "core/cpu/interp_sites.h"
#include "framegen/passes/render_pass_tx.h"
#include "gpu/renderer.h"
#include "host/host_frame.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "launcher/frontend_interface.h"
#include "launcher/launcher_picture.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "savestate/netplay/rewind.h"
#include "savestate/savestate.h"
#include "widescreen/pgxp.h"
#include "widescreen/ws_config.h"

namespace QuillmereV4 {

void session_reset_mod_state(const SessionResetValues &v) {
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
