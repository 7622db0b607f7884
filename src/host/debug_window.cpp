// The game window's size and logical presentation on the SDL window the front end opened.
#include "host/debug_window.h"

#include <SDL2/SDL.h>

#include "host/host_frontend.h"

extern "C" {
int psx_debug_window_size(int w, int h) {
    // A size outside the limits is refused, not clamped: 63 x 600 returns 0 and leaves the window
    // as it was.
    if (!sdl_window || w < 64 || h < 64 || w > 16384 || h > 16384) return 0;
    SDL_SetWindowSize(sdl_window, w, h);
    return 1;
}

int host_window_set_logical_size(int w, int h) {
    if (!sdl_renderer) return 0;
    SDL_RenderSetLogicalSize(sdl_renderer, w, h);
    // With integer scaling on, SDL would enlarge the logical picture by whole factors only and
    // leave wider bars around it.
    SDL_RenderSetIntegerScale(sdl_renderer, SDL_FALSE);
    return 1;
}

void host_window_sizes(int *win_w, int *win_h, int *pixel_w, int *pixel_h) {
    int ww = 0, wh = 0, pw = 0, ph = 0;
    if (sdl_window) {
        SDL_GetWindowSize(sdl_window, &ww, &wh);
        // On a high-density display the pixel size is larger than the window size, so each needs
        // its own query.
        SDL_GetWindowSizeInPixels(sdl_window, &pw, &ph);
    }
    if (win_w) *win_w = ww;
    if (win_h) *win_h = wh;
    if (pixel_w) *pixel_w = pw;
    if (pixel_h) *pixel_h = ph;
}
}
