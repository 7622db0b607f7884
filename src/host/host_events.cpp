// The event pump. Menus and notices are modal and run inside it on the emulation thread; the
// freeze watchdog is told that emulation is paused while they are open, and the input guard
// keeps the key or button that closed them from reaching the game.
#include "host/host_events.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "cdrom/cdrom.h"
#include "config/port_ini.h"
#include "core/run_end.h"
#include "core/trace/run_notes.h"
#include "host/frontend_video.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_menus.h"
#include "host/host_osd.h"
#include "host/host_savestate_menu.h"
#include "host/host_services.h"
#include "host/host_window.h"
#include "host/hotkey_map.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/player_devices.h"
#include "savestate/netplay.h"
#include "savestate/netplay/soft_exit.h"

namespace {

constexpr unsigned kCommandMods = 0x0FC0;  // Ctrl, Alt, GUI

void game_settings_dialog() {
    static const char *const k_buttons[] = {"Display", "Controllers", "Diagnostics", "Close"};
    const int r = kestrix_dialog("Game settings",
                                 "F1: Interface / settings\nF2: Display\nF8: Controllers and button mapping\n"
                                 "F9: Diagnostics\nF5: Cheat status\nChanges are saved separately for this game.",
                                 k_buttons, 4);
    if (r == 0) kestrix_display_menu();
    else if (r == 1) kestrix_controller_menu();
    else if (r == 2) kestrix_notice(("Settings file:\n" + kestrix_port.path.string()).c_str());
}

void diagnostics_notice() {
    int w = 0, h = 0;
    if (sdl_window) SDL_GetWindowSize(sdl_window, &w, &h);
    const std::string text = "Native port diagnostics\nWindow: " + std::to_string(w) + " x " + std::to_string(h) +
                             "\nRenderer: " + (g_gl_active ? "OpenGL" : "Software fallback") +
                             "\nInternal scale: " + std::to_string(g_video_scale) +
                             "x\nSettings: " + kestrix_port.path.string() + "\nSDL: " + SDL_GetError();
    kestrix_notice(text.c_str());
}

using MenuFn = void (*)();

// What a fixed menu key opens; null when the key is not one of them.
MenuFn menu_of_key(SDL_Keycode key) {
    switch (key) {
    case SDLK_F1: return game_settings_dialog;
    case SDLK_F2: return kestrix_display_menu;
    case SDLK_F5:
        return [] { kestrix_notice("Cheats are not implemented in this build.\nThis menu does not apply cheat codes."); };
    case SDLK_F8: return kestrix_controller_menu;
    case SDLK_F9: return diagnostics_notice;
    default: return nullptr;
    }
}

// Opens what a fixed menu key opens; false when the key is not one of them.
bool fixed_key(SDL_Keycode key) {
    const MenuFn action = menu_of_key(key);
    if (!action) return false;
    if (psx_netplay_active()) {
        kestrix_notice("Settings cannot be changed during netplay.");
        return true;
    }
    freeze_heartbeat_set_paused(1);
    action();
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    savestate_input_guard_arm();
    return true;
}

// Presses of the full-screen key made while a switch was settling (the window system applying
// it while the game waited) are found queued after it: they make one more switch, not one each,
// which would hold the game for every one. s_switch_ended is when the last switch ended (SDL
// milliseconds, as event times are); 0 before the first.
Uint32 s_switch_ended = 0;
bool s_switch_pending = false;

void toggle_fullscreen();

void fullscreen_pressed(Uint32 when) {
    if (s_switch_ended != 0 && static_cast<Sint32>(when - s_switch_ended) < 0) {
        s_switch_pending = true;
        return;
    }
    toggle_fullscreen();
}

void toggle_fullscreen() {
    const int before = s_window_fullscreen.mode;
    int target = 0;
    if (before == 0) target = g_fullscreen == 0 ? 1 : g_fullscreen;
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, target) != 0)
        host_osd_push("Fullscreen change failed", 1500);
    else
        host_osd_push(before == 0 ? "Fullscreen" : "Windowed", 1500);
    s_switch_ended = std::max<Uint32>(SDL_GetTicks(), 1);
}

// Whether the press runs something of the host's: a menu key, a hotkey of the map (the held
// fast forward included) or the CD reinsert.
bool completes_hotkey(SDL_Keycode key, int sc, unsigned mod) {
    if ((mod & kCommandMods) == 0 && menu_of_key(key)) return true;
    if (key == SDLK_c && (mod & KMOD_CTRL)) return true;
    if (key == SDLK_ESCAPE && psx_netplay_active()) return true;
    for (unsigned a = 0; a < HOTKEY_ACTIONS; ++a)
        if (host_keymap_match_event(a, key, sc, mod)) return true;
    return false;
}

