// The _NET_WM_ICON property of an SDL window on the X11 driver: width, height, then one
// 0xAARRGGBB value per pixel, rows top down. Empty without the property or off X11.
#pragma once
#include <vector>

struct SDL_Window;

std::vector<unsigned long> x11_window_icon(SDL_Window *window);
