// Virtual gamepads for the host tests (every button and axis; the name makes the GUID) and the
// player slots' reset after a test.
#pragma once
#include <SDL2/SDL.h>

#include <cstddef>

namespace hostpads {
// Attaches and opens one; returns its joystick instance.
SDL_JoystickID attach(const char *name);
SDL_Joystick *joystick(size_t pad);
size_t count();
void set_button(size_t pad, int button, bool down);
void set_axis(size_t pad, int axis, int value);
// Pulls one pad out (the slots keep their handles).
void detach(size_t pad);
// Closes the slots' gamepads, resets both slots and detaches every pad.
void release();
}  // namespace hostpads
