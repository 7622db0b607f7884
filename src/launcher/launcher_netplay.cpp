// Netplay glue of the launcher. This build has no netplay library: a start always fails with
// the text saying so, and the start barrier has nothing to wait for.
#include "launcher/launcher_netplay.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/check/cycle_scale.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/call_contract.h"
#include "core/state/netplay_machine.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"
#include "core/trace/frame_latency.h"
#include "devices/sio/memcard.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_renderer.h"
#include "gpu/renderer.h"
#include "gpu/sw_renderer.h"
#include "host/frontend_interface.h"
#include "host/host_audio.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/host_services.h"
#include "host/host_sw_present.h"
#include "launcher/launcher.h"
#include "host/player_devices.h"
#include "savestate/netplay/rewind.h"
#include "widescreen/ws_config.h"

#include "mods/runtime/mod_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "savestate/netplay/config.h"
#include "savestate/netplay/lobby.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/netplay/present.h"
#include "savestate/netplay/session.h"
#include "util/echo_text.h"

namespace {

// 16:9 gives profile aspect 1, 21:9 gives 2, anything else 0.
int profile_aspect(int num, int den) {
    // Zero or negative terms must go first: 0:0 would satisfy the 21:9 equation below.
    if (num <= 0 || den <= 0) return 0;
    // Cross-multiplying keeps the test exact in integers. 1920x1080 gives 9 * 1920 = 17280 = 16 *
    // 1080, so 1; 2560x1080 gives 23040 against 22680, so it is not taken as 21:9 and ends as 0.
    if (9 * num == 21 * den) return 2;
    if (9 * num == 16 * den) return 1;
    return 0;
}

}  // namespace

extern "C" {
int g_netplay_local_viewport_aspect = 0;

void apply_netplay_local_viewport_aspect(int on) {
    const int mode = g_netplay_local_viewport_aspect;
    // Turning the viewport off leaves the display aspect as it is; only the modes below set one.
    if (!on || g_netplay_local_viewport != 1 || mode == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_port());
    switch (mode) {
    case 1: psx_mod_set_fixed_display_aspect(16, 9); break;
    case 2: psx_mod_set_fixed_display_aspect(21, 9); break;
    // Mode 4 follows the configured video aspect: 21:9 stays 21:9, and everything else becomes
    // 16:9.
    case 4:
        if (g_video_aspect_num * 9 == g_video_aspect_den * 21) psx_mod_set_fixed_display_aspect(21, 9);
        else psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default: break;
    }
}

// Netplay and rewind stop before the memory cards are flushed, and audio and controllers close
// after that, the same relative order as shutdown_runtime(). The lobby flags are reset last. The
// return request has to be cleared because netplay_admission() branches on it, and a request left
// standing would send the next session straight back.
void teardown_game_session_keep_lobby(void) {
    present_cadence_restore();
    psx_netplay_shutdown();
    psx_rewind_shutdown();
    memcard_flush_all();
    host_audio_close();
    close_controller();
    host_frontend_close_session();
    release_sdl_pixel_buf();
    gl_renderer_set_cpu_auth_dual(0);
    sw_set_faithful_authority(0);
    netplay_present_unlock();
    psx_lobby_set_ready();
    psx_lobby_clear_launch_pending();
    psx_clear_return_to_lobby();
}

}  // extern "C"

void netplay_fix_profile_aspect() {
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    if (profile == nullptr || profile->aspect_mask == 0) return;
    // Uses the coding of profile_aspect(): 1 is 16:9, 2 is 21:9, and the 0 that
    // netplay_commit_mods() falls back to ends as 4:3 here.
    const int aspect = psx_mod_netplay_aspect();
    if (aspect == 1) psx_mod_set_fixed_display_aspect(16, 9);
    else if (aspect == 2) psx_mod_set_fixed_display_aspect(21, 9);
    else psx_mod_set_fixed_display_aspect(4, 3);
}

void netplay_prepare_session(PsxNetplayConfig &np, int p1_source, int p2_source) {
    if (np.input_player != 0 && np.input_player != 1) np.input_player = p1_source != 0 ? 0 : p2_source != 0 ? 1 : 0;
    np.slots = 2;
    // Emptied before the early return, so a session without negotiated content, or one with a
    // valid lobby offer, carries no fingerprint instead of a stale one.
    np.content_fp[0] = '\0';
    const PsxLobbyMatchCaps *offer = psx_lobby_match_caps();
    if (!QuillmereV4::mod_runtime_netplay_content_negotiation() || (offer != nullptr && offer->valid != 0)) return;
    std::string fp = QuillmereV4::mod_runtime_session_plan_fp();
    const u32 scale = psx_guest_cycle_scale_config();
    if (scale != 1) {
        // Peers running another scale cannot agree on the content.
        if (fp.size() != 64) {
            // The marking below rewrites digits 56 to 63, so the text must be exactly 64 long. A
            // plan fingerprint of another length, such as an empty one, is replaced by a fixed
            // base of 28 * 2 + 8 = 64 digits.
            fp.clear();
            for (int i = 0; i < 28; ++i) fp += "0c";
            fp += "00000000";
        }
        char mark[9];
        // Scale 2 gives "6c000002". The fixed high bits keep the mark from being zero, so the XOR
        // below changes the fingerprint at any scale that reaches it.
        std::snprintf(mark, sizeof mark, "%08x", scale | 0x6C000000u);
        // Turns a hex digit of either case into its value: OR with 0x20 lowers a letter, so 'C'
        // and 'c' both give 12.
        const auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
        // XOR keeps the plan's own digits significant: a last digit f with mark digit 2 becomes 15
        // ^ 2 = 13, written d. Peers with the same plan at scales 2 and 4 therefore end in
        // different digits.
        for (int i = 0; i < 8; ++i) fp[56 + i] = "0123456789abcdef"[(digit(fp[56 + i]) ^ digit(mark[i])) & 15];
        std::printf("quillmere: netplay requires guest_cycle_scale %u on every peer\n", scale);
    }
    std::snprintf(np.content_fp, sizeof np.content_fp, "%s", fp.c_str());
}

