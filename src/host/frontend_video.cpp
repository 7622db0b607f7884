// The scanline switch. The OpenGL presenter that draws the scanlines reads these values; the
// software present path has none.
#include "host/frontend_video.h"

#include "present/presentation.h"

bool g_video_scanlines = false;
float g_video_scanline_strength = 0.0f;

extern "C" {
void psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
    gl_renderer_set_scanlines(on, g_video_scanline_strength);
}
int psx_video_get_scanlines(float *strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines ? 1 : 0;
}
}
