// Presentation settings: display aspect, scanlines, gamma, FMV filter and chroma smoothing,
// the 24-bit note and the bezel. Every setter takes the GL context from the render thread
// first (when one runs) under its label.
#include <cmath>

#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "present/present_state.h"
#include "gl/rthread/gl_rth.h"
#include "present/render_thread.h"

extern "C" {

// Holds the presentation settings as plain globals, which present_state.h shares with the present
// paths. Setters normalise their input before storing it, so readers find flags as 0 or 1 and
// numbers already in range. Most changes are just stored, but a new gamma also invalidates what
// was presented before, and a bezel becomes a GL texture at once.
s32 s_aspect_num = 4, s_aspect_den = 3;
s32 s_scanline_on = 0;
float s_scanline_strength = 0.5f;
float s_present_gamma = 1.0f;
s32 s_fmv_filter_cfg = 0;
s32 s_fmv_chroma = 0;
u64 s_fmv_chroma_frames = 0;
s32 s_present_d24 = 0;
GLuint s_bezel_tex = 0;

int gl_renderer_set_display_aspect(int num, int den) {
    gl_rth_acquire("set_display_aspect");
    // Both terms must be positive, or the pair falls back together: 16 and 0 give 4:3, never a
    // mix.
    if (num > 0 && den > 0) {
        s_aspect_num = num;
        s_aspect_den = den;
    } else {
        s_aspect_num = 4;
        s_aspect_den = 3;
    }
    return s_aspect_num;
}

int gl_renderer_set_scanlines(int on, float strength) {
    gl_rth_acquire("set_scanlines");
    s_scanline_on = on != 0;
    // NaN becomes 0; other values are clamped to 0..1, so 1.7 is stored as 1.
    s_scanline_strength = std::isnan(strength) ? 0.0f : std::fmin(std::fmax(strength, 0.0f), 1.0f);
    return on != 0;
}

int gl_renderer_get_scanlines(float *strength) {
    if (strength) *strength = s_scanline_strength;
    return s_scanline_on;
}

void gl_renderer_set_post_gamma(float gamma) {
    gl_rth_acquire("set_post_gamma");
    float g = std::isfinite(gamma) ? std::fmin(std::fmax(gamma, 0.5f), 3.0f) : 1.0f;
    // Values within 0.005 of neutral snap to exactly 1, so 1.004 while already at 1 returns below
    // without forcing a redraw.
    if (std::fabs(g - 1.0f) <= 0.005f) g = 1.0f;
    if (g == s_present_gamma) return;
    s_present_gamma = g;
    // Pictures made with the old gamma are now stale: mark every tile, reset the last path, force
    // two presents and drop the held frame.
    present_mark_all_dirty();
    s_last_present_path = -1;
    s_force_present_remaining = 2;
    hold_forget();
}

float gl_renderer_get_post_gamma(void) { return s_present_gamma; }

void gl_renderer_set_fmv_filter(unsigned mode) {
    gl_rth_acquire("set_fmv_filter");
    // A mode above 3 leaves the current filter unchanged.
    if (mode <= 3) s_fmv_filter_cfg = static_cast<s32>(mode);
}

int gl_renderer_note_present_depth24(int flag) {
    gl_rth_acquire("present_d24");
    s_present_d24 = flag != 0;
    return flag != 0;
}

int gl_renderer_set_fmv_chroma_smoothing(int on) {
    gl_rth_acquire("fmv_chroma");
    s_fmv_chroma = on != 0;
    return on != 0;
}

int gl_renderer_fmv_chroma_smoothing(void) { return s_fmv_chroma; }

u64 gl_renderer_fmv_chroma_frames(void) {
    gl_rth_acquire("fmv_chroma_stats");
    return s_fmv_chroma_frames;
}

int gl_renderer_set_bezel(const u8 *rgba, int width, int height) {
    gl_rth_acquire("set_bezel");
    // The old bezel goes first, so a failed call leaves none. Null pixels or an empty size just
    // clear it and count as success.
    if (s_bezel_tex && s_ctx) glDeleteTextures(1, &s_bezel_tex);
    s_bezel_tex = 0;
    if (!rgba || width < 1 || height < 1) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    glGenTextures(1, &s_bezel_tex);
    if (!s_bezel_tex) return 0;
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Only level 0 is uploaded, and GL's default minifying filter needs mipmaps, so without this
    // the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // Unpack alignment is context state, so GL's default of 4 is restored for later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

int gl_renderer_has_bezel(void) { return s_bezel_tex != 0; }
}