bool netplay_admission(bool rematch) {
    // Pumping first moves pending system events into SDL's queue, so the flush also drops keys and
    // clicks made before the session began.
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    std::printf("quillmere: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested()) {
        // The teardown comes before the mod plan ends and keeps the lobby, which is why leaving it
        // is a separate last step in this branch.
        teardown_game_session_keep_lobby();
        QuillmereV4::mod_runtime_end_netplay();
        // The session's clear switched the disc layer off with the session's plan; back in the
        // lobby it is on again, as start-up leaves it, so the plan the next commit installs
        // patches the disc without waiting for a start-up that does not come again.
        mod_runtime_enable_disc_patches();
        psx_lobby_disconnect();
        return true;
    }
    // Lockstep: no vsync wait, no skipped idle loops and no skipped movies on any peer.
    g_netplay_vsync_forced_off = true;
    apply_present_cadence();
    g_idle_skip_enabled = 0;
    std::printf("quillmere: netplay \xE2\x80\x94 idle_skip forced off\n");
    g_auto_skip_fmv = 0;
    std::printf("quillmere: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
    if (rematch) {
        char stall[64];
        u32 sim = 0;
        int lead = 0;
        psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
        std::fprintf(stderr, "quillmere: rematch enter-guest sim=%u stall=%s lead=%d device_svc=%d call_unit=%d cyc=%llu\n",
                     sim, stall, lead, static_cast<int>(psx_in_device_service), static_cast<int>(g_call_unit_depth),
                     static_cast<unsigned long long>(psx_get_cycle_count()));
    }
    return false;
}

// A title profile takes precedence over content negotiation, and the own-view commit is used when
// there is neither. On failure the reason goes to launcher_refuse() and the caller gets false.
bool netplay_commit_mods(const std::filesystem::path &disc, int video_aspect_num, int video_aspect_den) {
    using namespace QuillmereV4;
    const bool negotiation = mod_runtime_netplay_content_negotiation();
    const PsxLobbyMatchCaps *offer = psx_lobby_match_caps();
    const bool offered = offer != nullptr && offer->valid != 0;
    std::string error;
    bool ok;
    if (psx_mod_netplay_profile() != nullptr) {
        // A valid offer's aspect replaces the local one, so a guest follows the host's shape
        // whatever its own video settings say.
        const int aspect = offered ? profile_aspect(offer->aspect_num, offer->aspect_den)
                                   : profile_aspect(video_aspect_num, video_aspect_den);
        // An aspect the profile does not accept falls back to 0 and does not fail the commit.
        if (!psx_mod_netplay_set_aspect(aspect)) psx_mod_netplay_set_aspect(0);
        ok = mod_runtime_commit_netplay(disc, &error);
    } else if (negotiation) {
        ok = offered ? mod_runtime_commit_for_netplay(disc, &error) : mod_runtime_commit_for_direct_netplay(disc, &error);
    } else {
        ok = mod_runtime_commit_netplay_view(disc, &error);
    }
    if (!ok)
        launcher_refuse(
            (negotiation ? "quillmere: cannot apply netplay mods: " : "quillmere: cannot clear mods for netplay: ") +
            echo_path(error).str() + "\n");
    return ok;
}

extern "C" {

void netplay_start_failure(int code, const PsxNetplayConfig *config) {
    // A null config is reported with the defaults of an empty one, so the failure line is still
    // printed.
    const PsxNetplayConfig none{};
    const PsxNetplayConfig &c = config ? *config : none;
    char text[512];
    netplay_start_failure_text(code, 0, c.bind, c.peer, 0, 0, nullptr, text, sizeof text);
    // Without the library there is no system error text, so the " [system: ...]" part is empty.
    char line[2048];
    // The bind and peer values pass through echo_value() before they are printed, and snprintf()
    // cuts a line that would exceed the buffer.
    std::snprintf(line, sizeof line,
                  "quillmere: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)\n", code, text,
                  "", "", "", c.slot, echo_value(c.bind).c_str(), echo_value(c.peer).c_str());
    QuillmereV4::launcher_refuse(line);
}

void netplay_barrier_admit(int) {
    if (!psx_netplay_active()) return;
}
}
