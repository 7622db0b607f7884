// Renderer-wide texture settings: level of detail and anisotropy, accurate blending,
// dithering and texture-window batching. Setters store their value without a context; with
// one they flush both batches first and set the programs' uniforms.
#include <algorithm>

#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"

namespace {

// These values outlive a context: the setters store them while s_ctx is null, and
// gl_textured_apply_settings later hands the anisotropy, blending and dithering values to the
// programs. The level of detail and window batching flags have no uniform here; they leave through
// their getters.
s32 s_lod_on = 0;
s32 s_aniso = 1;
s32 s_accurate = 1;
s32 s_dither_mode = 1;
s32 s_texwin_batching = 0;

// Geometry already gathered belongs to the old setting, so it is drawn before the value changes.
// The batches go first because ending a batch can add commands to the hiw queue.
void flush_for_setting() {
    coherence_flush_batches(GL_SITE_TEX_SETTING);
    hiw_flush_queue();
}

// Sets an integer uniform in a program, keeping the program in use.
void set_uniform(GLuint program, const char *name, int value) {
    if (!program) return;
    const GLint at = p_glGetUniformLocation(program, name);
    // A location of -1 means the program has no such active uniform, which lets one list of
    // programs share these names.
    if (at < 0) return;
    GLint previous = 0;
    // glUniform1i writes to the program in use, so the caller's program is saved and put back.
    glGetIntegerv(GL_CURRENT_PROGRAM, &previous);
    p_glUseProgram(program);
    p_glUniform1i(at, value);
    p_glUseProgram(static_cast<GLuint>(previous));
}

}  // namespace

extern "C" {

void gl_textured_apply_settings(void) {
    set_uniform(s_tex_prog, "u_aniso", s_aniso);
    for (GLuint program : {s_tex_prog, s_tex_plain_prog, s_tex_nearest_prog, s_tex_simple_prog, s_geo_prog}) {
        set_uniform(program, "u_accurate", s_accurate);
        set_uniform(program, "u_dither", s_dither_mode);
    }
}

void gl_renderer_set_texture_lod(int on, int anisotropy) {
    gl_rth_acquire("texture_lod");
    // Values below 2 mean off and become 1, and 16 is the ceiling: 0 gives 1, 4 stays 4, 32 gives
    // 16.
    const s32 aniso = anisotropy < 2 ? 1 : std::min(anisotropy, 16);
    if (s_ctx) flush_for_setting();
    s_lod_on = on ? 1 : 0;
    s_aniso = aniso;
    if (s_ctx) gl_textured_apply_settings();
}
int gl_renderer_texture_lod(void) { return s_lod_on; }
int gl_renderer_anisotropy(void) { return s_aniso; }

void gl_renderer_set_accurate_blending(int on) {
    gl_rth_acquire("accurate_blending");
    if (s_ctx) flush_for_setting();
    s_accurate = on ? 1 : 0;
    if (s_ctx) gl_textured_apply_settings();
}
int gl_renderer_accurate_blending(void) { return s_accurate; }

void gl_renderer_set_dithering(int mode) {
    gl_rth_acquire("dithering");
    // Modes other than 1 and 2 count as 0. An unchanged mode returns before the flush, so setting
    // it repeatedly does not break up batches.
    const s32 m = mode == 1 || mode == 2 ? mode : 0;
    if (m == s_dither_mode) return;
    if (s_ctx) flush_for_setting();
    s_dither_mode = m;
    if (s_ctx) gl_textured_apply_settings();
}
int gl_renderer_dithering(void) { return s_dither_mode; }

void gl_renderer_set_texture_window_batching(int on) {
    gl_rth_acquire("set_texture_window_batching");
    s_texwin_batching = on ? 1 : 0;
}
int gl_renderer_get_texture_window_batching(void) { return s_texwin_batching; }
}
