/*
 * Drives SDL virtual gamepads for tests: s_pads holds the open handles in attach order, and a
 * pad's position there is the number the other calls take.
 */
#include "host_pads.h"

#include <gtest/gtest.h>

#include <vector>

#include "host/input_config.h"
#include "host/player_devices.h"
#include "virtual_pad.h"

namespace hostpads {
namespace {
std::vector<SDL_Joystick *> s_pads;
}

SDL_JoystickID attach(const char *name) {
    SDL_Joystick *js = qmtest::attach_virtual_gamepad(name);
    EXPECT_NE(js, nullptr) << SDL_GetError();
    s_pads.push_back(js);
    return SDL_JoystickInstanceID(js);
}

SDL_Joystick *joystick(size_t pad) { return s_pads[pad]; }
size_t count() { return s_pads.size(); }

void set_button(size_t pad, int button, bool down) {
    SDL_JoystickSetVirtualButton(s_pads[pad], button, down ? 1 : 0);
    // SDL applies a virtual pad's new values only at an update, so without this a read would still
    // give the old state.
    SDL_GameControllerUpdate();
}

void set_axis(size_t pad, int axis, int value) {
    SDL_JoystickSetVirtualAxis(s_pads[pad], axis, static_cast<Sint16>(value));
    SDL_GameControllerUpdate();
}

void detach(size_t pad) {
    SDL_JoystickClose(s_pads[pad]);
    // SDL takes a device index here, so s_pads must list the joysticks in SDL's own order.
    SDL_JoystickDetachVirtual(static_cast<int>(pad));
    s_pads.erase(s_pads.begin() + static_cast<long>(pad));
    SDL_GameControllerUpdate();
}

// Pads go from the last down, so no remaining position shifts: with three, 2, 1, 0.
void release() {
    close_controller();
    for (PlayerInput &p : g_players) {
        p.kind = 0;
        p.guid[0] = '\0';
        p.mode = 1;
        p.deadzone = 3277;
        p.remembered_instance = -1;
    }
    g_p1_claimed_buttons = 0;
    while (!s_pads.empty()) detach(s_pads.size() - 1);
}
}  // namespace hostpads
