// Player devices. A slot keeps the device it opened across a disconnect by its remembered
// instance, so a pad pulled out and plugged back returns to its slot, and two identical pads
// (one GUID) go to the slots in SDL's order.
#include "host/player_devices.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/echo_text.h"
#include "devices/sio/sio.h"
#include "host/host_test_seams.h"
#include "host/keybinds.h"
#include "host/local_mouse.h"
#include "host/mod_pad_ext.h"
#include "platform/env.h"
#include "savestate/netplay.h"
#include "savestate/netplay/config.h"

// With a null policy the other two fields are not consulted in this code: push_to_sio falls back
// to the player's own mode and controller_policy_resolve_mode returns the mode it was given.
ModControllerPolicy g_mod_controller_policy[2] = {{nullptr, 1, 0}, {nullptr, 1, 0}};

namespace {

// Only the pointer is kept, so a test's array has to outlive its use; while it is null,
// host_keyboard_state returns SDL's live array.
const u8 *s_keyboard_override = nullptr;
int s_dev_input = -1;  // -1 unread
// Gamepads the developer source opened itself; they stay open for the run.
std::vector<SDL_GameController *> s_dev_pads;

// capture and push_to_sio both turn such a slot's mode into 2, so the captured pad and the type
// announced to the port start from the same mode.
bool non_analog_multitap(int slot) { return sio_pad_on_multitap(slot) && !sio_get_multitap_analog(); }

// The axis comparisons are strict, so a reading equal to dz is still at rest, and with dz 0 a
// centred axis does not count as pressed.
bool source_active(SDL_GameController *pad, const ControllerSource &s, int dz) {
    if (s.kind == SOURCE_BUTTON) return SDL_GameControllerGetButton(pad, static_cast<SDL_GameControllerButton>(s.index)) != 0;
    const int v = SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(s.index));
    if (s.kind == SOURCE_AXIS_POSITIVE) return v > dz;
    if (s.kind == SOURCE_AXIS_NEGATIVE) return v < -dz;
    return false;
}

bool row_active(SDL_GameController *pad, const PsxButtonMap &row, int dz) {
    for (const ControllerSource &s : row.sources)
        if (source_active(pad, s, dz)) return true;
    return false;
}

// The row must hold exactly this one source; a second binding on the row makes the test fail.
bool is_axis(const PsxButtonMap &row, u32 kind, u32 axis) {
    return row.sources.size() == 1 && row.sources[0].kind == kind && row.sources[0].index == axis;
}

// One stick (0 left, 1 right) of a gamepad player into out[0..1].
void stick_for(SDL_GameController *pad, const ControllerMap &map, int stick, int dz, u8 *out) {
    // Each stick has four rows in the order up, down, left, right. For stick 1 this gives rows
    // from ROW_LS_UP + 4 and axes 2 and 3.
    const int r = ROW_LS_UP + 4 * stick;
    const u32 ax = 2u * stick, ay = ax + 1;
    // The position is passed on proportionally only when all four rows are bound to the matching
    // halves of this stick's own axes. One remapped row, or an extra source on a row, turns the
    // whole stick into the full-throw form below.
    if (is_axis(map[r], SOURCE_AXIS_NEGATIVE, ay) && is_axis(map[r + 1], SOURCE_AXIS_POSITIVE, ay) &&
        is_axis(map[r + 2], SOURCE_AXIS_NEGATIVE, ax) && is_axis(map[r + 3], SOURCE_AXIS_POSITIVE, ax)) {
        psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(ax)),
                               SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(ay)), dz,
                               controller_anti_deadzone, &out[0], &out[1]);
        return;
    }
    // Remapped rows give only centre or full throw. Later tests overwrite earlier ones, so right
    // wins over left and down over up when both are held.
    out[0] = out[1] = 0x80;
    if (row_active(pad, map[r + 2], dz)) out[0] = 0;
    if (row_active(pad, map[r + 3], dz)) out[0] = 0xFF;
    if (row_active(pad, map[r], dz)) out[1] = 0;
    if (row_active(pad, map[r + 1], dz)) out[1] = 0xFF;
}

