// Rumble: the host frame's step that carries the guest's pad motors, and a mod's rumble
// requests, to the players' SDL gamepads.
#pragma once
#include "util/types.h"

struct _SDL_GameController;

extern "C" {

// The call that reaches the gamepad (SDL_GameControllerRumble's shape); tests may replace it.
typedef int (*HostRumbleSendFn)(_SDL_GameController *pad, unsigned short low, unsigned short high, unsigned ms);
extern HostRumbleSendFn g_host_rumble_send;

// One frame's rumble for both player slots.
void host_rumble_frame(void);
}
