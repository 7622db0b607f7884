/*
 * Turns the parsed game configuration, the player's settings, environment variables and mod
 * requests into the state a run starts from. Values a later step may still change are gathered in
 * LaunchConfig; others go straight to the emulator's globals and device setters. push_game_config
 * lays the base and push_user_settings overrides it, reading the roster and Vulkan offer the first
 * one stored, so that order matters. The mod steps then adjust the result, and the functions
 * taking a const LaunchConfig hand it to the pads, the drive and the BIOS layer, so they have to
 * run once its values are final.
 */
#include "launcher/launcher_push.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cdrom/cdrom.h"
#include "config/value_readers.h"
#include "content/text_xlate.h"
#include "core/bios/bios_backend.h"
#include "core/bios/bios_hle.h"
#include "core/bios/vsync_query_hle.h"
#include "core/bus/bus.h"
#include "core/check/cycle_scale.h"
#include "core/check/precise_slices.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/code_guard.h"
#include "core/time/device_service.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "devices/sio/sio.h"
#include "host/frontend_interface.h"
#include "host/frontend_mod_settings.h"
#include "host/frontend_picture.h"
#include "host/host_audio.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/pad_sampling.h"
#include "host/player_devices.h"
#include "host/host_load_accel.h"
#include "host/input_config.h"
#include "host/mod_pad_ext.h"
#include "launcher/launcher.h"
#include "launcher/launcher_netplay.h"
#include "mods/runtime/mod_runtime.h"
#include "platform/env.h"
#include "savestate/netplay/netplay_profile.h"
#include "savestate/netplay/present.h"
#include "widescreen/ws_config.h"

namespace fs = std::filesystem;