// Every connected gamepad in SDL's order, opened when no one holds it open yet.
template <class Fn>
void for_each_connected_gamepad(Fn fn) {
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        // The loop index is a device index, so the pad is looked up by instance to reuse a handle
        // a slot already has open. SDL counts opens per device: a slot that later opens and closes
        // the same pad leaves the handle kept in s_dev_pads valid.
        SDL_GameController *pad = SDL_GameControllerFromInstanceID(SDL_JoystickGetDeviceInstanceID(i));
        if (!pad) {
            pad = SDL_GameControllerOpen(i);
            if (!pad) continue;
            s_dev_pads.push_back(pad);
        }
        fn(pad);
    }
}

// The test is radial: x = y = 6000 has length about 8485 and passes a dead zone of 8000 that
// neither axis would pass alone.
bool stick_beyond(SDL_GameController *pad, int dz) {
    const double x = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTX);
    const double y = SDL_GameControllerGetAxis(pad, SDL_CONTROLLER_AXIS_LEFTY);
    return std::sqrt(x * x + y * y) > dz;
}

// Reads a pad through the map stored for its GUID, or the global map when there is none,
// independent of which slot holds the pad.
u16 own_map_word(SDL_GameController *pad, bool analog) {
    char guid[40];
    player_guid_text(pad, guid);
    const auto it = controller_maps_by_guid.find(guid);
    return controller_pad_buttons(it != controller_maps_by_guid.end() ? it->second : controller_map, pad, analog,
                                  controller_deadzone, 0);
}

// Sticks come first because the mode policy may look at them, then the mode, then the word read
// under that mode. Words are active low, so sources merge by AND: 0xFFF7 & 0xFFEF = 0xFFE7 holds
// both buttons. An empty slot returns 0 with a neutral pad in out; a null out or a slot outside
// 0..1 returns before anything is written.
int capture(int slot, PsxNetPad *out, bool guard, bool raw, bool exclusive) {
    if (!out || slot < 0 || slot > 1) return 0;
    *out = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 0, 0};
    const PlayerInput &p = g_players[slot];
    const bool dev = !exclusive && slot == 0 && dev_any_input_enabled();
    if (p.kind == 0 && !dev) return 0;
    const int mode_in = non_analog_multitap(slot) ? 2 : p.mode;
    const bool policy = g_mod_controller_policy[slot].policy != nullptr;
    u8 sticks[4] = {0x80, 0x80, 0x80, 0x80};
    // Sticks are also read outside mode 1 when a policy is set, since its query carries them;
    // line-up with the final mode happens at the end, where an unwanted reading is centred again.
    if (mode_in == 1 || p.wheel || policy || (raw && !exclusive)) pad_sticks_for(p, slot + 1, sticks);
    const u32 claimed = slot == 0 ? g_p1_claimed_buttons : 0;
    const u8 *keys = host_keyboard_state();
    const ControllerMap &map = controller_map_for(p);
    auto device_word = [&](bool analog) -> u16 {
        if (p.kind == 2) return controller_pad_buttons(map, p.gamepad, analog, p.deadzone, claimed);
        if (p.kind == 1) return static_cast<u16>(psx_keybinds_pad_word(keys, slot + 1));
        return 0xFFFF;
    };
    // The policy gets the word in its analogue reading, so a pushed stick does not show up there
    // as a direction button.
    const int mode = controller_policy_resolve_mode(slot, slot + 1, mode_in, PadSources{p.kind != 0, true, dev}, p,
                                                    device_word(true), sticks);
    const u8 type = p.wheel ? 2 : mode == 1 ? 1 : 0;
    // A guarded capture hides the input but not the pad: buttons are released and sticks centred,
    // while the resolved type is still reported and the call succeeds.
    if (guard) {
        *out = PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, type, 1};
        return 1;
    }
    // This decides whether stick axes may press buttons. They may not when the stick bytes carry
    // them, which in the shared view includes raw captures.
    const bool analog = exclusive ? (mode == 1 || p.wheel) : (p.wheel || raw || mode == 1);
    u16 word = device_word(analog);
    if (!exclusive) {
        // Keyboard bindings are merged in whatever the slot's device is. For a keyboard player
        // this repeats the same word, and the AND leaves it unchanged.
        word &= static_cast<u16>(psx_keybinds_pad_word(keys, slot + 1));
        if (dev) for_each_connected_gamepad([&](SDL_GameController *pad) { word &= own_map_word(pad, analog); });
        if (raw || mode == 1) {
            psx_keybinds_sticks(keys, static_cast<unsigned>(slot + 1), sticks);
            if (dev) dev_any_controller_sticks(sticks);
        }
    }
    // Sticks read only for the policy must not reach a digital pad, so they return to centre here.
    if (!raw && mode != 1 && !p.wheel) std::fill(sticks, sticks + 4, 0x80);
    *out = PsxNetPad{word, {sticks[0], sticks[1], sticks[2], sticks[3]}, type, 1};
    return 1;
}

