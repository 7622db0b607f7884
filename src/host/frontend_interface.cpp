// The front end's C interface: the mod setters with their exact lines, the per-frame mod
// hooks, the widescreen projection refresh and the debug server's display setters and readers.
// Everything runs on the emulation thread and stores into plain globals that start-up and the
// host frame read.
#include "host/frontend_interface.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <numeric>
#include <vector>

#include "core/dispatch/fntrace.h"
#include "core/gte/gte_projection.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "host/host_frame.h"
#include "host/debug_window.h"
#include "host/host_frontend.h"
#include "host/host_load_accel.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/internal_resolution.h"
#include "host/local_mouse.h"
#include "host/mod_internal_resolution.h"
#include "host/mod_pad_ext.h"
#include "host/player_devices.h"
#include "present/interp.h"
#include "present/presentation.h"
#include "savestate/netplay.h"
#include "savestate/netplay/present.h"
#include "savestate/netplay/rewind.h"
#include "savestate/netplay/session.h"
#include "savestate/savestate.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_tags.h"

extern "C" {
// Latest rumble request per port, or per player during netplay, each stamped with g_rumble_vblank
// when it is written.
ModRumbleRequest g_mod_rumble[2] = {};
u32 g_rumble_vblank = 0;
// -1 means that no mod has chosen a filter; the setter stores 0 to 2.
int g_mod_texfilter = -1;
int g_frame_interpolation_source = 0;
int g_ws_native_wide = 0;
// True while the projection is held at 4:3 before the game has started; the configured aspect is
// applied only once this is false again.
bool g_ws_engaged = false;
// The mode last sent to the GTE and GPU: 0 plain, 1 widened through the GTE, 2 native wide.
// Setting it to -1, which equals none of them, makes the next refresh send everything again.
s32 g_ws_projection_mode = -1;
u32 g_ws_projection_num = 0, g_ws_projection_den = 0;
double g_fov_scale = 1.0;
u32 g_ws_anchor_addr = 0;
u8 g_ws_hud_sprt = 0;
int g_netplay_local_viewport_projection = 0;
const char *g_active_config_path = nullptr;
}

namespace {

// A static inside the function is built on first use, so a hook can be registered during static
// initialisation whatever the order of the source files.
std::vector<void (*)(void)> &mod_frame_hooks() {
    static std::vector<void (*)(void)> hooks;
    return hooks;
}

// 1..99 each and at least as wide as 4:3.
bool aspect_valid(u32 num, u32 den) { return num >= 1 && num <= 99 && den >= 1 && den <= 99 && 3 * num >= 4 * den; }

// Zero is accepted as a special value: uncapped for the guest rate, the display's refresh for
// interpolation.
bool rate_valid(u32 fps) { return fps == 0 || (fps >= 60 && fps <= 1000); }

// Indexed by the blend number, which the setter has already limited to 0..2.
const char *const k_blend_names[] = {"linear crossfade", "motion-adaptive clarity",
                                     "hold (render passes supply in-between frames)"};
const char *const k_source_names[] = {"every guest VBlank", "guest frame flips"};

void set_fixed_aspect(u32 num, u32 den) {
    g_video_aspect_num = static_cast<int>(num);
    g_video_aspect_den = static_cast<int>(den);
    g_ws_adaptive_view = 0;
    std::printf("quillmere: mod selected fixed display aspect %u:%u\n", num, den);
}

// Native-wide unless a netplay local viewport decides otherwise.
bool native_flag() {
    // With the local viewport on, a nonzero projection setting rules native wide out. Otherwise a
    // running session follows the last frame's vertical split screen, and without a session the
    // plain flag decides.
    if (g_netplay_local_viewport == 1) {
        if (g_netplay_local_viewport_projection != 0) return false;
        if (psx_netplay_active()) return gpu_last_frame_vertical_split_screen() != 0;
    }
    return g_ws_native_wide != 0;
}

}  // namespace