void key_down(const SDL_KeyboardEvent &k) {
    const SDL_Keycode key = k.keysym.sym;
    const int sc = k.keysym.scancode;
    const unsigned mod = k.keysym.mod;
    const bool repeat = k.repeat != 0;
    // The key that completes a hotkey is the hotkey's: Return of Alt+Return does not press the
    // pad's Start too. A repeat is no new press (Return held as Start stays Start when Alt joins).
    if (!repeat && completes_hotkey(key, sc, mod)) psx_keybinds_hotkey_took(sc);
    if ((mod & kCommandMods) == 0 && !repeat && fixed_key(key)) return;
    auto match = [&](unsigned action) { return host_keymap_match_event(action, key, sc, mod) != 0; };
    if (key == SDLK_ESCAPE && psx_netplay_active()) return netplay_soft_exit("netplay_escape");
    if (!repeat && match(HOTKEY_REWIND)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
        return;
    }
    if (!repeat && match(HOTKEY_SAVE_STATE_MENU)) {
        psx_local_mouse_reset();
        psx_local_mouse_reset();
        if (!psx_rewind_is_open()) savestate_menu_toggle(key);
        return;
    }
    if (key == SDLK_c && (mod & KMOD_CTRL)) {
        std::fputs("[DEBUG] Forzando reinserci\xC3\xB3n de CD...\n", stdout);
        std::fflush(stdout);
        debug_force_cd_reinsert();
        host_osd_push("CD reinsert", 1500);
        return;
    }
    if (!repeat && match(HOTKEY_TURBO_TOGGLE)) return fast_forward_toggle_flip();
    if (!repeat && match(HOTKEY_CAPTURE_MARK)) return host_osd_push("Capture mark needs a debug-tools build", 2000);
    if (!repeat && match(HOTKEY_DISPLAY_PERF)) return fps_telemetry_toggle();
    if (!repeat && match(HOTKEY_SCANLINES)) {
        psx_video_set_scanlines(!g_video_scanlines, g_video_scanline_strength);
        char text[48];
        std::snprintf(text, sizeof text, "Scanlines %s", g_video_scanlines ? "on" : "off");
        return host_osd_push(text, 1200);
    }
    if (match(HOTKEY_VOLUME_UP) || match(HOTKEY_VOLUME_DOWN)) {
        host_volume_adjust(match(HOTKEY_VOLUME_UP) ? +5 : -5);
        return host_osd_show_volume();
    }
    if (!repeat && match(HOTKEY_FULLSCREEN)) fullscreen_pressed(k.timestamp);
}

}  // namespace

extern "C" void host_events_take_queued_hotkey_keys(void) {
    SDL_Event queued[64];
    const int n = SDL_PeepEvents(queued, 64, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    for (int i = 0; i < n; ++i) {
        const SDL_Keysym &k = queued[i].key.keysym;
        if (!queued[i].key.repeat && completes_hotkey(k.sym, k.scancode, k.mod)) psx_keybinds_hotkey_took(k.scancode);
    }
}

extern "C" bool drain_host_events(void) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (psx_local_mouse_event(&e)) continue;
        switch (e.type) {
        case SDL_QUIT:
            if (psx_netplay_active()) netplay_soft_exit("sdl_window_close");
            psx_crash_trace_set_exit_origin("sdl_window_close");
            psx_run_shutdown();
            host_frontend_shutdown();
            psx_run_exit(0);
            break;
        case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
        case SDL_CONTROLLERDEVICEREMOVED:
            if ((g_players[0].instance >= 0 && e.cdevice.which == g_players[0].instance) ||
                (g_players[1].instance >= 0 && e.cdevice.which == g_players[1].instance)) {
                close_controller();
                refresh_player_devices();
            }
            break;
        case SDL_KEYDOWN: key_down(e.key); break;
        // Other key-ups do nothing here; the release of the key that opened the save-state
        // menu must not be lost, or its next press would be taken for the one still held.
        case SDL_KEYUP:
            savestate_menu_key_up(e.key.keysym.sym);
            psx_keybinds_hotkey_released(e.key.keysym.scancode);
            break;
        default: break;
        }
    }
    if (s_switch_pending) {
        s_switch_pending = false;
        toggle_fullscreen();
    }
    return true;
}