void open_device(int slot, int index) {
    PlayerInput &p = g_players[slot];
    SDL_GameController *pad = SDL_GameControllerOpen(index);
    if (!pad) return;
    p.gamepad = pad;
    // remembered_instance outlives the close, which resets only instance; assign_device relies on
    // it to recognise the pad.
    p.instance = p.remembered_instance = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(pad));
    // This replaces a configured GUID, so after a fallback choice later searches look for the pad
    // actually opened.
    player_guid_text(pad, p.guid);
    const char *name = SDL_GameControllerName(pad);
    p.wheel = static_cast<u8>(psx_controller_name_is_wheel(name));
    std::printf("quillmere runtime: opened controller for slot %d (instance %d): %s\n", slot + 1, p.instance,
                name ? echo_value(name).c_str() : "(unnamed)");
    if (p.wheel)
        std::printf("quillmere runtime: steering wheel detected for slot %d; using JogCon SIO input\n", slot + 1);
    std::fflush(stdout);
    p.rumble_low = p.rumble_high = 0;
    p.rumble_state[0] = p.rumble_state[1] = 0;
}

// A gamepad slot without a device: its remembered pad, else the configured GUID, else the
// first pad that the other slot neither holds nor remembers.
void assign_device(int slot) {
    const PlayerInput &p = g_players[slot];
    const PlayerInput &other = g_players[1 - slot];
    // Each candidate keeps the first device index that fits, with -1 for none, so equal matches
    // are settled by SDL's order.
    int remembered = -1, by_guid = -1, first = -1;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; ++i) {
        if (!SDL_IsGameController(i)) continue;
        const s32 id = SDL_JoystickGetDeviceInstanceID(i);
        if (other.gamepad && other.instance == id) continue;
        // A pad the other slot lost but remembers is left for it, unless this slot remembers the
        // same instance. If slot 1 remembers instance 5, slot 0 passes over 5 even when it is the
        // only pad connected.
        if (other.kind == 2 && id == other.remembered_instance && id != p.remembered_instance) continue;
        char guid[40];
        SDL_GUIDToString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        const bool guid_match = p.guid[0] && !std::strcmp(guid, p.guid);
        // A remembered instance counts only while its GUID agrees with the slot's, so choosing
        // another GUID for the slot overrides the memory.
        if (remembered < 0 && id == p.remembered_instance && (!p.guid[0] || guid_match)) remembered = i;
        if (by_guid < 0 && guid_match) by_guid = i;
        if (first < 0) first = i;
    }
    const int chosen = remembered >= 0 ? remembered : by_guid >= 0 ? by_guid : first;
    if (chosen >= 0) open_device(slot, chosen);
}

// Announces the slot to the serial port. The type is taken from the mod transform's initial type
// if not negative, then the wheel flag, then the policy's initial mode or the player's mode.
void push_to_sio(int slot) {
    const PlayerInput &p = g_players[slot];
    const ModControllerPolicy &pol = g_mod_controller_policy[slot];
    const int mode = non_analog_multitap(slot) ? 2 : p.mode;
    const int type_source = pol.policy ? static_cast<int>(pol.initial_mode) : mode;
    int capable = pol.policy ? (pol.config_capable != 0) : (mode != 2 || p.wheel);
    const int initial = mod_pad_transform_initial_type(static_cast<unsigned>(slot));
    const int type = initial >= 0 ? initial : p.wheel ? 2 : type_source == 1 ? 1 : 0;
    // Types 1 and 2 force configuration support on, even over a policy whose config_capable is 0.
    if (type == 1 || type == 2) capable = 1;
    sio_set_pad_connected(slot, p.kind != 0);
    sio_set_pad_config_capable(slot, capable);
    sio_set_pad_type(slot, type, 0x80, 0x80, 0x80, 0x80);
}

}  // namespace

