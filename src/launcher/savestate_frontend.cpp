// The front end's save-state callbacks: on-screen notices for saves, loads and refusals, the
// input guard after a load, and the reset of everything in presentation, pacing and input that
// must not survive a full state load or a rollback snapshot.
#include "launcher/savestate_frontend.h"

#include <cstdio>

#include "cdrom/cdrom.h"
#include "devices/mdec/mdec.h"
#include "framegen/passes/vk_renderer.h"
#include "framegen/projection_capture.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/readback/gl_readback.h"
#include "gpu/display_readout.h"
#include "host/host_audio.h"
#include "host/host_frame.h"
#include "host/host_hotkey_actions.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_savestate_menu.h"
#include "host/internal_resolution.h"
#include "host/local_mouse.h"
#include "host/post_load_probe.h"
#include "host/savestate_menu_image.h"
#include "mods/runtime/mod_runtime.h"
#include "platform/env.h"
#include "present/presentation.h"
#include "savestate/netplay/session.h"
#include "savestate/savestate.h"

namespace {

// Whether the post-load probe runs is decided once per run.
bool post_load_probe_enabled() {
    static const bool enabled = [] {
        const char *v = platform_env_get("PSX_POST_LOAD_PROBE");
        return v != nullptr && v[0] == '1';
    }();
    return enabled;
}

void reset_depth24_cutover(bool prev_mdec) {
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = false;
    s_d24_prev_mdec = prev_mdec ? 1 : 0;
}

void force_next_present() {
    s_disabled_frame_presented = false;
    s_force_present_after_load = true;
}

}  // namespace

extern "C" {

void psx_frontend_on_savestate_refused(int, int, const char *text) {
    if (text) host_osd_push(text, 3000);
}

void psx_frontend_on_savestate_notify(int op, int slot, int ok) {
    if (ok && op == 0) psx_savestate_menu_note_slots_changed();
    if (ok && op != 0) {
        psx_local_mouse_reset();
        savestate_input_guard_arm();
    }
    const char *format = op != 0 ? (ok ? "Loaded slot %d" : "Load failed slot %d")
                                 : (ok ? "Saved slot %d" : "Save failed slot %d");
    char text[96];
    const int n = std::snprintf(text, sizeof text, format, slot + 1);
    // A failed save or load says why where the system knows it (a read-only folder: "Permission
    // denied"; a state of a newer release: "made by a newer release").
    const char *cause = ok ? nullptr : op == 0 ? savestate_save_failure() : savestate_load_failure();
    if (cause && *cause && n > 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ": %s", cause);
    host_osd_push(text, 2000);
}

void psx_frontend_on_savestate_loaded(void) {
    psx_projection_reset_session();
    psx_local_mouse_reset();
    mod_runtime_on_savestate_loaded();
    dynres_note_savestate_load();
    force_next_present();
    smooth_60_drop();
    s_frame_pacer = 0;
    fps_telemetry_rebase();
    g_audio_cycle_resync = AUDIO_RESYNC_STATE_LOAD;
    gpu_depth24_on_savestate_loaded();
    reset_depth24_cutover(gpu_display_is_depth24() != 0);
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    // The OpenGL presenter's present counters start again with the loaded state.
    gl_renderer_present_probe_reset();
    if (!post_load_probe_enabled()) return;
    post_load_probe_arm();
    std::fprintf(stderr, "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void psx_frontend_on_rb_snap_loaded(void) {
    const bool depth24 = gpu_display_is_depth24() != 0;
    const bool movie = depth24 || mdec_recently_active(8) || cdrom_fmv_stream_pending();
    // The replay that follows is silent; the sound queued before it plays on.
    g_audio_cycle_resync = AUDIO_RESYNC_SNAPSHOT;
    gpu_depth24_on_savestate_loaded();
    s_d24_cutover_blank = 0;
    if (movie || cdrom_xa_stream_active()) {
        reset_depth24_cutover(depth24 || mdec_recently_active(8));
        force_next_present();
    }
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    psx_netplay_on_rb_snap_loaded();
}

void psx_frontend_on_netplay_ended(void) {
    if (g_netplay_vsync_forced_off) present_cadence_restore();
}

}  // extern "C"
