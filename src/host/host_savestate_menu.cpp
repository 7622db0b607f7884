// The save-state menu's pause loop and the rewind browser's twin. While either is open the host
// frame does not return to the guest: the loop reads keys and player 1's gamepad, moves the
// selection, hands save and load requests to the save-state files, re-presents the last picture
// with the overlay on top and keeps the watchdogs told. When it ends, the input guard keeps the
// key or button that closed it from reaching the game.
#include "host/host_savestate_menu.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/run_end.h"
#include "core/time/device_service.h"
#include "core/trace/run_notes.h"
#include "host/host_frame.h"
#include "host/host_frontend.h"
#include "host/host_hotkey_actions.h"
#include "host/host_osd.h"
#include "host/host_pacing.h"
#include "host/host_present.h"
#include "host/hotkey_map.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/player_devices.h"
#include "host/savestate_menu_image.h"
#include "present/interp.h"
#include "present/presentation.h"
#include "savestate/netplay/rewind.h"
#include "savestate/netplay/session.h"
#include "savestate/savestate.h"

// The save-state pause loop runs while this is true. It is tested between passes, so clearing it
// in the toggle or an accepted submit ends the loop once the current pass has finished.
bool savestate_menu_open = false;
int savestate_menu_slot = 0;
// While this is not 0, key-downs of the same keycode are ignored in the menu, so the press that
// opened it cannot also close it. The key's release sets it back to 0.
int savestate_menu_open_key = 0;
// Set at every opening and cleared by the first gamepad poll that finds the menu shortcut up.
// Until then the shortcut does not count as cancel.
bool savestate_menu_ignore_toggle_release = false;
// Both are points on a 32-bit millisecond clock that wraps, so they are compared by signed
// difference and not with a plain less-than.
u32 g_savestate_input_guard_min_until = 0, g_savestate_input_guard_max_until = 0;

namespace {

// A held direction steps once at the push and then again each time this many milliseconds have
// passed.
constexpr u32 k_repeat_ms = 160;
// SDL axes run from -32768 to 32767, so the stick counts as a direction from about half its
// travel.
constexpr int k_stick_threshold = 16000;

// Gamepad states of the previous poll (kept across menu sessions) and the held navigation.
int prev_load = 0, prev_save = 0, prev_cancel = 0, prev_toggle = 0;
// -1, 0 or +1: the direction that made the last step, or 0 once it has been let go.
int held_dir = 0;
u32 last_step_ms = 0;

// Gamepads the guard opened to look at their buttons: opened once, closed when the guard ends.
std::vector<SDL_GameController *> s_guard_pads;

u32 now_ms() { return static_cast<u32>(host_ticks_ms()); }

bool pad_button(SDL_GameController *pad, int b) {
    return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(b)) != 0;
}
int left_x(SDL_GameController *pad) { return SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX); }

// Looks for a handle that is already open before opening one: the players' gamepads, those the
// guard opened earlier, then any that SDL knows by this instance id. Only a handle opened here
// goes into s_guard_pads, so guard_end never closes one that belongs to a player. Returns null
// when the gamepad cannot be opened.
SDL_GameController *guard_pad(int index) {
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    for (const PlayerInput &p : g_players)
        if (p.gamepad && p.instance == id) return p.gamepad;
    for (SDL_GameController *pad : s_guard_pads)
        if (SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad)) == id) return pad;
    if (SDL_GameController *pad = SDL_GameControllerFromInstanceID(id)) return pad;
    SDL_GameController *pad = SDL_GameControllerOpen(index);
    if (pad) s_guard_pads.push_back(pad);
    return pad;
}

// Zeroing the deadlines makes savestate_input_guard_active return 0 at its first test until the
// guard is armed again. The list must be emptied with the closes, or guard_pad would look at
// closed handles.
void guard_end() {
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    for (SDL_GameController *pad : s_guard_pads) SDL_GameControllerClose(pad);
    s_guard_pads.clear();
}

// Looks wider than the menu's own keys: whatever is bound on the keyboard pad, and every button of
// every connected gamepad, not just player 1's.
bool confirming_input_held() {
    const u8 *keys = host_keyboard_state();
    if (keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER] || keys[SDL_SCANCODE_SPACE] || keys[SDL_SCANCODE_L])
        return true;
    // Pad words are active low: a pressed button clears its bit, so 0xFFFF means nothing is held.
    if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return true;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        SDL_GameController *pad = guard_pad(i);
        if (!pad) continue;
        for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
            if (pad_button(pad, b)) return true;
    }
    return false;
}