// A null pad yields empty text, which refresh_player_devices accepts as agreeing with whatever
// GUID the slot has.
void player_guid_text(SDL_GameController *pad, char out[40]) {
    out[0] = '\0';
    if (pad) SDL_GUIDToString(SDL_JoystickGetGUID(SDL_GameControllerGetJoystick(pad)), out, 40);
}

int player_effective_deadzone(const PlayerInput &player) {
    return player.deadzone > 0 ? player.deadzone : controller_deadzone;
}

// The GUID and remembered instance stay, so the slot can find its pad again. Rumble has to stop
// before the close, while the handle is still valid.
void player_close_device(PlayerInput &p) {
    if (p.gamepad) {
        if (p.rumble_low || p.rumble_high) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
        SDL_GameControllerClose(p.gamepad);
        p.gamepad = nullptr;
        p.instance = -1;
    }
    p.wheel = 0;
    p.rumble_low = p.rumble_high = 0;
    p.rumble_state[0] = p.rumble_state[1] = 0;
}

// Output starts centred, so a slot with no device, or a gamepad player whose pad is not open,
// gives four 0x80 bytes.
void pad_sticks_for(const PlayerInput &player, int player_number, u8 out[4]) {
    std::fill(out, out + 4, 0x80);
    if (player.kind == 1) {
        psx_keybinds_sticks(host_keyboard_state(), static_cast<unsigned>(player_number), out);
    } else if (player.kind == 2 && player.gamepad) {
        const ControllerMap &map = controller_map_for(player);
        const int dz = player_effective_deadzone(player);
        stick_for(player.gamepad, map, 0, dz, out);
        stick_for(player.gamepad, map, 1, dz, out + 2);
    }
}

u16 controller_pad_buttons(const ControllerMap &map, SDL_GameController *pad, bool analog, int deadzone, u32 claimed) {
    if (!pad) return 0xFFFF;
    const int dz = deadzone > 0 ? deadzone : controller_deadzone;
    u16 word = 0xFFFF;
    for (const PsxButtonMap &row : map) {
        bool pressed = false;
        for (const ControllerSource &s : row.sources) {
            // In the analogue reading, axes 0 to 3 travel as stick bytes and would otherwise be
            // reported twice. Axes 4 and 5, the triggers, still press their buttons.
            if (analog && s.kind != SOURCE_BUTTON && s.index <= 3) continue;
            // A button taken by a host shortcut is skipped, but another source on the row can
            // still press it. The index < 32 test keeps the shift within the width of claimed.
            if (s.kind == SOURCE_BUTTON && s.index < 32 && (claimed >> s.index) & 1u) continue;
            if (source_active(pad, s, dz)) {
                pressed = true;
                break;
            }
        }
        if (!pressed) continue;
        word &= static_cast<u16>(~row.mask);
        // Only the digital reading adds the row's direction bits, which lets a stick row act as a
        // direction button there.
        if (!analog) word &= static_cast<u16>(~row.digital_direction);
    }
    return word;
}

// Fills one query for the mod's policy and returns its answer. Activity is looked for on the
// slot's own pad first, then on other permitted gamepads, and for directions on the keyboard last.
int controller_policy_resolve_mode(int slot, int player_number, int mode, const PadSources &sources,
                                   const PlayerInput &player, u16 buttons, const u8 sticks[4]) {
    const ModControllerPolicy &pol = g_mod_controller_policy[slot];
    if (!pol.policy) return mode;
    // The query knows only modes 1 and 2, so every mode other than 2 is presented as 1.
    const u32 m = mode == 2 ? 2 : 1;
    PSXModControllerPolicyQuery q{48, static_cast<u32>(player_number), static_cast<u32>(slot), m, m, 0, 0, buttons,
                                  sticks[0], sticks[1], sticks[2], sticks[3]};
    const bool own = sources.device && player.kind == 2 && player.gamepad;
    if (own && stick_beyond(player.gamepad, player_effective_deadzone(player))) q.left_stick_active = 1;
    else if (sources.any_gamepad)
        for_each_connected_gamepad([&](SDL_GameController *pad) {
            if (stick_beyond(pad, controller_deadzone)) q.left_stick_active = 1;
        });
    // Bits 4 to 7 are the directions, clear when held: 0xFFEF & 0xF0 is 0xE0, which differs from
    // 0xF0 and so counts as active.
    if (own && (controller_pad_buttons(controller_map_for(player), player.gamepad, true, player.deadzone, 0) & 0xF0) != 0xF0)
        q.direction_active = 1;
    if (!q.direction_active && sources.any_gamepad)
        for_each_connected_gamepad([&](SDL_GameController *pad) {
            if ((own_map_word(pad, true) & 0xF0) != 0xF0) q.direction_active = 1;
        });
    if (!q.direction_active && sources.keyboard)
        q.direction_active = static_cast<u32>(psx_keybinds_dpad_active(host_keyboard_state(), static_cast<unsigned>(player_number)));
    const u32 r = pol.policy(&q);
    // Any other answer is logged and the caller's mode is returned as it came in, not the value
    // normalised for the query.
    if (r == 1 || r == 2) return static_cast<int>(r);
    std::fprintf(stderr, "quillmere: mod controller policy returned invalid mode %u (player %u)\n", r,
                 static_cast<unsigned>(player_number));
    return mode;
}

