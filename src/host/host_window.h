// The game window as a host object: its first size for an output aspect, the switch between
// windowed, borderless and exclusive full screen, the panel's refresh rate and whether frames
// pace to it, the OpenGL context attributes, the SDL 2D renderer and the display's pixel height.
#pragma once
#include "util/types.h"

struct SDL_Window;
struct SDL_Renderer;

extern "C" {

// Window mode record: 0 windowed, 1 borderless, 2 exclusive; the windowed geometry is saved
// whenever the window leaves mode 0: the place of the window's contents and their size, and the
// left and top edges of the frame the window manager drew around them then.
struct PsxWindowFullscreen {
    int mode;
    int x, y;
    int w, h;
    bool maximised;
    bool bordered;
    bool resizable;
    bool cursor_visible;
    int frame_left, frame_top;
};
extern PsxWindowFullscreen s_window_fullscreen;

extern double g_host_refresh_max_hz;
extern int g_host_refresh_display_idx;
extern u64 g_host_refresh_last_probe_ms;
extern int g_fullscreen;  // configured mode 0..2

// The start-up values of the record: windowed, bordered, resizable, cursor visible, no frame.
void psx_window_fullscreen_reset(PsxWindowFullscreen *state);
void clamp_window_aspect(int *w, int *h, int num, int den);
// The size rule of clamp_window_aspect for a primary display's usable area (0 when unknown).
void window_size_for_usable(int *w, int *h, int num, int den, int usable_w, int usable_h);
int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode);
void refresh_host_display_cadence(int force_apply, int force_probe);
void configure_core_gl_context_attributes(void);
SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int request, int flags);
int psx_sdl_display_pixel_height(SDL_Window *window);

}  // extern "C"