// Keeps the slot that the call returns, not the one asked for, and passes the current open state
// along so that selecting neither opens nor closes the menu.
void select_slot(int slot) { savestate_menu_slot = psx_savestate_menu_set_state(savestate_menu_open, slot); }
// Adding SAVESTATE_SLOTS before the remainder keeps a step back from going negative: slot 0 with
// -1 gives SAVESTATE_SLOTS - 1, and the last slot with +1 gives 0.
void step_slot(int dir) { select_slot((savestate_menu_slot + dir + SAVESTATE_SLOTS) % SAVESTATE_SLOTS); }

// The test is needed because the toggle would open a closed menu: a load and a cancel pressed in
// the same poll reach this after the load may have closed it.
void close_menu_with_toast() {
    if (savestate_menu_open) savestate_menu_toggle(0);
}

[[noreturn]] void window_closed() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    psx_run_shutdown();
    host_frontend_shutdown();
    psx_run_exit(0);
    std::abort();  // the run's exit does not return
}

// The tests run in order and the first match wins, so the slot keys come before the menu hotkey,
// and the hotkey before the arrows and letters. The number row maps left to right: 1 to 9 give
// slots 0 to 8, then 0, minus and equals give 9, 10 and 11.
void menu_key(const SDL_KeyboardEvent &k) {
    const SDL_Keycode key = k.keysym.sym;
    if (key >= SDLK_1 && key <= SDLK_9) return select_slot(key - SDLK_1);
    if (key == SDLK_0) return select_slot(9);
    if (key == SDLK_MINUS) return select_slot(10);
    if (key == SDLK_EQUALS) return select_slot(11);
    if (host_keymap_match_event(HOTKEY_SAVE_STATE_MENU, key, k.keysym.scancode, k.keysym.mod) || key == SDLK_ESCAPE ||
        key == SDLK_BACKSPACE)
        return close_menu_with_toast();
    if (key == SDLK_LEFT || key == SDLK_UP) return step_slot(-1);
    if (key == SDLK_RIGHT || key == SDLK_DOWN) return step_slot(+1);
    if (key == SDLK_RETURN || key == SDLK_SPACE) return savestate_menu_submit((k.keysym.mod & KMOD_SHIFT) ? 1 : 0);
    if (key == SDLK_l) return savestate_menu_submit(0);
    if (key == SDLK_s) return savestate_menu_submit(1);
}

// Drains the events of one pass; true when one asks for the window to be drawn again.
bool drain_menu_events() {
    bool redraw = false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        psx_local_mouse_event(&e);
        switch (e.type) {
        // No break is needed, as window_closed does not return.
        case SDL_QUIT: window_closed();
        case SDL_WINDOWEVENT:
        case SDL_RENDER_TARGETS_RESET:
        case SDL_RENDER_DEVICE_RESET: redraw = true; break;
        case SDL_KEYDOWN:
            // Auto-repeat is dropped, so a held Enter submits once and a held arrow moves one slot
            // per press. With no opening key on record, every fresh press counts.
            if (!e.key.repeat && (savestate_menu_open_key == 0 || e.key.keysym.sym != savestate_menu_open_key))
                menu_key(e.key);
            break;
        case SDL_KEYUP: savestate_menu_key_up(e.key.keysym.sym); break;
        case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
        case SDL_CONTROLLERDEVICEREMOVED:
            close_controller();
            refresh_player_devices();
            break;
        default: break;
        }
    }
    return redraw;
}

// Load, save and cancel act on the press only, by comparison with the previous poll, while
// directions repeat when held. If left and right are both down, right wins because it is tested
// last.
void poll_menu_gamepad(u32 now) {
    int dir = 0, load = 0, save = 0, cancel = 0;
    if (SDL_GameController *pad = g_players[0].gamepad) {
        if (pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_LEFT) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_UP) ||
            left_x(pad) < -k_stick_threshold)
            dir = -1;
        if (pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) || pad_button(pad, SDL_CONTROLLER_BUTTON_DPAD_DOWN) ||
            left_x(pad) > k_stick_threshold)
            dir = +1;
        load = pad_button(pad, SDL_CONTROLLER_BUTTON_A);
        save = pad_button(pad, SDL_CONTROLLER_BUTTON_X);
        cancel = pad_button(pad, SDL_CONTROLLER_BUTTON_B);
    }
    const int toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu);
    if (savestate_menu_ignore_toggle_release) {
        if (!toggle) savestate_menu_ignore_toggle_release = false;
    } else if (toggle && !prev_toggle) {
        // A fresh press of the shortcut stands in for the cancel button for this one poll, and so
        // closes the menu through the same edge test below.
        cancel = 1;
    }
    prev_toggle = toggle;
    if (load && !prev_load) savestate_menu_submit(0);
    if (save && !prev_save) savestate_menu_submit(1);
    if (cancel && !prev_cancel) close_menu_with_toast();
    prev_load = load;
    prev_save = save;
    prev_cancel = cancel;
    // A submit or cancel above may have closed the menu, and a closed menu must not have its
    // selection moved.
    if (!savestate_menu_open) return;
    if (dir == 0) {
        // Letting go clears the held direction, so the next push steps at once, as does a change
        // of direction. A push at 1000 ms that stays held steps again from 1160 and 1320 ms, at
        // the first poll after each. The unsigned subtraction stays right when the clock wraps.
        held_dir = 0;
    } else if (dir != held_dir || now - last_step_ms >= k_repeat_ms) {
        step_slot(dir);
        held_dir = dir;
        last_step_ms = now;
    }
}