extern "C" {

const u8 *host_keyboard_state(void) { return s_keyboard_override ? s_keyboard_override : SDL_GetKeyboardState(nullptr); }
void host_set_keyboard_state(const u8 *state) { s_keyboard_override = state; }

// For each slot in turn, a pad that no longer fits is closed, an empty gamepad slot is filled, and
// only then is the result pushed, so the port sees the wheel flag of the new device.
int refresh_player_devices(void) {
    psx_local_mouse_reset();
    const bool netplay = psx_netplay_active() != 0;
    for (int slot = 0; slot < 2; ++slot) {
        PlayerInput &p = g_players[slot];
        if (p.gamepad) {
            char guid[40];
            player_guid_text(p.gamepad, guid);
            // An open pad is kept if it is attached, the slot still wants a gamepad and the GUIDs
            // agree; an empty GUID on either side counts as agreement.
            const bool stays = SDL_GameControllerGetAttached(p.gamepad) && p.kind == 2 &&
                               (!guid[0] || !p.guid[0] || !std::strcmp(guid, p.guid));
            if (!stays) player_close_device(p);
        }
        if (p.kind == 2 && !p.gamepad) assign_device(slot);
        // During netplay the devices are still reopened, but the port's connection and type
        // settings are left alone.
        if (!netplay) push_to_sio(slot);
    }
    return 1;
}

// Clearing the handle makes a second call harmless. Unlike player_close_device, this leaves the
// wheel flag as it was.
void close_controller(void) {
    for (PlayerInput &p : g_players) {
        if (p.gamepad) {
            if (p.rumble_low || p.rumble_high) SDL_GameControllerRumble(p.gamepad, 0, 0, 0);
            SDL_GameControllerClose(p.gamepad);
            p.gamepad = nullptr;
            p.instance = -1;
        }
        p.rumble_low = p.rumble_high = 0;
        p.rumble_state[0] = p.rumble_state[1] = 0;
    }
}

// Matches a token anywhere in the lower-cased name, so "Racing WHEEL" is a wheel through "wheel".
// A null or empty name is not.
int psx_controller_name_is_wheel(const char *name) {
    if (!name || !*name) return 0;
    std::string low = name;
    for (char &c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const char *const k_tokens[] = {"wheel", "g29", "g920", "g923", "g27", "g25", "driving force", "t150",
                                           "t300", "t500", "t248", "tx racing", "thrustmaster", "fanatec", "moza"};
    for (const char *t : k_tokens)
        if (low.find(t) != std::string::npos) return 1;
    return 0;
}

// Scales the stick as a vector, so its direction is kept while its length is remapped from dead
// zone..32767 to anti_deadzone..32767. With x = 20000, y = 0, a dead zone of 8000 and no anti-dead
// zone, the length becomes 15876 and the bytes are 190 and 128.
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8 *out_x, u8 *out_y) {
    *out_x = *out_y = 0x80;
    const double anti = std::clamp(anti_deadzone, 0, 32767);
    const double dz = std::max(deadzone, 0);
    // A dead zone covering the full range would make the divisor below zero or negative.
    if (dz >= 32767) return;
    const double fx = static_cast<s16>(x), fy = static_cast<s16>(y);
    const double sq = fx * fx + fy * fy;
    const double m = std::sqrt(sq);
    // A stick on the edge of the dead zone stays centred. This also stops a resting stick from
    // dividing by m = 0.
    if (dz >= m || sq == 0) return;
    const double t = std::clamp((std::min(32767.0, m) - dz) / (32767.0 - dz), 0.0, 1.0);
    const double s = ((32767.0 - anti) * t + anti) / m;
    auto to_byte = [](double v) {
        long r = std::lround(v);
        if (r < -32767) r = -32768;
        if (r > 32767) r = 32767;
        // The shift rounds down, so -32767 gives 0, -1 gives 127, 0 gives 128 and 32767 gives 255.
        return static_cast<u8>((r >> 8) + 128);
    };
    *out_x = to_byte(fx * s);
    *out_y = to_byte(fy * s);
}

bool dev_any_input_enabled(void) {
    if (s_dev_input < 0) {
        // After trimming and lower-casing, "1", "on", "yes" and "true" switch the source on; other
        // values, or none, leave it off.
        std::string v = platform_env_get("PSX_DEV_INPUT") ? platform_env_get("PSX_DEV_INPUT") : "";
        v = trim_copy(v);
        for (char &c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        s_dev_input = v == "1" || v == "on" || v == "yes" || v == "true";
    }
    return s_dev_input != 0;
}

void dev_any_controller_sticks(u8 out[4]) {
    for_each_connected_gamepad([&](SDL_GameController *pad) {
        for (int stick = 0; stick < 2; ++stick) {
            u8 x = 0x80, y = 0x80;
            psx_stick_to_dualshock(SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(2 * stick)),
                                   SDL_GameControllerGetAxis(pad, static_cast<SDL_GameControllerAxis>(2 * stick + 1)),
                                   controller_deadzone, controller_anti_deadzone, &x, &y);
            // Only a deflected stick overwrites out, and as a pair. A resting pad therefore keeps
            // the keyboard's or an earlier pad's value, and the last deflected pad in SDL's order
            // wins.
            if (x != 0x80 || y != 0x80) {
                out[2 * stick] = x;
                out[2 * stick + 1] = y;
            }
        }
    });
}

int capture_pad_slot_view(int slot, PsxNetPad *out, bool guard, bool raw) { return capture(slot, out, guard, raw, false); }
// Exclusive means the slot's own device alone: no keyboard merge, no developer source, and neither
// guard nor raw.
int capture_pad_slot_exclusive(int slot, PsxNetPad *out, int) { return capture(slot, out, false, false, true); }

int player_host_start_down(int slot) {
    if (slot < 0 || slot > 1) return 0;
    const PlayerInput &p = g_players[slot];
    // The Start bit is clear while held, hence the comparison with 0.
    if (p.kind == 1) return (psx_keybinds_pad_word(host_keyboard_state(), slot + 1) & 0x0008) == 0;
    if (p.kind == 2 && p.gamepad) return SDL_GameControllerGetButton(p.gamepad, SDL_CONTROLLER_BUTTON_START) ? 1 : 0;
    return 0;
}

// The log sets the device's Start beside the Start bit of the captured word, and the capture's
// result is returned unchanged.
int capture_local_human_pad(int slot, PsxNetPad *out) {
    const int ok = capture_pad_slot_exclusive(slot, out, 0);
    if (psx_start_bisect_enabled()) {
        const int captured = out && (out->buttons & 0x0008) == 0 ? 1 : 0;
        psx_start_bisect_log("cap", psx_netplay_sim_tick(), player_host_start_down(slot), captured, -1, -1, 0,
                             psx_netplay_rb_tip_holding(), psx_netplay_is_resimulating());
    }
    return ok;
}

// A non-null out is centred before the refusals, so a caller that ignores a 0 result still reads
// resting sticks. The range test on player comes before g_players is indexed.
int psx_mod_read_local_pad_sticks(unsigned player, u8 out[4]) {
    if (!out) return 0;
    std::fill(out, out + 4, 0x80);
    if (psx_netplay_active() || psx_netplay_is_resimulating() || player >= 2) return 0;
    const PlayerInput &p = g_players[player];
    if (p.kind == 1 || (p.kind == 2 && p.gamepad)) {
        pad_sticks_for(p, static_cast<int>(player) + 1, out);
        return 1;
    }
    // The developer source serves player 0 only when the slot has no readable device of its own;
    // deflected gamepad sticks replace the keyboard's.
    if (player == 0 && dev_any_input_enabled()) {
        psx_keybinds_sticks(host_keyboard_state(), 1, out);
        dev_any_controller_sticks(out);
        return 1;
    }
    return 0;
}

}  // extern "C"
