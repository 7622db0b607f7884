// The debug server's window resize.
#pragma once

extern "C" {
// Resizes the game window to w x h when a window exists and both lie in 64..16,384; 1 when done.
int psx_debug_window_size(int w, int h);
}
