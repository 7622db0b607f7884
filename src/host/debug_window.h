// The game window's size and logical presentation, for the front end's debug and diagnostics
// entries (SDL stays in the host).
#pragma once

extern "C" {
// Resizes the game window to w x h when a window exists and both lie in 64..16,384; 1 when done.
int psx_debug_window_size(int w, int h);
// Sets the SDL renderer's logical size (no integer scaling); 0 when no renderer exists.
int host_window_set_logical_size(int w, int h);
// The window's size in points and in pixels; zeros without a window. Null pointers are skipped.
void host_window_sizes(int *win_w, int *win_h, int *pixel_w, int *pixel_h);
}
