// Player devices: the SDL gamepads of the two player slots (hot-plug, same-GUID pads in order,
// steering wheels presented as a JogCon), stick conversion with dead and anti-dead zones, the
// pad word read through a player's button map, the digital or analogue presentation with an
// optional mod policy, and the capture of one slot's complete pad.
#pragma once
#include "util/types.h"
#include "host/input_config.h"
#include "savestate/netplay/net_pad.h"

extern "C" {

// The record handed to a mod's presentation policy, twelve little-endian u32: size (48),
// player number (1-based), player index, mode twice, left-stick-active, direction-active,
// pad word, lx, ly, rx, ry.
struct PSXModControllerPolicyQuery {
    u32 struct_size, player, index, mode, current_mode, left_stick_active, direction_active, buttons, lx, ly, rx, ry;
};
typedef u32 (*PSXModControllerPolicyFn)(const PSXModControllerPolicyQuery *query);
struct ModControllerPolicy {
    PSXModControllerPolicyFn policy;  // null: none
    u32 initial_mode;                 // 1 or 2
    int config_capable;
};
extern ModControllerPolicy g_mod_controller_policy[2];
// Player 1's gamepad buttons (bit n = SDL button n) taken by host shortcuts this frame.
extern u32 g_p1_claimed_buttons;

// Which inputs a mode decision may consult.
struct PadSources {
    bool device, keyboard, any_gamepad;
};

// (Re)opens both slots' gamepads and pushes each slot's connection, configuration capability
// and type to the serial port. Returns 1.
int refresh_player_devices(void);
// Closes both slots' gamepads (rumble stopped first).
void close_controller(void);
int psx_controller_name_is_wheel(const char *name);
void psx_stick_to_dualshock(int x, int y, int deadzone, int anti_deadzone, u8 *out_x, u8 *out_y);
// PSX_DEV_INPUT: every connected gamepad also drives slot 0 (read once).
bool dev_any_input_enabled(void);
void dev_any_controller_sticks(u8 out[4]);
// The slot's pad; 0 when out is null or the slot has no device (and no developer source).
int capture_pad_slot_view(int slot, PsxNetPad *out, bool guard, bool raw);
int capture_pad_slot_exclusive(int slot, PsxNetPad *out, int unused);
// The local player's pad a netplay session stages for its slot: the exclusive capture, noted to
// the start-bisect diagnostics ("cap") while they are on.
int capture_local_human_pad(int slot, PsxNetPad *out);
// Whether the slot's own device holds Start: the keyboard's Start binding or the gamepad's
// START button.
int player_host_start_down(int slot);
int psx_mod_read_local_pad_sticks(unsigned player, u8 out[4]);

// The keyboard state the players read: SDL's, or a test's 512-entry array (null restores).
const u8 *host_keyboard_state(void);
}

void pad_sticks_for(const PlayerInput &player, int player_number, u8 out[4]);
u16 controller_pad_buttons(const ControllerMap &map, SDL_GameController *pad, bool analog, int deadzone, u32 claimed);
int controller_policy_resolve_mode(int slot, int player_number, int mode, const PadSources &sources,
                                   const PlayerInput &player, u16 buttons, const u8 sticks[4]);
// Stops rumble and closes the slot's gamepad; clears the wheel flag and rumble bytes.
void player_close_device(PlayerInput &player);
// The player's dead zone, or the global one when its own is not positive.
int player_effective_deadzone(const PlayerInput &player);
// SDL's GUID text of a device.
void player_guid_text(SDL_GameController *pad, char out[40]);
