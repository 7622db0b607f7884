// The scanline switch. The OpenGL presenter that draws the scanlines reads these values; the
// software present path has none.
#include "launcher/frontend_video.h"

#include "present/presentation.h"

namespace {
unsigned s_aspect_num = 4, s_aspect_den = 3;
int s_aspect_adaptive = 0;
}  // namespace

bool g_video_scanlines = false;
float g_video_scanline_strength = 0.0f;

extern "C" {
void psx_video_set_scanlines(int on, float strength) {
    g_video_scanlines = on != 0;
    if (strength >= 0.0f && strength <= 1.0f) g_video_scanline_strength = strength;
}
int psx_video_get_scanlines(float *strength) {
    if (strength) *strength = g_video_scanline_strength;
    return g_video_scanlines ? 1 : 0;
}

int psx_debug_display_aspect(unsigned num, unsigned den, int adaptive) {
    const bool fit = adaptive && num == 0 && den == 0;
    // 5:4 is the narrowest aspect taken (monitors of that shape are letterboxed to it).
    const bool fixed = num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 4 >= den * 5;
    if (!fit && !fixed) return 0;
    s_aspect_num = num;
    s_aspect_den = den;
    s_aspect_adaptive = adaptive ? 1 : 0;
    if (fixed) gl_renderer_set_display_aspect(static_cast<int>(num), static_cast<int>(den));
    return 1;
}
void psx_video_get_display_aspect(unsigned *num, unsigned *den, int *adaptive) {
    if (num) *num = s_aspect_num;
    if (den) *den = s_aspect_den;
    if (adaptive) *adaptive = s_aspect_adaptive;
}
void debug_get_fmv_config(PsxFmvConfig *out) {
    if (!out) return;
    *out = PsxFmvConfig{nullptr, 0, 4, 0, 0};
}
}