extern "C" {

void mod_register_frame_hook(void (*hook)(void)) {
    if (!hook) return;
    // A hook that cannot be added for want of memory is not registered; nothing escapes to
    // the mod, and the hooks already registered stay as they were.
    try {
        mod_frame_hooks().push_back(hook);
    } catch (const std::bad_alloc &) {
    }
}

// Hooks run in the order they were registered, and one registered twice runs twice.
void mod_run_frame_hooks(void) {
    for (void (*hook)(void) : mod_frame_hooks()) hook();
}

// Works in three steps: hold 4:3 until the game starts, set the field of view on every call, then
// choose a mode and send it only if the mode or aspect differs from what was last sent.
void refresh_widescreen_projection(void) {
    // Runs once per hold, as the flag it sets blocks it until frontend_widescreen_frame clears the
    // flag.
    if (!g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = true;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    if (g_fov_scale > 0.0 && g_fov_scale != 1.0) {
        // The scale becomes a ratio over 1000, rounded to nearest: 1.25 gives 1000:1250. A tiny
        // scale such as 0.0004 rounds to 0 and is raised to 1, so the ratio never holds a zero.
        const int n = static_cast<int>(g_fov_scale * 1000.0 + 0.5);
        gte_set_fov_scale(1000, n < 2 ? 1 : n);
    } else {
        gte_set_fov_scale(1, 1);
    }
    // The field of view above is applied even during the hold; the aspect is not.
    if (g_ws_engaged) return;

    // A negative setting becomes 0 here; cast directly it would turn into a huge unsigned number.
    u32 num = static_cast<u32>(std::max(g_video_aspect_num, 0)), den = static_cast<u32>(std::max(g_video_aspect_den, 0));
    // Cross-multiplying in 64 bits cannot overflow and needs no reduced fraction: 8:6 counts as
    // 4:3. So does 0:0, which ends in mode 0.
    const bool four_three = u64{3} * num == u64{4} * den;
    s32 mode;
    if (four_three || native_flag()) {
        // 4:3 wins over native wide, as there is nothing to widen.
        mode = four_three ? 0 : 2;
    } else if (gpu_ws_local_view_only()) {
        mode = 0;
    } else {
        mode = 1;
        // In a netplay session with a vertical split screen, an aspect wider than 4:3 is doubled
        // in width before it goes to the GTE. The test on den also keeps the gcd below from being
        // zero.
        if (g_netplay_local_viewport == 1 && psx_netplay_active() && gpu_last_frame_vertical_split_screen() &&
            u64{3} * num > u64{4} * den && den > 0) {
            GpuDisplayInfo d{};
            gpu_get_display_info(&d);
            // A display that is off, in 24-bit colour or without a usable size keeps the undoubled
            // aspect.
            if (!d.disabled && !d.depth24 && d.width >= 2 && d.height != 0) {
                // Doubled in 64 bits, then reduced: 16:9 becomes 32:9, and 21:9 becomes 42:9 and
                // then 14:3.
                const u64 wide = u64{2} * num, g = std::gcd(wide, u64{den});
                // The result is later cast to int, so a larger numerator is not taken.
                if (wide / g >= 1 && wide / g <= 0x7FFFFFFFu) {
                    num = static_cast<u32>(wide / g);
                    den = static_cast<u32>(den / g);
                }
            }
        }
    }
    // Only mode and aspect are compared. A new anchor address or HUD value alone does not pass
    // this test; set g_ws_projection_mode to -1 to have it sent.
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    // Only mode 1 gives the GTE the wide aspect. Modes 0 and 2 leave it at 4:3, while the GPU is
    // told the real aspect and the mode in every case.
    if (mode == 1) gte_set_display_aspect(static_cast<int>(num), static_cast<int>(den));
    else gte_set_display_aspect(4, 3);
    gpu_ws_configure(static_cast<int>(num), static_cast<int>(den), g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

// Per-frame step: waits while the hold lasts, and on the first frame after the game has started
// drops it and clears the remembered mode, so the refresh must send the configured aspect.
void frontend_widescreen_frame(void) {
    if (g_ws_engaged) {
        if (!fntrace_is_game_started()) return;
        g_ws_engaged = false;
        g_ws_projection_mode = -1;
    }
    refresh_widescreen_projection();
}

int psx_smooth_60fps_set(int on) {
    g_smooth_60fps = on != 0;
    return g_smooth_60fps;
}

void psx_mod_set_texture_filter(u32 mode) {
    // A mode above 2 is ignored without a message, and the earlier choice stays.
    if (mode > 2) return;
    g_mod_texfilter = static_cast<int>(mode);
    gr_set_texture_filter(static_cast<int>(mode));
}

int psx_mod_allow_direct_shortcut(u32 id) {
    if (id > 3) return 0;
    // Permissions add up, one bit per id: id 2 sets the value 4 and leaves the other bits alone.
    g_direct_shortcut_allowed |= 1u << id;
    return 1;
}

void psx_mod_set_rewind_blocked(int blocked) { psx_rewind_set_title_blocked(blocked); }
void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked); }

int psx_mod_set_host_rumble(u32 port, int on, u32 strength) {
    if (port > 1) return 0;
    u32 entry = port;
    if (psx_netplay_active()) {
        // A resimulated frame would repeat rumble already requested, and another port belongs to
        // another machine's player. The call was still valid, so it reports success.
        if (psx_netplay_is_resimulating() || static_cast<int>(port) != psx_netplay_local_port()) return 1;
        const int player = psx_netplay_input_player();
        // In netplay the entry is chosen by player, not port; a player number other than 0 or 1
        // uses entry 0.
        entry = player >= 2 || player < 0 ? 0u : static_cast<u32>(player);
    }
    // Strength is capped before the cast, as 300 would otherwise wrap to 44 instead of giving 255.
    g_mod_rumble[entry] = {static_cast<u8>(on != 0), static_cast<u8>(std::min(strength, 255u)), 1, g_rumble_vblank};
    return 1;
}

int psx_mod_set_widescreen_hud_size(u32 proportional) {
    if (proportional > 1) return 0;
    gpu_ws_set_auto_ui_proportional(static_cast<int>(proportional));
    return 1;
}

int psx_mod_set_fixed_display_aspect(u32 num, u32 den) {
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "quillmere: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    set_fixed_aspect(num, den);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(u32 num, u32 den) {
    // Tested before aspect_valid, which would refuse zeros: 0:0 asks for an adaptive view without
    // an upper limit, stored as a zero maximum.
    if (num == 0 && den == 0) {
        g_ws_adaptive_view = 1;
        g_ws_adaptive_max_num = g_ws_adaptive_max_den = 0;
        std::printf("quillmere: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect "
                    "limit)\n",
                    g_video_aspect_num, g_video_aspect_den);
        return 1;
    }
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "quillmere: mod rejected invalid adaptive display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = 1;
    g_ws_adaptive_max_num = static_cast<int>(num);
    g_ws_adaptive_max_den = static_cast<int>(den);
    std::printf("quillmere: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n",
                g_video_aspect_num, g_video_aspect_den, num, den);
    return 1;
}

int psx_mod_set_native_vblank_rate(u32 fps) {
    if (!rate_valid(fps)) {
        std::fprintf(stderr, "quillmere: mod rejected invalid native VBlank rate %u FPS\n", fps);
        return 0;
    }
    g_mod_native_vblank_rate = true;
    // Milliseconds per frame: 120 gives 8.3333. Zero is handled apart to avoid the division and
    // means no waiting.
    const double period = fps == 0 ? 0.0 : 1000.0 / fps;
    g_guest_frame_period_ms = g_frame_period_ms = period;
    // Waiting for the display could hold a faster or uncapped guest back to its refresh rate. At
    // exactly 60 the VSync setting is left alone.
    if (fps == 0 || fps > 60) g_video_vsync = 0;
    if (fps == 0) std::printf("quillmere: mod selected uncapped native guest VBlank pacing\n");
    else std::printf("quillmere: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps, period);
    return 1;
}

int psx_mod_set_frame_interpolation(u32 fps) {
    if (!rate_valid(fps)) {
        std::fprintf(stderr, "quillmere: mod rejected invalid interpolated frame rate %u FPS\n", fps);
        return 0;
    }
    // Interpolation brings its own renderer and VSync choice, overriding earlier settings. The
    // guest's frame period is not touched here, so game speed stays the same.
    g_video_renderer = 1;
    g_video_vsync = 0;
    g_frame_interpolation = 1;
    g_frame_interpolation_fps = static_cast<int>(fps);
    if (fps == 0)
        std::printf("quillmere: mod selected display-refresh presentation-only temporal blending; guest timing "
                    "remains stock (no motion vectors)\n");
    else
        std::printf("quillmere: mod selected presentation-only temporal blending at %u presents/s; guest timing "
                    "remains stock (no motion vectors)\n",
                    fps);
    return 1;
}

int psx_mod_set_frame_interpolation_blend(u32 blend) {
    if (blend > 2) {
        std::fprintf(stderr, "quillmere: mod rejected invalid frame-interpolation blend %u\n", blend);
        return 0;
    }
    g_frame_interpolation_blend = static_cast<int>(blend);
    // Passed on at once as well as stored, so a change during play reaches the renderer.
    gl_renderer_set_interpolation_blend(static_cast<int>(blend));
    std::printf("quillmere: frame-interpolation blend = %s\n", k_blend_names[blend]);
    return 1;
}

int psx_mod_set_frame_interpolation_source(u32 source) {
    if (source > 1) {
        std::fprintf(stderr, "quillmere: mod rejected invalid frame-interpolation source %u\n", source);
        return 0;
    }
    g_frame_interpolation_source = static_cast<int>(source);
    std::printf("quillmere: frame-interpolation source = %s\n", k_source_names[source]);
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on < 0 || on > 1) {
        std::fprintf(stderr, "quillmere: mod rejected invalid auto-skip-FMV value %d\n", on);
        return 0;
    }
    g_auto_skip_fmv = on;
    std::printf("quillmere: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    return 1;
}

int psx_mod_set_controller_mode_override(u32 player, u32 mode) {
    if (player > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "quillmere: mod rejected controller-mode override (player %u, mode %u)\n", player, mode);
        return 0;
    }
    // Holds 1 or 2 here; -1, set by the reset, means no override.
    g_mod_controller_mode_override[player] = static_cast<int>(mode);
    return 1;
}

int psx_mod_set_controller_presentation_policy(u32 player, const void *policy, u32 initial_mode, int flag) {
    if (player > 1 || policy == nullptr || (initial_mode != 1 && initial_mode != 2)) {
        std::fprintf(stderr, "quillmere: mod rejected controller-presentation policy (player %u, initial mode %u)\n",
                     player, initial_mode);
        return 0;
    }
    // The policy arrives as a plain const pointer; const_cast comes first because reinterpret_cast
    // may not remove const. It stays stored until another policy or the reset replaces it.
    g_mod_controller_policy[player] = {reinterpret_cast<PSXModControllerPolicyFn>(const_cast<void *>(policy)),
                                       initial_mode, flag != 0 ? 1 : 0};
    return 1;
}

// Puts back the texture filter, rumble, controller and mouse values. Aspect, frame rates,
// interpolation, shortcut permissions and registered frame hooks keep what mods gave them.
void frontend_mod_values_reset(void) {
    g_mod_texfilter = -1;
    for (ModRumbleRequest &r : g_mod_rumble) r = ModRumbleRequest{};
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    for (ModControllerPolicy &p : g_mod_controller_policy) p = {nullptr, 1, 0};
    mod_controller_source_reset();
    mod_pad_transform_reset();
    psx_local_mouse_clear();
}

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    // Clearing the remembered mode makes the refresh send the projection even if mode and aspect
    // come out unchanged.
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

int psx_debug_display_aspect(u32 num, u32 den, int adaptive) {
    // The adaptive path ends here, without the logical size and projection steps below.
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    if (!aspect_valid(num, den)) {
        std::fprintf(stderr, "quillmere: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    set_fixed_aspect(num, den);
    host_tell_display_aspect(static_cast<int>(num), static_cast<int>(den));
    if (sdl_renderer) {
        const int h = 480 * g_video_scale;
        // Width follows from 480 lines times the scale: 16:9 at scale 2 gives h = 960 and a width
        // of 1706, rounded down. The aspect check above guarantees that den is not 0.
        g_logical_w = static_cast<int>(num) * h / static_cast<int>(den);
        host_window_set_logical_size(g_logical_w, h);
    }
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
    return 1;
}

void debug_get_fmv_config(int *auto_skip, int *skip_total_table, int *skip_movie_id, int *no_xa_hold,
                          const char **config_path) {
    if (auto_skip) *auto_skip = g_auto_skip_fmv;
    if (skip_total_table) *skip_total_table = static_cast<int>(g_fmv_skip_total_table);
    if (skip_movie_id) *skip_movie_id = static_cast<int>(g_fmv_skip_movie_id);
    if (no_xa_hold) *no_xa_hold = g_fmv_skip_no_xa_hold;
    // Callers receive printable text even when no path is set.
    if (config_path) *config_path = g_active_config_path ? g_active_config_path : "(null)";
}

void psx_video_resolution_info(int *internal_res, int *ref_lines, int *requested_scale, int *hidpi, int *win_w,
                               int *win_h, int *pixel_w, int *pixel_h) {
    if (internal_res) {
        // The first nonzero source wins: the environment's value, then the mod's request, then the
        // configured one.
        const int mod = psx_mod_internal_resolution_request();
        *internal_res = g_video_internal_res_env != 0 ? g_video_internal_res_env
                                                      : (mod != 0 ? mod : g_video_internal_res);
    }
    if (ref_lines) *ref_lines = g_video_ref_lines;
    if (requested_scale) *requested_scale = g_video_requested_scale;
    if (hidpi) *hidpi = g_video_hidpi_window;
    // The four pointers may be null, as host_window_sizes skips those.
    host_window_sizes(win_w, win_h, pixel_w, pixel_h);
}

}  // extern "C"