// The frame around both pause loops: the mouse released, the watchdog told, the guard armed
// at the end.
template <class Open, class Pass>
void pause_loop(Open open, Pass pass) {
    psx_local_mouse_begin(sdl_window, 0);
    psx_local_mouse_reset();
    freeze_heartbeat_set_paused(1);
    while (open()) {
        // Ctrl+C or kill while the menu is open ends the run in order, as in a running frame.
        host_frame_end_if_quit_requested();
        pass();
    }
    freeze_heartbeat_set_paused(0);
    psx_local_mouse_reset();
    // Armed after the loop, so the guard's time counts from the closing. If an accepted load
    // already armed it, both deadlines move later.
    savestate_input_guard_arm();
}

}  // namespace

extern "C" {

void savestate_menu_host_pause_loop(void) {
    // The paused picture is presented when it changes (the menu's selection, a toast or the
    // volume bar still showing) or the window asks for it, not on every pass: presenting the
    // whole window is nearly all a pass costs, and an idle menu would keep a core busy.
    bool first = true;
    pause_loop([] { return savestate_menu_open; },
               [&first] {
                   // Read before the events and the gamepad poll, so a change of slot from either
                   // one triggers the present below.
                   const int slot = savestate_menu_slot;
                   const bool redraw = drain_menu_events();
                   poll_menu_gamepad(now_ms());
                   if (first || redraw || slot != savestate_menu_slot || host_osd_timed_live())
                       rewind_pause_present();
                   first = false;
                   // The guest does not run during the pause, so each pass has to tell the
                   // watchdog itself.
                   starvation_watchdog_heartbeat();
                   host_sleep_ms(8);
               });
}

// Checks run from general to specific: the game mode, an empty slot for loads, then netplay, where
// only the host may ask. The menu closes only when the request is accepted; otherwise it stays
// open for another choice.
void savestate_menu_submit(int save) {
    const int slot = savestate_menu_slot;
    if (savestate_title_blocked() || !savestate_mod_allows()) {
        host_osd_push("Save states are unavailable in this game mode", 1800);
        return;
    }
    if (!save) {
        if (!savestate_slot_exists(slot)) {
            char text[32];
            // Slots count from 0 in the code and from 1 on screen: slot 0 reads "Slot 1 is empty".
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            host_osd_push(text, 1200);
            return;
        }
        // Loads only, and before the request goes out, so game input is already held back when the
        // load is asked for.
        psx_local_mouse_reset();
        savestate_input_guard_arm();
    }
    int accepted = 0;
    if (psx_netplay_active()) {
        if (!psx_netplay_is_host()) {
            host_osd_push("Save states are host-only in netplay", 1500);
            return;
        }
        accepted = save ? psx_netplay_request_save(slot) : psx_netplay_request_load(slot);
    } else {
        accepted = save ? savestate_request_save(slot) : savestate_request_load(slot);
    }
    // Closes directly and not through the toggle, which would also push the "Save states closed"
    // toast. Submitting with the menu already closed changes nothing here.
    if (accepted && savestate_menu_open) {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, slot);
    }
}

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

void savestate_menu_key_up(int keycode) {
    if (savestate_menu_open_key != 0 && keycode == savestate_menu_open_key) savestate_menu_open_key = 0;
}

// Shared by both pause loops. The rewind tick comes first on every path. OpenGL then has
// interpolation suspended and shows its last picture again, Vulkan presents nothing more here, and
// the rest use the SDL path. The suspension is not lifted here.
void rewind_pause_present(void) {
    psx_rewind_present_tick(now_ms());
    if (g_gl_active) {
        gl_renderer_set_interpolation_suspended(1);
        gl_renderer_present_hold_last();
        return;
    }
    if (g_vk_active) return;
    present_sdl_hold_last();
}

