// The held frame (the last picture again while the guest is held) and the bezel.
#include <algorithm>

#include "diag/frame_latency.h"
#include "framegen/fg_gl_objects.h"
#include "diag/gpu_timeline.h"
#include "gl/programs/gl_programs.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/coherence/vram_coherence.h"
#include "present/interp.h"
#include "present/postfx.h"
#include "present/present_state.h"
#include "present/present_swap.h"
#include "gl/rthread/gl_rth.h"
#include "present/render_thread.h"

extern "C" {

GLuint s_hold_tex = 0, s_hold_fbo = 0;
s32 s_hold_tw = 0, s_hold_th = 0, s_hold_kind = 0, s_hold_force_4_3 = 0, s_hold_linear = 0;

void hold_forget(void) { s_hold_kind = 0; }

void hold_ensure_tex(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == s_hold_tw && height == s_hold_th && s_hold_tex) return;
    if (s_hold_fbo) p_glDeleteFramebuffers(1, &s_hold_fbo);
    if (s_hold_tex) glDeleteTextures(1, &s_hold_tex);
    s_hold_fbo = 0;
    s_hold_tex = make_tex(GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    make_fbo(&s_hold_fbo, s_hold_tex, 0);
    s_hold_tw = width;
    s_hold_th = height;
}

void hold_capture_drawable(void) {
    int w = 0, h = 0;
    present_window_size(&w, &h);
    if (w <= 0 || h <= 0) return;
    hold_ensure_tex(w, h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s_hold_kind = 1;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

void hold_capture_native_fbo(GLuint framebuffer, int x, int y, int w, int h, int force_4_3, int linear) {
    if (w <= 0 || h <= 0 || !framebuffer || !s_ctx) return;
    const int s = std::max(s_out_scale, 1);
    // In window mode the held picture is no larger than the window shows it.
    s32 hw = w * s, hh = h * s;
    hiw_capture_size(w * s, h * s, force_4_3, &hw, &hh);
    hold_ensure_tex(hw, hh);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_fbo);
    const bool scaled = hw != w * s || hh != h * s;
    p_glBlitFramebuffer(x * s, y * s, (x + w) * s, (y + h) * s, 0, 0, hw, hh, GL_COLOR_BUFFER_BIT,
                        linear && scaled ? GL_LINEAR : GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s_hold_kind = 2;
    s_hold_force_4_3 = force_4_3;
    s_hold_linear = linear;
}

int gl_renderer_present_hold_last(void) {
    gl_rth_acquire("present_hold_last");
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    if (!s_ctx || !s_win || s_hold_kind == 0 || !s_hold_tex || win_w <= 0 || win_h <= 0) return 0;
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, win_w, win_h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const float tw = static_cast<float>(s_hold_tw), th = static_cast<float>(s_hold_th);
    if (s_hold_kind == 1) {
        const s64 a = static_cast<s64>(s_hold_tw) * win_h, b = static_cast<s64>(s_hold_th) * win_w;
        int px = 0, py = 0, pw = win_w, ph = win_h;
        if (a < b) {
            pw = std::max<s64>(1, a / s_hold_th);
            px = (win_w - pw) / 2;
        } else if (a > b) {
            ph = std::max<s64>(1, b / s_hold_tw);
            py = (win_h - ph) / 2;
        }
        present_target_quad(s_hold_tex, tw, th, 0, 0, s_hold_tw, s_hold_th, 0, px, py, pw, ph, 0, 0, 1);
    } else {
        int px, py, pw, ph;
        present_letterbox(win_w, win_h, s_hold_force_4_3, &px, &py, &pw, &ph);
        present_target_quad(s_hold_tex, tw, th, 0, 0, s_hold_tw, s_hold_th, s_hold_linear, px, py, pw, ph, 1, 1, 1);
        hold_capture_drawable();
    }
    gpu_timeline_note(6, 4, 0);
    latency_ring_mark(2);
    gl_swap_with_osd();
    latency_ring_mark(3);
    ++s_probe_swap;
    return 1;
}

void present_bezel(int win_w, int win_h, int px, int py, int pw, int ph) {
    if (win_w <= 0 || win_h <= 0 || !s_bezel_tex) return;
    if (px <= 0 && py <= 0 && pw >= win_w && ph >= win_h) return;
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, win_w, win_h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    const GlPresentUniforms &u = *gl_present_program_use(0, 0);
    if (u.tex >= 0) p_glUniform1i(u.tex, 0);
    if (u.gamma >= 0) p_glUniform1f(u.gamma, 1.0f);
    if (u.uv_rect >= 0) p_glUniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    if (u.scanline >= 0) p_glUniform1i(u.scanline, 0);
    if (u.sharp >= 0) p_glUniform1i(u.sharp, 0);
    if (u.chroma >= 0) p_glUniform1i(u.chroma, 0);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

void present_forget_objects(void) {
    s_hold_tex = s_hold_fbo = 0;
    s_hold_tw = s_hold_th = 0;
    s_hold_kind = 0;
    s_bezel_tex = 0;
    present_swap_forget();
    postfx_forget_objects();
    interp_forget_objects();
}
}
