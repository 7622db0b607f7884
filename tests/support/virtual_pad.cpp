/*
 * Describes a virtual game controller with SDL's full range of buttons and axes, attaches it and
 * opens it.
 */
#include "virtual_pad.h"

namespace qmtest {

SDL_Joystick *attach_virtual_gamepad(const char *name) {
    SDL_VirtualJoystickDesc d{};
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    // Bits 0 to n - 1 set: six axes give (1 << 6) - 1 = 0x3F.
    d.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    d.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    d.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    return index >= 0 ? SDL_JoystickOpen(index) : nullptr;
}

}  // namespace qmtest
