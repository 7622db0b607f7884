#include "host/host_hotkey_actions.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <string>

#include "core/debug_hooks.h"
#include "core/time/scheduled_events.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_services.h"
#include "host/host_test_seams.h"
#include "host/player_devices.h"
#include "platform/env.h"
#include "savestate/netplay.h"
#include "savestate/netplay/present.h"

int g_manual_turbo_latched = 0;

namespace {

int s_ff_multiplier = -2;  // -2 unread, -1 maximum speed, else 2..16
int s_fps_enabled = -1;
// The rate counts host frames run (g_host_frames_run), which a self-check replay does not set back.
u64 s_fps_last_time = 0, s_fps_last_frames_run = 0;
std::string s_fps_base_title;

bool button(SDL_GameController *pad, int b) {
    return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0;
}

}  // namespace

extern "C" {

int hotkey_shortcut_down(int index, int code) {
    SDL_GameController *pad = g_players[0].gamepad;
    if (code <= 0 || !pad) return 0;
    bool direct = index >= 0 && index < 32 && ((g_direct_shortcut_allowed >> index) & 1u);
    if (index == 0) direct = direct && g_rewind_enabled != 0 && psx_rewind_title_blocked() == 0;
    const bool back = button(pad, SDL_CONTROLLER_BUTTON_BACK);
    if (code < 1000) {
        if (!back) return 0;
        if (code <= 26) return button(pad, code - 1) ? 1 : 0;
        if (code >= 100 && code <= 111) {
            const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>((code - 100) / 2));
            return (code & 1) ? v >= 16001 : v < -16000;
        }
        return 0;
    }
    if (code == 1000) return 0;
    const u32 mask = static_cast<u32>(code - 1000);
    if (mask >> 26) return 0;
    if (!direct && (mask & (mask - 1)) == 0 && !back) return 0;
    for (int b = 0; b < 26; ++b)
        if (((mask >> b) & 1u) && !button(pad, b)) return 0;
    return 1;
}

void fast_forward_toggle_flip(void) {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    if (!g_manual_turbo_latched) {
        host_osd_push("Fast forward: off", 900);
        return;
    }
    if (s_ff_multiplier == -2) {
        const int m = host_fast_forward_multiplier(platform_env_get("PSX_FAST_FORWARD_SPEED"));
        s_ff_multiplier = m == 0 ? -1 : m;
    }
    char text[40];
    if (s_ff_multiplier < 0) std::snprintf(text, sizeof text, "Fast forward: max (locked)");
    else std::snprintf(text, sizeof text, "Fast forward: %dx (locked)", s_ff_multiplier);
    host_osd_push(text, 900);
}

void fps_telemetry_toggle(void) {
    if (s_fps_enabled < 0) s_fps_enabled = platform_env_flag_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    s_fps_enabled = !s_fps_enabled;
    s_fps_last_time = s_fps_last_frames_run = 0;
    const char *toast = "FPS readout on";
    if (!s_fps_enabled) {
        if (sdl_window && !s_fps_base_title.empty()) SDL_SetWindowTitle(sdl_window, s_fps_base_title.c_str());
        host_osd_set_status(nullptr);
        toast = "FPS readout off";
    }
    s_fps_base_title.clear();
    host_osd_push(toast, 1500);
}

void fps_telemetry_frame(void) {
    if (s_fps_enabled < 0) s_fps_enabled = platform_env_flag_on("PSX_FPS_TELEMETRY") ? 1 : 0;
    if (!s_fps_enabled || psx_netplay_in_load_barrier()) return;
    const u64 now = host_clock_counter(), freq = host_clock_frequency();
    if (s_fps_last_time == 0) {
        s_fps_last_time = now;
        s_fps_last_frames_run = g_host_frames_run;
        if (sdl_window && s_fps_base_title.empty()) s_fps_base_title = SDL_GetWindowTitle(sdl_window);
        return;
    }
    if (freq == 0 || now - s_fps_last_time < freq) return;
    const double seconds = static_cast<double>(now - s_fps_last_time) / static_cast<double>(freq);
    const double rate = static_cast<double>(g_host_frames_run - s_fps_last_frames_run) / seconds;
    const double speed = rate / (psx_video_timing_is_pal() ? 50.0 : 59.94);
    // With frame interpolation on OpenGL the display runs at its own rate: its output rate when
    // one is set, else the panel's.
    double display = 0.0;
    if (g_frame_interpolation && g_gl_active)
        display = g_frame_interpolation_fps > 0 ? static_cast<double>(g_frame_interpolation_fps) : g_host_refresh_hz;
    if (!g_headless) {
        if (sdl_window) {
            char title[256];
            if (display > 0.0)
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]",
                              s_fps_base_title.c_str(), rate, speed, display);
            else
                std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", s_fps_base_title.c_str(), rate, speed);
            SDL_SetWindowTitle(sdl_window, title);
        }
        char status[96];
        if (display > 0.0) std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", rate, speed, display);
        else std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", rate, speed);
        host_osd_set_status(status);
    }
    NetplayFrameTiming np{};
    if (netplay_timing_take(&np))
        std::fprintf(stderr,
                     "[FPS] game: %.1f fps (%.2fx) | frames: %llu | guest=%.2f ms/f admit=%.2f ms/f replay=%.0f%% "
                     "present_gap_p95=%u ms max=%u ms (n=%llu)\n",
                     rate, speed, static_cast<unsigned long long>(s_frame_count), np.guest_ms_per_frame,
                     np.admit_ms_per_frame, np.replay_percent, np.gap_p95_ms, np.gap_max_ms,
                     static_cast<unsigned long long>(np.gaps));
    else
        std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", rate, speed,
                     static_cast<unsigned long long>(s_frame_count));
    std::fflush(stderr);
    s_fps_last_time = now;
    s_fps_last_frames_run = g_host_frames_run;
}

void fps_telemetry_rebase(void) { s_fps_last_time = s_fps_last_frames_run = 0; }

void fps_telemetry_session_reset(void) {
    s_fps_last_time = s_fps_last_frames_run = 0;
    s_fps_base_title.clear();
}

void host_hotkey_actions_reset(void) {
    g_manual_turbo_latched = 0;
    s_ff_multiplier = -2;
    s_fps_enabled = -1;
    fps_telemetry_session_reset();
}

}  // extern "C"
