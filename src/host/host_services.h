// Host-shell services the host frame calls (the overlay capture tick and code provider poll,
// mod frame hooks and dynamic-resolution sampling), and the frame's input steps
// (host_frame_input.cpp) and software present set-up (host_sw_present.cpp) beside them.
#pragma once
#include "util/types.h"

struct SDL_Renderer;

extern "C" {

// Autocapture and code provider, mod hooks, dynamic resolution.
void host_overlay_frame_tick(void);
void host_mod_frame_hooks(void);
void host_dynres_sample(void);
// The frame's input steps: shortcut edges and the pause loops of the save-state menu and
// rewind browser; whether fast forward is asked for (Turbo hotkey, the latched toggle or its
// gamepad shortcut); player 1's gamepad buttons 0..25 as a mask (0 without a gamepad).
void host_shortcuts_and_menus(void);
// The pause loops of the save-state menu and the rewind browser, each while its overlay is open.
void host_pause_loops(void);
int host_fast_forward_requested(void);
u32 host_p1_gamepad_buttons(void);
// Makes the software present path ready: the SDL renderer, the streaming texture and the staging
// buffer when one is missing (host_sw_present.cpp). 0 when ready, -1 without a window or on a
// failure (a line says which).
int ensure_sw_sdl_present(void);

}  // extern "C"
