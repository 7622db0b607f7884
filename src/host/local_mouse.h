// The local mouse policy: mouse look folded into player 1's right stick and mouse capture.
// Not part of this build: it consumes no event, is never installed and leaves the stick alone.
#pragma once
#include "core/util/types.h"

union SDL_Event;
struct SDL_Window;

extern "C" {
// 1 when the policy consumed the event.
int psx_local_mouse_event(const SDL_Event *event);
void psx_local_mouse_reset(void);
void psx_local_mouse_begin(SDL_Window *window, int live);
int psx_local_mouse_installed(void);
// Writes mouse look into the right stick bytes of slot 0's pad.
void psx_local_mouse_pad(bool valid, bool analog, u16 buttons, u8 *rx, u8 *ry);
}
