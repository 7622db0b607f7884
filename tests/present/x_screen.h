// A shown SDL window's pixel as the X screen holds it (what the last swap showed): RGB, or
// 0xDEAD when the window is not an X11 one.
#pragma once
#include <SDL2/SDL.h>

#include "util/types.h"

u32 x_screen_rgb(SDL_Window *window, int x, int y);