namespace QuillmereV4 {

namespace {

// The drive keeps at most this many warm routes, each of 1..64 entries.
constexpr size_t k_warm_routes_max = 16;
constexpr size_t k_warm_route_entries_max = 64;

// On for any text that does not begin with 0: "1" and "yes" are on, while "0", "01" and an empty
// value are off. An unset variable also reads as off, so a caller that must tell the two apart
// tests for the variable first, as push_bios_hle does.
bool env_switch(const char *name) {
    const char *v = platform_env_get(name);
    return v && *v && *v != '0';
}

// The variable wins in both directions once it is set, and the test is stricter than env_switch: a
// first character of '1' means on, and everything else, "yes" and an empty value included, means
// off even when the configuration says on.
void push_idle_skip(const RuntimeConfig &rt) {
    const char *v = platform_env_get("PSX_IDLE_SKIP");
    const bool on = v ? v[0] == '1' : rt.idle_skip;
    g_idle_skip_enabled = on ? 1 : 0;
    std::printf("quillmere: idle_skip %s%s\n", on ? "enabled" : "disabled", v ? " (environment override)" : "");
    psx_precise_slice_init_from_env();
}

void push_cycle_scale(const RuntimeConfig &rt) {
    psx_guest_cycle_scale_set_gated(rt.guest_cycle_scale_gated ? 1 : 0);
    // The gate list is cleared before the loop adds to it, so predicates from an earlier call do
    // not pile up with these.
    psx_guest_cycle_scale_ram_gate_clear();
    psx_guest_cycle_scale_set_ram_reader(gcs_gate_read_ram);
    for (const RuntimeConfig::GuestCycleScaleGatePred &p : rt.guest_cycle_scale_gate)
        psx_guest_cycle_scale_ram_gate_add(p.addr, p.size, p.mask, p.value);
    // The configured scale stands unless the variable gives a number above 0, so 0 in the
    // environment cannot be used to override it.
    u32 scale = rt.guest_cycle_scale;
    // Any number above 0 goes to the setter, which caps what it cannot take; one too large for
    // its argument is handed over as the largest there is, not cut to its low bits.
    if (const u32 n = num_saturate<u32>(platform_env_get("PSX_GUEST_CYCLE_SCALE"), kNumCDec, 0u); n > 0) scale = n;
    psx_guest_cycle_scale_set(scale);
    // Read back from the setter, which may have capped the request, so the line below reports the
    // scale in force. A scale of 1 charges instructions in full and prints nothing.
    const u32 effective = psx_guest_cycle_scale_config();
    if (effective != 1) {
        std::fprintf(stderr,
                     "[timing] guest_cycle_scale %u%s%s (instructions charge 1/%u of their guest cycles; "
                     "VBlank/timers/CD/SPU/DMA unchanged)\n",
                     effective, rt.guest_cycle_scale_gate.empty() ? "" : ", RAM gate",
                     rt.guest_cycle_scale_gated ? ", mod gate" : "", effective);
    }
}

// Sets the overlay floor from up to three sources, each later one replacing the earlier: the end
// of the game's text, game.toml, then the environment. Addresses are masked with 0x1FFFFFFF to
// drop the segment bits, so cached and uncached forms compare alike. A load address of 0x80018000
// with 0x80000 bytes of text gives load 0x18000 and end 0x98000.
void push_overlay_floor(const GameConfig &game, const RuntimeConfig &rt) {
    const u32 load = game.load_address & 0x1FFFFFFFu;
    const u32 end = (game.load_address + game.text_size) & 0x1FFFFFFFu;
    // The line names where the floor came from: the last of these that applied.
    const char *from = "built-in default";
    // An end at or below 0x10000, such as the 0 that comes from a configuration with neither
    // address nor size, says nothing useful and leaves the floor as it was.
    if (end > 0x10000u) {
        g_overlay_region_floor = end;
        from = "game text end";
    }
    // Compared with the floor before either override is applied, so a configured floor does not
    // change whether the image's low bound is taken. A load at exactly 0x10000 leaves
    // g_text_image_lo untouched; 0x18000 under a floor of 0x98000 is stored.
    if (load >= 0x10001u && load < g_overlay_region_floor) g_text_image_lo = load;
    // The limit is tested on the masked address, and here 0x10000 itself is allowed: 0x80010000
    // becomes a floor of 0x10000, while 0x80008000 is passed over and the earlier floor stays.
    if (rt.has_overlay_region_floor && (rt.overlay_region_floor & 0x1FFFFFFFu) >= 0x10000u) {
        g_overlay_region_floor = rt.overlay_region_floor & 0x1FFFFFFFu;
        from = "game.toml [runtime] overlay_region_floor";
    }
    const char *v = platform_env_get("PSX_OVERLAY_REGION_FLOOR");
    if (v && *v) {
        // strtoul's reading into 32 bits: a number past them is 0xFFFFFFFF, whose physical
        // address is the last one, never the low bits of the number (0x180010000 is not 0x10000).
        const u32 f = num_saturate<u32>(v, kNumCUnsigned, 0u) & 0x1FFFFFFFu;
        // A value that reads as 0 or lands below 0x10000 is passed over without a message of its
        // own; the line printed at the end still names the source that did apply.
        if (f >= 0x10000u) {
            g_overlay_region_floor = f;
            from = "PSX_OVERLAY_REGION_FLOOR";
        }
    }
    std::printf("quillmere: overlay_region_floor = 0x%05X (%s), text_image_lo = 0x%05X\n", g_overlay_region_floor,
                from, g_text_image_lo);
}

}  // namespace

// Keeps a stored hotkey code only if it lies in a known range: 0, 1 to 26, 100 to 111, or above
// 1000. The last range is the form push_direct_shortcut builds, 1000 plus a button bit mask, so
// exactly 1000 would be a mask with no button and is refused. Negative codes, 27 to 99 and 112 to
// 1000 give the fallback.
int valid_pad_hotkey(int code, int fallback) {
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    return fallback;
}

// Sorts a device setting into 0 for no input, 1 for the keyboard and 2 for a controller. Text that
// is none of the known words counts as a controller and is returned through device, trimmed and in
// lower case: " Keyboard " gives 1, "auto" gives 2 with device empty, and "0300ABCD" gives 2 with
// "0300abcd". The device is cleared first, so a name from an earlier layer never survives a new
// setting.
int player_source_kind(const std::string &text, std::string *device) {
    std::string t = text;
    t.erase(0, t.find_first_not_of(" \t\r\n"));
    // Text of nothing but blanks is already empty here; find_last_not_of then returns npos, adding
    // 1 wraps it to 0, and erasing from 0 of an empty string is valid.
    t.erase(t.find_last_not_of(" \t\r\n") + 1);
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a byte above 0x7F can be when char is signed.
    for (char &c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (device) device->clear();
    if (t.empty() || t == "none") return 0;
    if (t == "keyboard") return 1;
    if (device && t != "auto" && t != "gamepad" && t != "controller") *device = t;
    return 2;
}

// Copies the final choices into the two global player slots. It reads the modes from cfg, so a
// mod's override has to be in place by then.
void push_players(const LaunchConfig &cfg) {
    const int sources[2] = {cfg.p1_source, cfg.p2_source};
    const int modes[2] = {cfg.p1_mode, cfg.p2_mode};
    const std::string *devices[2] = {&cfg.p1_device, &cfg.p2_device};
    for (int p = 0; p < 2; ++p) {
        g_players[p].kind = sources[p];
        // Only 2 is kept as it is; anything else, 0 included, becomes 1.
        g_players[p].mode = modes[p] == 2 ? 2 : 1;
        g_players[p].remembered_instance = -1;
        // An empty device leaves the slot's present guid alone rather than erasing it, and a name
        // longer than the array is cut to fit with its terminator.
        if (!devices[p]->empty())
            std::snprintf(g_players[p].guid, sizeof g_players[p].guid, "%s", devices[p]->c_str());
    }
}

// Sets how the pads stand at the start of a session. The multitap port and its analogue switch are
// read below, so push_game_config and push_user_settings, which set them, have to run first.
void push_session_pads(const LaunchConfig &cfg, bool netplay) {
    // Every peer of a session starts from the same pad state, whatever this machine's players
    // are set to.
    if (netplay) {
        // Returning here keeps the local sources and modes in cfg from being applied on top of the
        // shared state.
        sio_netplay_canonicalize_session_pads();
        return;
    }
    // Pads are connected here but not disconnected: a source of 0 leaves the port as it was. The
    // first port is also connected when development input is enabled, even if player 1 has no
    // source.
    if (cfg.p1_source != 0 || dev_any_input_enabled()) sio_set_pad_connected(0, 1);
    if (cfg.p2_source != 0) sio_set_pad_connected(1, 1);
    const int modes[2] = {cfg.p1_mode, cfg.p2_mode};
    for (int pad = 0; pad < 2; ++pad) {
        // A pad behind a multitap is digital unless the multitap is set to carry analogue pads.
        const int mode = sio_pad_on_multitap(pad) && !sio_get_multitap_analog() ? 2 : modes[pad];
        // Mode 1 starts the pad in analogue with both sticks centred at 128. Mode 2 is digital
        // with the configuration commands off; any other mode starts digital but keeps them
        // available.
        sio_set_pad_analog(pad, mode == 1, 128, 128, 128, 128);
        sio_set_pad_config_capable(pad, mode != 2);
    }
}

// Binds one controller button to one of four actions and returns 1, or returns 0 with a warning
// and changes nothing if either name is unknown. The stored code is 1000 plus the button's bit:
// "leftshoulder" is SDL button 9, so it gives 1000 + 512 = 1512, a value valid_pad_hotkey accepts.
int push_direct_shortcut(const std::string &action, const std::string &button) {
    int *code = action == "rewind"                ? &g_hotkey_pad_rewind
                : action == "save_state_menu"     ? &g_hotkey_pad_save_state_menu
                : action == "fast_forward"        ? &g_hotkey_pad_fast_forward
                : action == "fast_forward_toggle" ? &g_hotkey_pad_fast_forward_toggle
                                                  : nullptr;
    // SDL answers an unknown name with -1, so the negative test has to come before the shift that
    // builds the code.
    const int b = SDL_GameControllerGetButtonFromString(button.c_str());
    if (!code || b < 0 || b >= 26) {
        std::fprintf(stderr, "quillmere: [controller] direct_shortcut '%s' / button '%s' not recognised; ignored\n",
                     echo_value(action).c_str(), echo_value(button).c_str());
        return 0;
    }
    *code = 1000 + (1 << b);
    return 1;
}

// Lays the game.toml layer. Fields guarded by a has_ flag keep what cfg already held when the key
// is absent; the unguarded ones are overwritten, so running this after push_user_settings would
// undo the player's choices.
void push_game_config(const GameConfig &game, const std::filesystem::path &translations_base, LaunchConfig &cfg) {
    const RuntimeConfig &rt = game.runtime;
    cfg.game_serial = game.id;
    // A title listing 4 players still gets 2 offline pads, and one listing 0 gets 1.
    g_offline_pad_count = std::clamp(static_cast<int>(game.players), 1, 2);
    NetplayDiscExpect expect;
    expect.require_full_cue = game.require_cue;
    expect.required_tracks = game.required_tracks;
    expect.check_leadout = game.has_required_leadout_lba;
    expect.required_leadout_lba = game.required_leadout_lba;
    expect.required_toc_sha256 = game.required_disc_fp;
    launcher_netplay_disc_expect_set(expect);
    // The netplay local viewport: split-screen, its aspect mode and its width sites.
    g_netplay_local_viewport = game.local_viewport == "vertical_split" ? 1 : 0;
    const std::string &va = game.local_viewport_aspect;
    g_netplay_local_viewport_aspect = va == "16:9" ? 1 : va == "21:9" ? 2 : va == "fixed" ? 4 : va == "adaptive" ? 3 : 0;
    g_netplay_local_viewport_projection = game.local_viewport_renderer == "projection" ? 1 : 0;
    gpu_ws_set_local_viewport_width_sites(game.local_viewport_width_sites.data(),
                                          static_cast<int>(game.local_viewport_width_sites.size()));
    // Native width is asked for only with a vertical split that does not use the projection
    // renderer, so both globals have to be set before this line.
    gpu_ws_set_local_viewport_native_wide(g_netplay_local_viewport == 1 && !g_netplay_local_viewport_projection ? 1 : 0);
    gpu_ws_set_local_viewport_state_gate(game.local_viewport_state_addr,
                                         reinterpret_cast<const s32 *>(game.local_viewport_state_values.data()),
                                         static_cast<int>(game.local_viewport_state_values.size()));
    // Content is negotiated with the peer when game.toml asks, or when the title's netplay
    // profile names a settings package.
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    mod_runtime_set_netplay_content_negotiation(game.content_negotiation ||
                                                (profile != nullptr && profile->settings_package != nullptr));
    cfg.entry = game.entry_pc;
    cfg.roster = game.discs;
    // The first disc of the roster is the default; push_user_settings may replace it.
    if (!cfg.roster.empty()) cfg.configured_disc = cfg.roster.front();
    launcher_disc_maps_fill(game.discs, game.disc_serials, game.required_disc_fps);
    cfg.has_disc_crc = game.has_disc_crc;
    cfg.disc_crc = game.disc_crc;

    // The translator's tables, in the configured language.
    text_xlate_init(translations_base.string().c_str(), rt.language.c_str());
    if (rt.has_memcard_dir) cfg.memcard_dir = rt.memcard_dir;
    if (rt.has_window_title) cfg.window_title = rt.window_title;

    cfg.warm_routes = rt.warm_cd_routes;
    if (rt.has_instant_max_per_frame) cfg.instant_budget = rt.instant_max_per_frame;
    if (rt.has_turbo_loads || rt.has_offer_turbo_loads) {
        std::printf("quillmere: game.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless "
                    "the player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                    rt.has_turbo_loads ? "turbo_loads" : "",
                    rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
                    rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
    }
    // Only ever switches the sink on. A false here leaves the flag alone, and
    // push_mod_load_acceleration may still raise it later.
    if (rt.turbo_audio_sink) {
        g_turbo_audio_sink_enabled = 1;
        std::printf("quillmere: turbo_audio_sink enabled (opt-in)\n");
    }
    // Without the key the text is emptied, which push_disc_speed reads as normal speed.
    cfg.disc_speed = rt.has_disc_speed ? rt.disc_speed : std::string();

    push_idle_skip(rt);
    // Only the sites are handed over: the function's layout ([load_accel.vsync_query] func and
    // its four addresses) and event_horizon_any are read and checked but stay in the game
    // configuration, so the vsync-query acceleration never engages in this program.
    for (u32 site : game.event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(site);
    for (u32 site : game.event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(site);

    cfg.renderer = static_cast<int>(rt.renderer);
    cfg.offer_vulkan = game.offer_vulkan;
    push_game_picture(game);
    g_low_latency_input = rt.low_latency_input ? 1 : 0;
    cfg.frame_interpolation = rt.frame_interpolation;
    cfg.frame_interpolation_fps = rt.frame_interpolation_fps;
    cfg.aspect_num = rt.aspect_ratio_w;
    cfg.aspect_den = rt.aspect_ratio_h;
    push_cycle_scale(rt);
    cfg.spu_hq = rt.spu_hq;
    cfg.auto_skip_fmv = rt.auto_skip_fmv;
    g_audio_buffer_ms = static_cast<int>(rt.audio_buffer_ms);
    g_fmv_skip_total_table = rt.fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.fmv_skip_movie_id;
    // Zero means no value was given, so the global keeps the one it had.
    if (rt.fmv_skip_end_total != 0) g_fmv_skip_end_total = static_cast<u16>(rt.fmv_skip_end_total);
    g_fmv_skip_no_xa = rt.fmv_skip_no_xa ? 1 : 0;
    g_fmv_skip_no_xa_hold = static_cast<int>(rt.fmv_skip_no_xa_hold);
    // The kind and the device name are replaced together, so cfg cannot end up with one layer's
    // kind and another layer's device.
    if (rt.has_p1_device) cfg.p1_source = player_source_kind(rt.p1_device, &cfg.p1_device);
    if (rt.has_p2_device) cfg.p2_source = player_source_kind(rt.p2_device, &cfg.p2_device);
    if (rt.pad_modes_set) {
        cfg.p1_mode = rt.p1_mode;
        cfg.p2_mode = rt.p2_mode;
    }
    push_game_widescreen(game);
    // Either half on its own is enough to make the call, so a shortcut with its action or button
    // missing gets the warning instead of being dropped in silence.
    if (!rt.direct_shortcut.empty() || !rt.direct_shortcut_button.empty())
        push_direct_shortcut(rt.direct_shortcut, rt.direct_shortcut_button);
    // The configuration counts ports from 1 and the setter from 0: 2 becomes 1, and everything
    // else becomes 0.
    if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
    if (rt.has_multitap_analog) sio_set_multitap_analog(rt.multitap_analog ? 1 : 0);
    sio_set_legacy_cfg(rt.legacy_pad_config ? 1 : 0);
    // Capped at 32767, the top of an SDL stick axis. The minimum is taken while the value is still
    // unsigned, so 4000000000 becomes 32767 rather than a negative number after the cast.
    if (rt.has_deadzone) cfg.deadzone = cfg.p2_deadzone = static_cast<int>(std::min<u32>(rt.deadzone, 32767));
    if (rt.has_anti_deadzone) cfg.anti_deadzone = static_cast<int>(std::min<u32>(rt.anti_deadzone, 32767));

    s_openbios_allowed = rt.openbios;
    psx_hle_scheduler_set_default(rt.hle_scheduler ? 1 : 0);
    cfg.bios_hle = rt.bios_hle;
    cfg.keep_intro = rt.bios_hle_keep_intro;
    cfg.fast_boot = rt.fast_boot;
    push_overlay_floor(game, rt);
}

// Lays the player's settings over the game's. Each value has its own has_ flag, and one that was
// not stored leaves the game's choice standing. A disc given on the command line or a BIOS already
// given is kept over the stored path.
void push_user_settings(const UserSettings &s, bool cli_disc, const char *argv0, LaunchConfig &cfg) {
    if (s.has_renderer) {
        cfg.renderer = s.renderer;
        // Renderer 2 is Vulkan and 1 is OpenGL. The offer was stored by push_game_config, so this
        // test depends on that call having been made.
        if (cfg.renderer == 2 && !cfg.offer_vulkan) {
            std::printf("quillmere: settings requested Vulkan, but this game does not offer Vulkan in the launcher; "
                        "using OpenGL.\n");
            cfg.renderer = 1;
        }
    }
    push_settings_picture(s);
    if (s.has_auto_skip_fmv) cfg.auto_skip_fmv = s.auto_skip_fmv;
    if (s.has_turbo_loads && s.turbo_loads) {
        std::printf("quillmere: settings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast "
                    "Loading (host pacing)\" mod instead. The stale key is dropped on the next settings save.\n");
    }
    if (s.has_bios_hle) cfg.bios_hle = s.bios_hle;
    if (s.has_fast_boot) cfg.fast_boot = s.fast_boot;
    if (s.has_aspect_ratio) {
        cfg.aspect_num = s.aspect_num;
        cfg.aspect_den = s.aspect_den;
    }
    if (s.has_spu_hq) cfg.spu_hq = s.spu_hq;
    if (s.has_frequency) g_audio_freq = s.frequency;
    if (s.has_frame_interpolation) cfg.frame_interpolation = s.frame_interpolation;
    if (s.has_frame_interpolation_fps) cfg.frame_interpolation_fps = s.frame_interpolation_fps;
    if (s.has_low_latency_input) g_low_latency_input = s.low_latency_input ? 1 : 0;
    // An empty stored path stays empty through anchor_on_exe_dir, and bios_given then stays false,
    // so it does not count as a choice.
    if (s.has_bios_path && !cfg.bios_given) {
        cfg.bios_arg = anchor_on_exe_dir(argv0, s.bios_path).string();
        cfg.bios_given = !cfg.bios_arg.empty();
    }
    // A stored but empty disc path clears the configured disc, the roster's first entry included;
    // it is not resolved, since that would name the program's folder.
    if (!cli_disc && s.has_disc_path) {
        cfg.configured_disc_from = "settings.toml";
        cfg.configured_disc = s.disc_path.empty()
                                  ? fs::path()
                                  : normalize_disc_path_for_launch(host_resolve(exe_dir_from_argv(argv0), s.disc_path));
    }
    // The disc number holds with --disc too: a disc the roster does not list (a copy under
    // another name) is handed to the drive as the disc the settings select.
    if (!cfg.roster.empty() && s.has_disc_selected)
        cfg.disc_number = std::clamp(s.disc_selected, 1, static_cast<int>(cfg.roster.size()));
    // With several discs, the path and the number have to agree. A stored number picks the path,
    // after clamping: 5 in a roster of 3 means disc 3. Without one, the path gives the number: a
    // match at index 1 means disc 2. If neither lookup finds anything, the values already in cfg
    // stay.
    if (!cli_disc && cfg.roster.size() >= 2) {
        if (s.has_disc_selected) {
            const fs::path r = resolve_selected_disc(cfg.roster, cfg.disc_number, cfg.configured_disc);
            if (!r.empty()) cfg.configured_disc = normalize_disc_path_for_launch(r);
        } else {
            const int i = roster_index_for_disc(cfg.roster, cfg.configured_disc);
            if (i >= 0) cfg.disc_number = i + 1;
        }
    }
    if (s.has_memcard_dir) cfg.memcard_dir = anchor_on_exe_dir(argv0, s.memcard_dir);
    if (s.has_card1) cfg.card1 = anchor_on_exe_dir(argv0, s.card1);
    if (s.has_card2) cfg.card2 = anchor_on_exe_dir(argv0, s.card2);
    if (s.has_enable1) cfg.card1_inserted = s.enable1 ? 1 : 0;
    if (s.has_enable2) cfg.card2_inserted = s.enable2 ? 1 : 0;
    if (s.has_pad_device[0]) cfg.p1_source = player_source_kind(s.pad_device[0], &cfg.p1_device);
    if (s.has_pad_device[1]) cfg.p2_source = player_source_kind(s.pad_device[1], &cfg.p2_device);
    if (s.has_pad_mode[0]) cfg.p1_mode = s.pad_mode[0];
    if (s.has_pad_mode[1]) cfg.p2_mode = s.pad_mode[1];
    if (s.has_deadzone) cfg.deadzone = s.deadzone;
    if (s.has_pad_deadzone[0]) cfg.p1_deadzone = s.pad_deadzone[0];
    if (s.has_pad_deadzone[1]) cfg.p2_deadzone = s.pad_deadzone[1];
    if (s.has_multitap_analog) sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
    if (s.has_language) cfg.language = s.language;
    if (s.has_rewind) g_rewind_enabled = s.rewind ? 1 : 0;
    if (s.has_rewind_depth) g_rewind_depth = s.rewind_depth;
    if (s.has_rewind_interval) g_rewind_interval = s.rewind_interval;
    // A refused code becomes the fixed fallback, not the code a game's direct_shortcut may have
    // stored: a rewind_pad of 50 gives 1272. These lines run after the game's shortcut, so a
    // stored setting replaces it.
    if (s.has_rewind_pad) g_hotkey_pad_rewind = valid_pad_hotkey(s.rewind_pad, 1272);
    if (s.has_save_state_menu_pad) g_hotkey_pad_save_state_menu = valid_pad_hotkey(s.save_state_menu_pad, 2040);
    if (s.has_fast_forward_pad) g_hotkey_pad_fast_forward = valid_pad_hotkey(s.fast_forward_pad, 1528);
    if (s.has_fast_forward_toggle_pad)
        g_hotkey_pad_fast_forward_toggle = valid_pad_hotkey(s.fast_forward_toggle_pad, 0);
}

// Puts back the neutral value of options that mods own, printing a line for each one it changes.
// It has to follow both configuration layers, since either could set these fields again.
void clear_mod_owned_values(LaunchConfig &cfg) {
    if (cfg.auto_skip_fmv) {
        std::printf("quillmere: Skip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n");
        cfg.auto_skip_fmv = false;
    }
    if (cfg.turbo_loads) {
        std::printf("quillmere: Turbo loads is mod-owned on PSX; ignoring the legacy value\n");
        cfg.turbo_loads = false;
    }
    // A frame rate alone is enough to trigger this, so no stale rate is left behind with
    // interpolation off.
    if (cfg.frame_interpolation || cfg.frame_interpolation_fps != 0) {
        std::printf("quillmere: Frame interpolation is mod-owned for this title; ignoring the legacy Settings value\n");
        cfg.frame_interpolation = false;
        cfg.frame_interpolation_fps = 0;
    }
    // Cross-multiplied to compare ratios without division: 16:9 gives 48 against 36 and is reset,
    // while 8:6 gives 24 on both sides and passes unchanged.
    if (cfg.aspect_num * 3 != cfg.aspect_den * 4) {
        std::printf("quillmere: widescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", cfg.aspect_num,
                    cfg.aspect_den);
        cfg.aspect_num = 4;
        cfg.aspect_den = 3;
    }
}

// Gives the drive the whole disc list and the number of the mounted disc. A roster of fewer than
// two has nothing to swap, so the drive is told nothing.
void hand_disc_roster(const LaunchConfig &cfg, const std::string &mounted) {
    if (cfg.roster.size() < 2) return;
    std::vector<std::string> paths;
    for (const fs::path &p : cfg.roster) paths.push_back(normalize_disc_path_for_launch(p).string());
    // The pointers are collected in a second loop, once paths has stopped growing. Taken while it
    // grew, they could dangle, because a reallocation moves the strings and short ones hold their
    // text inside the object.
    std::vector<const char *> ptrs;
    for (const std::string &p : paths) ptrs.push_back(p.c_str());
    // Disc numbers start at 1, so a match at index 1 is passed as 2. A mounted disc the roster
    // does not list gives a negative index, and the number chosen in cfg is used instead.
    const int i = roster_index_for_disc(cfg.roster, mounted);
    cdrom_disc_roster_set(ptrs.data(), static_cast<int>(ptrs.size()), i >= 0 ? i + 1 : cfg.disc_number);
}

// Only a route the drive takes is reported as armed; one it refuses gets a warning.
void register_warm_routes(const LaunchConfig &cfg) {
    // Counts accepted routes only, so a refused one does not use up a place: of 17 routes with one
    // empty, the other 16 are all armed.
    size_t taken = 0;
    for (const RuntimeConfig::WarmCdRoute &r : cfg.warm_routes) {
        const size_t n = r.lbas.size();
        if (taken >= k_warm_routes_max || n == 0 || n > k_warm_route_entries_max) {
            std::fprintf(stderr,
                         "quillmere: warm CD route at LBA %u refused (%zu entries; the drive keeps at most %zu routes "
                         "of 1..%zu entries)\n",
                         r.arm_lba, n, k_warm_routes_max, k_warm_route_entries_max);
            continue;
        }
        std::vector<s32> lbas(r.lbas.begin(), r.lbas.end());
        cdrom_register_warm_route(static_cast<s32>(r.arm_lba), lbas.data(), static_cast<s32>(n),
                                  static_cast<s32>(r.instant_max_per_frame));
        ++taken;
        std::printf("quillmere: warm CD route armed at LBA %d (%zu entries, %d sectors/frame)\n",
                    static_cast<int>(r.arm_lba), n, static_cast<int>(r.instant_max_per_frame));
    }
}

// Applies a mod's request for faster loading; without one, the globals stay untouched. A
// multiplier of 0 means uncapped.
void push_mod_load_acceleration() {
    u32 multiplier = 0, release = 0;
    if (!psx_mod_load_acceleration_request(&multiplier, &release)) return;
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = static_cast<int>(multiplier);
    g_turbo_load_release_frames = static_cast<int>(release);
    // Multipliers from 2 up also need the sink on. Both 0 and 1 leave it as the configuration set
    // it.
    if (multiplier >= 2) g_turbo_audio_sink_enabled = 1;
    if (multiplier == 0)
        std::printf("quillmere: mod selected uncapped load acceleration (%d release frames)\n", static_cast<int>(release));
    else
        std::printf("quillmere: mod selected %dx load acceleration (%d release frames)\n", static_cast<int>(multiplier),
                    static_cast<int>(release));
}

// A negative override means the mod asked for nothing, while 0 counts as a request. This belongs
// after the configuration layers, which would overwrite it, and before push_players and
// push_session_pads, which read the modes.
void push_mod_controller_modes(LaunchConfig &cfg) {
    if (g_mod_controller_mode_override[0] >= 0) cfg.p1_mode = g_mod_controller_mode_override[0];
    if (g_mod_controller_mode_override[1] >= 0) cfg.p2_mode = g_mod_controller_mode_override[1];
}

// Turns the speed text into a divisor for the drive: "instant" is 0, "4x" is 4, "2x" is 2, and any
// other text, such as "8x", falls back to 1.
void push_disc_speed(const LaunchConfig &cfg) {
    const std::string &t = cfg.disc_speed;
    int divisor = t == "instant" ? 0 : t == "4x" ? 4 : t == "2x" ? 2 : 1;
    u32 budget = cfg.instant_budget;
    // A mod's request (divisor 1 to 1024, or 0 with a budget) overrides the configuration.
    u32 mod_divisor = 0, mod_budget = 0;
    if (psx_mod_disc_speed_request(&mod_divisor, &mod_budget)) {
        divisor = static_cast<int>(mod_divisor);
        // The mod's budget counts only with divisor 0. With a divisor of 4, the configured budget
        // is kept and still passed on below.
        if (mod_divisor == 0) budget = mod_budget;
    }
    cdrom_set_game_speed(divisor);
    // A budget of 0 means none was chosen, so the drive keeps its own rate.
    if (budget > 0) cdrom_set_instant_rate(static_cast<s32>(budget));
    // Announced as the drive took it, so the line never names a speed that is not in force.
    if (g_game_divisor != 1)
        std::printf("quillmere: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n",
                    static_cast<int>(g_game_divisor), cdrom_get_instant_rate());
}

// Settles how the BIOS boots in three layers: cfg, then the environment, then the netplay profile.
// The result is a wish; psx_bios_hle_plan weighs it against what the loaded image supports.
void push_bios_hle(const LaunchConfig &cfg, bool netplay) {
    int call_hle = cfg.bios_hle, keep_intro = cfg.keep_intro, fast_boot = cfg.fast_boot ? 1 : 0;
    // The variable's presence is tested first, because env_switch alone would turn an unset
    // variable into "off" and lose the configured value.
    if (platform_env_get("PSX_BIOS_HLE")) call_hle = env_switch("PSX_BIOS_HLE");
    if (platform_env_get("PSX_BIOS_HLE_KEEP_INTRO")) keep_intro = env_switch("PSX_BIOS_HLE_KEEP_INTRO");
    // Every peer of a session whose title asks for it boots the same way: the shell skipped,
    // no native kernel calls.
    const PSXModNetplayProfile *profile = psx_mod_netplay_profile();
    // Placed after the environment is read, so a variable set on one machine cannot make it boot
    // differently from its peers.
    if (netplay && profile != nullptr && profile->boot_skip != 0) {
        call_hle = 0;
        keep_intro = 0;
        fast_boot = 1;
    }
    const char *image = psx_bios_active && psx_bios_image.image_id ? psx_bios_image.image_id : "?";
    // The first three fields are what is wanted and the last three what is possible: a
    // DeliverEvent anchor, a shell entry in the image, and a known entry point for the game.
    const PlanIn in = {call_hle, keep_intro, fast_boot, psx_bios_image.deliver_event_ret != 0,
                       psx_bios_image.shell_entry_phys != 0, cfg.entry != 0};
    PlanOut out{};
    psx_bios_hle_plan(&out, &in);
    if (out.report_call_hle_unavailable)
        std::printf("quillmere: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls "
                    "stay LLE\n",
                    image);
    if (out.report_boot_skip_unavailable)
        std::printf("quillmere: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro\n",
                    image);
    psx_bios_hle_configure(out.call_hle_on, out.boot_skip_on);
    // The backend and boot mode are asked for after configuring, so the line shows what is in
    // force rather than what was requested.
    std::printf("quillmere: bios_backend=%s  bios_boot=%s  image=%s\n", psx_bios_hle_backend_name(),
                psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
}

}  // namespace QuillmereV4

// Reads up to 4 bytes of guest RAM as a little-endian number for the cycle-scale gate: bytes 0x34
// 0x12 with size 2 give 0x1234. Missing RAM or a size of 0 gives 0, and a size above 4 reads 4
// bytes.
extern "C" u32 gcs_gate_read_ram(u32 address, u32 size) {
    const u8 *ram = memory_get_ram_ptr();
    const u32 bytes = memory_get_ram_bytes();
    if (ram == nullptr || bytes == 0 || size == 0) return 0;
    // The mask relies on the RAM size being a power of two. With 2 MiB, 0x80012345 becomes
    // 0x12345, so segment bits and mirrors fall away.
    const u32 base = address & (bytes - 1u);
    u32 value = 0;
    // Each byte's offset is masked again, so a read at the very end wraps to the start instead of
    // leaving the buffer: 4 bytes at 0x1FFFFE of 2 MiB come from 0x1FFFFE, 0x1FFFFF, 0 and 1. The
    // cast to u32 comes before the shift, since a top byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    for (u32 i = 0; i < size && i < 4; ++i) value |= static_cast<u32>(ram[(base + i) & (bytes - 1u)]) << (8 * i);
    return value;
}
