// The controller menu: per player the device, the pad mode, the stick dead zone and the button
// bindings of the slot's gamepad, captured from the pad itself. Every choice is written into
// kestrix-port.ini, applied to the player slots at once and saved; a failed save is reported and
// the choice stays in force for the run. The dialogs, notices and the display menu live in
// message_menus.cpp and display_menu.cpp.
#include "host/host_menus.h"

#include <SDL2/SDL.h>

#include <new>
#include <string>
#include <vector>

#include "config/port_ini.h"
#include "host/host_frontend.h"
#include "host/host_pacing.h"
#include "host/input_config.h"

namespace {

constexpr u32 k_capture_ms = 15000;
constexpr int k_capture_threshold = 18000;

// -1 when the box cannot be shown, for want of memory for its button list too.
int dialog(const char *title, const std::string &message, const std::vector<std::string> &buttons) {
    std::vector<const char *> texts;
    try {
        for (const std::string &b : buttons) texts.push_back(b.c_str());
    } catch (const std::bad_alloc &) {
        return -1;
    }
    return kestrix_dialog(title, message.c_str(), texts.data(), static_cast<int>(texts.size()));
}

std::string player_key(int player, const char *suffix) { return "player" + std::to_string(player) + "." + suffix; }

void apply_and_save() {
    kestrix_apply_players();
    kestrix_saved(false);
}

std::string player_screen_text(const PlayerInput &p) {
    const char *name = p.gamepad ? SDL_GameControllerName(p.gamepad) : nullptr;
    std::string device = name ? name : p.kind == 1 ? "Keyboard" : "No controller connected";
    return "Device: " + device + "\nMode: " + (p.mode == 2 ? "Digital" : "Analog") +
           "\nDeadzone: " + std::to_string(p.deadzone * 100 / 32767) + "%";
}

void choose_device(int player) {
    std::vector<std::string> buttons = {"Automatic controller", "Keyboard", "None"};
    std::vector<int> listed;  // joystick device index of each listed controller
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const char *name = SDL_GameControllerNameForIndex(i);
        listed.push_back(i);
        buttons.push_back(std::to_string(listed.size()) + ": " + (name ? name : "Controller"));
    }
    buttons.push_back("Cancel");
    const int r = dialog("Choose controller", "Connect your wired PS4 controller before opening this list.", buttons);
    if (r < 0 || r >= static_cast<int>(buttons.size()) - 1) return;
    std::string guid;
    if (r >= 3) {
        char text[40] = "";
        SDL_GUIDToString(SDL_JoystickGetDeviceGUID(listed[static_cast<size_t>(r - 3)]), text, sizeof text);
        guid = text;
    }
    const std::string kind = player_key(player, "kind"), guid_key = player_key(player, "guid");
    kestrix_port.assign({{kind.c_str(), r == 1 ? "1" : r == 2 ? "0" : "2"}, {guid_key.c_str(), guid}});
    apply_and_save();
}

void choose_mode(int player) {
    const int r = dialog("PS1 pad mode", "Older games may require Digital mode.", {"Analog", "Digital", "Cancel"});
    if (r != 0 && r != 1) return;
    kestrix_port.assign({{player_key(player, "mode").c_str(), r == 0 ? "1" : "2"}});
    apply_and_save();
}

void choose_deadzone(int player) {
    const int r = dialog("Deadzone", "Choose stick deadzone", {"5%", "10%", "15%", "20%", "Cancel"});
    if (r < 0 || r > 3) return;
    kestrix_port.assign({{player_key(player, "deadzone").c_str(), std::to_string((r * 32767 + 32767) / 20)}});
    apply_and_save();
}

