// The debug server's window resize, on the SDL window the front end opened.
#include "host/debug_window.h"

#include <SDL2/SDL.h>

#include "host/host_frontend.h"

extern "C" int psx_debug_window_size(int w, int h) {
    if (!sdl_window || w < 64 || h < 64 || w > 16384 || h > 16384) return 0;
    SDL_SetWindowSize(sdl_window, w, h);
    return 1;
}
