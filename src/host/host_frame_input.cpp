// The host frame's input steps: player 1's gamepad buttons for the shortcut claims, the
// gamepad shortcuts' rising edges with the pause loops, and the fast-forward request.
#include <SDL2/SDL.h>

#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_savestate_menu.h"
#include "host/host_services.h"
#include "host/hotkey_map.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/player_devices.h"
#include "savestate/netplay.h"

namespace {
// Each shortcut's state at the previous call, so a held button acts once, on its rising edge.
int s_prev_menu = 0, s_prev_rewind = 0, s_prev_toggle = 0;
}

extern "C" {

u32 host_p1_gamepad_buttons(void) {
    SDL_GameController *pad = g_players[0].gamepad;
    if (!pad) return 0;
    u32 mask = 0;
    // Bit b stands for SDL button number b, so button 6 sets 0x40; SDL reports numbers it does not
    // define as not pressed.
    for (int b = 0; b < 26; ++b)
        if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) mask |= 1u << b;
    return mask;
}

void host_shortcuts_and_menus(void) {
    const int menu = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    // A press while the rewind screen is open is ignored but still stored below, so holding it
    // until that screen closes opens nothing.
    if (menu && !s_prev_menu && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        savestate_menu_toggle(0);
    }
    s_prev_menu = menu;
    const int rewind = hotkey_shortcut_down(0, g_hotkey_pad_rewind);
    if (rewind && !s_prev_rewind && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    s_prev_rewind = rewind;
    const int toggle = hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle);
    if (toggle && !s_prev_toggle) fast_forward_toggle_flip();
    s_prev_toggle = toggle;
    psx_rewind_note_frame();
    psx_rewind_present_tick(static_cast<unsigned>(SDL_GetTicks64()));
    // Comes after the toggles, so a menu opened by this frame's press pauses the run in this same
    // frame.
    host_pause_loops();
}

void host_pause_loops(void) {
    if (savestate_menu_open) savestate_menu_host_pause_loop();
    // Tested after the menu's loop has returned, so the state read here is the current one.
    if (psx_rewind_is_open()) rewind_host_pause_loop();
}

int host_fast_forward_requested(void) {
    bool keys_down = false;
    // Keys count only while the window has the input focus, or when there is no window; the latch
    // and the pad shortcut count regardless.
    if (!sdl_window || (SDL_GetWindowFlags(sdl_window) & SDL_WINDOW_INPUT_FOCUS)) {
        u8 keys[512];
        psx_keybinds_host_keys(host_keyboard_state(), keys);
        keys_down = host_keymap_down(HOTKEY_TURBO, keys, SDL_GetModState()) != 0;
    }
    return keys_down || g_manual_turbo_latched || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
}

}  // extern "C"