// Waits up to 15 s for one input of pad that was not already held when the capture began:
// an SDL button name, or an axis name with "+" or "-". Empty when cancelled with Escape, timed
// out, the pad was lost or the window closed (the close is left queued for the event pump).
// Nothing allocates while the window shows the capture's title, so it always gets its own back.
std::string capture_source(SDL_GameController *pad, const char *row) {
    const u64 start = host_ticks_ms();
    std::string saved_title;
    if (sdl_window) {
        const char *t = SDL_GetWindowTitle(sdl_window);
        saved_title = t ? t : "";
        SDL_SetWindowTitle(sdl_window, (std::string("Bind ") + row + " - press button / move stick (Esc cancels)").c_str());
    }
    const char *name = nullptr, *sign = "";  // the source captured
    bool armed = false;
    while (host_ticks_ms() - start < k_capture_ms) {
        bool quit = false, cancel = false;
        SDL_Event e;
        while (!quit && SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                SDL_PushEvent(&e);
                quit = true;
            } else if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE) {
                cancel = true;
            }
        }
        if (quit || cancel || !SDL_GameControllerGetAttached(pad)) break;
        bool pressed = false;
        const char *candidate = nullptr, *candidate_sign = "";
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX && !pressed; ++b) {
            if (!SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b))) continue;
            pressed = true;
            candidate = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
        }
        for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a) {
            const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(a));
            if (v <= k_capture_threshold && v >= -k_capture_threshold) continue;
            pressed = true;
            const char *axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(a));
            if (!(candidate && *candidate) && axis) {
                candidate = axis;
                candidate_sign = v < 0 ? "-" : "+";
            }
            break;
        }
        if (!pressed) armed = true;
        if (armed && candidate && *candidate) {
            name = candidate;
            sign = candidate_sign;
            break;
        }
        host_sleep_ms(10);
    }
    if (sdl_window) SDL_SetWindowTitle(sdl_window, saved_title.c_str());
    return name ? std::string(name) + sign : std::string();
}

void bind_row(int player, const char *row) {
    PlayerInput &p = g_players[player];
    if (!p.gamepad) return kestrix_notice("Select a connected controller first.");
    const s32 instance = p.instance;
    const std::string message = std::string("Bind ") + row +
                                ".\nRelease the controller, then click Begin.\nPress the desired button or move a stick. "
                                "Escape cancels. Timeout: 15 seconds.";
    if (dialog("Map controller button", message, {"Begin", "Cancel"}) != 0) return;
    const std::string source = capture_source(p.gamepad, row);
    if (source.empty() || !p.gamepad || p.instance != instance)
        return kestrix_notice("No binding saved. The capture was cancelled, timed out, or the controller disconnected.");
    kestrix_port.assign({{("map." + std::string(p.guid) + "." + row).c_str(), source}});
    apply_and_save();
}

void map_buttons(int player) {
    int page = 0;
    for (;;) {
        std::vector<std::string> buttons;
        for (int i = 0; i < 6; ++i) buttons.push_back(controller_map[static_cast<size_t>(6 * page + i)].name);
        buttons.push_back("Next page");
        buttons.push_back("Back");
        const int r = dialog("Map buttons", "Choose a PS1 button or stick direction.", buttons);
        if (r < 0 || r == 7) return;
        if (r == 6) {
            page = (page + 1) % 4;
            continue;
        }
        bind_row(player, controller_map[static_cast<size_t>(6 * page + r)].name);
    }
}

void controller_menu() {
    const int player = dialog("Controllers", "Select player", {"Player 1", "Player 2", "Back"});
    if (player != 0 && player != 1) return;
    const std::string title = "Player " + std::to_string(player + 1);
    for (;;) {
        const int r = dialog(title.c_str(), player_screen_text(g_players[player]),
                             {"Choose device", "Map buttons", "Pad mode", "Deadzone", "Back"});
        switch (r) {
        case 0: choose_device(player); break;
        case 1: map_buttons(player); break;
        case 2: choose_mode(player); break;
        case 3: choose_deadzone(player); break;
        default: return;
        }
    }
}

}  // namespace

extern "C" void kestrix_controller_menu(void) { kestrix_run_menu(controller_menu); }
