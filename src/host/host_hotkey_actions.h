// The hotkey actions the event pump and the host frame share: the gamepad shortcuts, the
// latched fast forward and the FPS readout in the window title.
#pragma once
#include "util/types.h"

extern "C" {
// Latched fast forward on (1) or off (0).
extern int g_manual_turbo_latched;

// Whether gamepad shortcut index (0 rewind, 1 save-state menu, 2 fast forward, 3 fast-forward
// toggle) with code is down on player 1's gamepad now.
int hotkey_shortcut_down(int index, int code);
void fast_forward_toggle_flip(void);
void fps_telemetry_toggle(void);
// The game-rate telemetry step of a host frame: once a second, while on, the game's frame
// rate in the window title and status line (not headless) and on stderr.
void fps_telemetry_frame(void);
// Forgets the readout's base time and frame, so the next step measures from there (a loaded
// save state jumps the frame count).
void fps_telemetry_rebase(void);
// present_session_reset's part: the readout starts measuring again and forgets its base title.
void fps_telemetry_session_reset(void);
}
