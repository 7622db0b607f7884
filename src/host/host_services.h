// Host-shell services the host frame calls whose own parts are not built yet: the event pump,
// pad sampling, frame diagnostics, the overlay capture tick, mod frame hooks and dynamic-resolution
// sampling. Each stands in with the least its caller needs.
#pragma once
#include "core/util/types.h"

struct SDL_Renderer;

extern "C" {

// Window and keyboard events. A window close ends the run (shutdown_runtime, status 0); true
// otherwise.
bool drain_host_events(void);
// Samples the players' devices into the serial port: releases every button until input exists.
void sample_pad_into_sio(void);
void env_pad_hold_apply(void);
// Per-frame diagnostics, autocapture and code provider, mod hooks, dynamic resolution.
void host_frame_diagnostics(void);
void host_overlay_frame_tick(void);
void host_mod_frame_hooks(void);
void host_dynres_sample(void);
// Shortcut edges and the pause loops of the save-state menu and rewind browser.
void host_shortcuts_and_menus(void);
// Fast forward asked for (Turbo hotkey, the latched toggle or its gamepad shortcut).
int host_fast_forward_requested(void);
// Player 1's gamepad buttons 0..25 as a mask; 0 without a gamepad.
u32 host_p1_gamepad_buttons(void);
// Creates the SDL renderer and texture of the software present when they are missing; 1 when
// both exist afterwards.
int ensure_sw_sdl_present(void);

}  // extern "C"
