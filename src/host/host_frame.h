// The host frame: once per guest vblank, inside the GPU's vblank handling on the emulation
// thread, it follows the guest's video standard, takes input, hands off audio, handles fast
// forward, paces and presents the displayed picture.
#pragma once
#include "util/types.h"
#include "present/presentation_fast_forward.h"

extern "C" {

struct HostFrameOutcome {
    u32 netplay_admit;
    u32 present_skipped;
    s32 admit_slot;
};

extern u32 g_p1_claimed_buttons;
extern u32 g_p1_claim_latched;
extern bool s_disabled_frame_presented;
extern bool s_force_present_after_load;
extern int g_ws_adaptive_view, g_ws_adaptive_max_num, g_ws_adaptive_max_den;
extern u32 g_direct_shortcut_allowed;
extern int g_rewind_enabled;
// Rewind depth and interval from settings.toml (the rewind engine is empty in this build).
extern int g_rewind_depth, g_rewind_interval;
extern int g_hotkey_pad_rewind, g_hotkey_pad_save_state_menu, g_hotkey_pad_fast_forward,
    g_hotkey_pad_fast_forward_toggle;
// Presents that reached the screen (pictures and blank frames).
extern u64 g_host_present_count;
// With OpenGL, present the CPU-staged picture instead of the renderer's VRAM surfaces
// (PSX_GL_FORCE_CPU_PRESENT).
extern int g_gl_fbo_present;
// Samples the pads once more just before the present, after the pacing wait (game.toml,
// settings.toml, PSX_LOW_LATENCY_INPUT).
extern int g_low_latency_input;

void sdl_vblank_present(void);
void sdl_vblank_present_body(HostFrameOutcome *outcome);

// Gamepad shortcut claims of one frame on player 1's pressed buttons.
void host_frame_claim_buttons(u32 pressed);
// The fast-forward multiplier of PSX_FAST_FORWARD_SPEED's text: 2..16, 0 for maximum speed.
int host_fast_forward_multiplier(const char *text);
// Tells every presenter (OpenGL and Vulkan) the display aspect num:den.
void host_tell_display_aspect(int num, int den);
// The adaptive view's aspect for a window of w × h points.
void host_adaptive_view_aspect(int w, int h, int max_num, int max_den, int *num, int *den);
// The display rate frame generation plans for: the panel's rate, or its maximum under variable
// refresh (vsync mode 2) when that is known.
double host_frame_gen_display_hz(void);
// The host frame's part of present_session_reset.
void host_frame_session_reset(void);

// A console signal's request to end the run, which the next host frame takes as a window close:
// requested answers 1 once a signal asked; claim_exit answers 1 for the first caller only, the
// one that ends the process (the frame, or the signal thread when no frame came in time). The
// console-signal handlers arm it as the program loads (diag/host_quit_hooks.cpp); unarmed, no
// quit is ever requested.
struct HostQuitHooks {
    int (*requested)(void);
    int (*claim_exit)(void);
};
void host_frame_set_quit_hooks(const HostQuitHooks *hooks);
// Takes a console signal's request where the run waits outside the host frame (the pause loops
// of the menus) as the frame does: the ordered shutdown, the host's end, then the exit. Returns
// only when no quit was requested.
void host_frame_end_if_quit_requested(void);

}  // extern "C"
