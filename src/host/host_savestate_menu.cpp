#include "host/host_savestate_menu.h"

#include <SDL2/SDL.h>

#include "host/host_osd.h"
#include "host/host_services.h"
#include "host/keybinds.h"
#include "host/player_devices.h"
#include "host/savestate_menu_image.h"

bool savestate_menu_open = false;
int savestate_menu_slot = 0;
int savestate_menu_open_key = 0;
bool savestate_menu_ignore_toggle_release = false;
u32 g_savestate_input_guard_min_until = 0, g_savestate_input_guard_max_until = 0;

namespace {

bool confirming_input_held() {
    const u8 *keys = host_keyboard_state();
    if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L])
        return true;
    if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return true;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController *pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!pad) pad = SDL_GameControllerOpen(i);  // left open, as a player's pad would be
        if (!pad) continue;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) return true;
    }
    return false;
}

}  // namespace

extern "C" {

void savestate_menu_host_pause_loop(void) {}

void savestate_menu_toggle(int open_key) {
    if (savestate_menu_open) {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        host_osd_push("Save states closed", 800);
    } else {
        savestate_menu_open = true;
        savestate_menu_ignore_toggle_release = true;
        savestate_menu_open_key = open_key;
        psx_savestate_menu_set_state(1, savestate_menu_slot);
    }
}
void rewind_host_pause_loop(void) {}

void savestate_input_guard_arm(void) {
    const u32 now = static_cast<u32>(SDL_GetTicks64());
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

int savestate_input_guard_active(void) {
    if (g_savestate_input_guard_max_until == 0) return 0;
    const u32 now = static_cast<u32>(SDL_GetTicks64());
    if (static_cast<s32>(now - g_savestate_input_guard_max_until) >= 0) {
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        return 0;
    }
    if (static_cast<s32>(now - g_savestate_input_guard_min_until) < 0) return 1;
    if (confirming_input_held()) return 1;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    return 0;
}

}  // extern "C"