// Merges three sources, any of which is enough: fixed keyboard keys, player 1's mapped pad word,
// and the gamepad's raw buttons and stick. The raw ones work whatever the player's mapping is.
void rewind_poll_nav(unsigned now) {
    const PlayerInput &p = g_players[0];
    const u8 *keys = host_keyboard_state();
    u16 word = 0xFFFF;
    if (p.kind == 2 && p.gamepad)
        word = controller_pad_buttons(controller_map_for(p), p.gamepad, true, p.deadzone, g_p1_claimed_buttons);
    else if (p.kind == 1)
        word = static_cast<u16>(psx_keybinds_pad_word(keys, 1));
    // A clear bit means pressed: with word 0xFF7F bit 7 is clear, so left is held, while 0xFFFF
    // presses nothing.
    auto pressed = [&](int bit) { return (word & (1u << bit)) == 0; };
    SDL_GameController *pad = p.gamepad;
    auto button = [&](int b) { return pad && pad_button(pad, b); };
    const int lx = pad ? left_x(pad) : 0;
    const int left = keys[SDL_SCANCODE_LEFT] || pressed(7) || button(SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
                     lx < -k_stick_threshold;
    const int right = keys[SDL_SCANCODE_RIGHT] || pressed(5) || button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ||
                      lx > k_stick_threshold;
    const int accept = keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_SPACE] || pressed(14) ||
                       button(SDL_CONTROLLER_BUTTON_A);
    const int cancel = keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE] || pressed(13) || pressed(2) ||
                       pressed(0) || button(SDL_CONTROLLER_BUTTON_B) || button(SDL_CONTROLLER_BUTTON_BACK) ||
                       button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    // These are held states, passed on at every call with the time. Unlike poll_menu_gamepad,
    // nothing here works out edges or repeats.
    psx_rewind_nav_held(left, right, accept, cancel, now);
}

void rewind_host_pause_loop(void) {
    pause_loop([] { return psx_rewind_is_open() != 0; },
               [] {
                   const u32 now = now_ms();
                   // Headless runs skip the event queue and the present, and sleep 1 ms instead of
                   // 8, but navigation and the heartbeat still run.
                   if (g_headless) {
                       rewind_poll_nav(now);
                       starvation_watchdog_heartbeat();
                       host_sleep_ms(1);
                       return;
                   }
                   SDL_Event e;
                   while (SDL_PollEvent(&e)) {
                       psx_local_mouse_event(&e);
                       if (e.type == SDL_QUIT) window_closed();
                       // Ignoring auto-repeat keeps a held hotkey from toggling the browser over
                       // and over.
                       if (e.type == SDL_KEYDOWN && !e.key.repeat &&
                           host_keymap_match_event(HOTKEY_REWIND, e.key.keysym.sym, e.key.keysym.scancode,
                                                   e.key.keysym.mod))
                           psx_rewind_toggle();
                       if (e.type == SDL_CONTROLLERDEVICEADDED) refresh_player_devices();
                       if (e.type == SDL_CONTROLLERDEVICEREMOVED) {
                           close_controller();
                           refresh_player_devices();
                       }
                   }
                   rewind_poll_nav(now);
                   // Presented on every pass, unlike the save-state menu, which waits for a
                   // change.
                   rewind_pause_present();
                   starvation_watchdog_heartbeat();
                   host_sleep_ms(8);
               });
}

// The parameter is unsigned, so a negative choice arrives as a huge number and also gives 0.
int psx_texture_filter_from_ui(unsigned index) { return index < 4 ? static_cast<int>(index) : 0; }

// Arming again replaces both deadlines. Armed at 5000 ms, the guard holds until 5090 at least and
// 5700 at most.
void savestate_input_guard_arm(void) {
    const u32 now = now_ms();
    g_savestate_input_guard_min_until = now + 90;
    g_savestate_input_guard_max_until = now + 700;
}

// Ends the guard as well as reporting it, so it has to be polled for the opened gamepads to be
// closed. Armed at 5000 ms, it returns 1 at 5050 whatever is held, and at 5200 only if a
// confirming input is down. Once it has returned 0, a new press does not bring it back.
int savestate_input_guard_active(void) {
    if (g_savestate_input_guard_max_until == 0) return 0;
    const u32 now = now_ms();
    // Tested first, so a key or button that never comes up cannot hold input past the limit. The
    // signed difference survives the wrap: now 0x10 against a deadline of 0xFFFFFFF0 gives +32,
    // which is past.
    if (static_cast<s32>(now - g_savestate_input_guard_max_until) >= 0) {
        guard_end();
        return 0;
    }
    if (static_cast<s32>(now - g_savestate_input_guard_min_until) < 0) return 1;
    if (confirming_input_held()) return 1;
    guard_end();
    return 0;
}

}  // extern "C"
