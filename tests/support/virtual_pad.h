// SDL virtual gamepads for input tests and benchmarks: every gamepad button and axis, the
// given name (which also makes the GUID: two pads of one name share it).
#pragma once
#include <SDL2/SDL.h>

namespace qmtest {
// Attaches and opens one; null (with SDL's error set) when SDL refuses.
SDL_Joystick *attach_virtual_gamepad(const char *name);
}  // namespace qmtest
