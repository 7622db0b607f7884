// Front-end video switches that the host's hotkeys and the debug server change.
#pragma once

extern "C" {
extern bool g_video_scanlines;
extern float g_video_scanline_strength;
// Scanlines on or off; the strength is kept only when it lies in 0..1.
void psx_video_set_scanlines(int on, float strength);
int psx_video_get_scanlines(float *strength);
}
