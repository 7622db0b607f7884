// The held frame (the last picture again while the guest is held) and the bezel.
#include <algorithm>

#include "core/trace/frame_latency.h"
#include "core/trace/gpu_timeline.h"
#include "framegen/fg_gl_objects.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "present/interp.h"
#include "present/postfx.h"
#include "present/present_state.h"
#include "present/present_swap.h"
#include "present/render_thread.h"

namespace {

// What a held present draws again when the last present left no window copy (kind 3): a VRAM
// picture from the copy of its source rectangle (the surface goes on changing), kept in a
// texture of the source's size at the same place so that the same quad samples the same
// texels; a CPU picture from s_present_tex, which only the next CPU picture replaces; a blank
// present from nothing. Copying the window at every present cost as much as drawing it.
struct HoldRecipe {
    // The numbers match those the present paths hand to pres_record. The initial -1, which
    // present_forget_objects brings back, would fall into the blank branch of hold_redraw_recipe.
    s32 path = -1;  // 0 VRAM picture, 2 CPU picture, 3 blank
    // Texture size and source rectangle are in native units, not texels: a 1024 x 512 surface at
    // scale 2 is copied into a 2048 x 1024 texture.
    float tex_w = 0.0f, tex_h = 0.0f;
    s32 sx = 0, sy = 0, sw = 0, sh = 0, linear = 0, force_4_3 = 0, scale = 1;
    s32 width = 0, height = 0, filter = -1, crop_width = 0, chroma = 0;
};
HoldRecipe s_recipe;
GLuint s_hold_src_tex = 0, s_hold_src_fbo = 0;
s32 s_hold_src_w = 0, s_hold_src_h = 0;

// The source copy is a texture the size of the source surface: kept only up to the full-VRAM
// surface at 2x (8 MiB); larger surfaces leave the window copy.
constexpr s64 kHoldSourceMaxPixels = 2048 * 1024;

// Leaves a complete texture and framebuffer of exactly this size, reusing the present pair when
// the size is unchanged. On failure the names and the size are all zero, so the next call builds
// again from nothing.
bool hold_src_ensure(int width, int height) {
    if (s_hold_src_fbo && width == s_hold_src_w && height == s_hold_src_h) return true;
    if (s_hold_src_fbo) p_glDeleteFramebuffers(1, &s_hold_src_fbo);
    if (s_hold_src_tex) glDeleteTextures(1, &s_hold_src_tex);
    s_hold_src_fbo = 0;
    s_hold_src_tex = make_tex(GL_RGBA8, width, height, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_hold_src_w = s_hold_src_h = 0;
    if (!make_fbo(&s_hold_src_fbo, s_hold_src_tex, 0)) {
        p_glDeleteFramebuffers(1, &s_hold_src_fbo);
        glDeleteTextures(1, &s_hold_src_tex);
        s_hold_src_fbo = s_hold_src_tex = 0;
        return false;
    }
    s_hold_src_w = width;
    s_hold_src_h = height;
    return true;
}

// The kept last present drawn into the window again.
void hold_redraw_recipe(int win_w, int win_h) {
    const HoldRecipe &r = s_recipe;
    if (r.path == 2) {
        // Null pixels skip the upload, so the compose step draws what s_present_tex already holds
        // with the settings of the original present.
        int picture[4];
        present_compose_cpu_picture(nullptr, r.width, r.height, r.filter, r.force_4_3, r.crop_width, r.chroma, picture);
        return;
    }
    if (r.path != 0) {
        present_clear_window(win_w, win_h, 1);
        return;
    }
    int px, py, pw, ph;
    present_letterbox(win_w, win_h, r.force_4_3, &px, &py, &pw, &ph);
    // A picture that covers the window needs no clear, but the call still turns off the scissor
    // test, which present_target_quad leaves alone. The bezel goes next, since it fills the whole
    // window and the picture must land on top of it.
    present_clear_window(win_w, win_h, !(px <= 0 && py <= 0 && pw >= win_w && ph >= win_h));
    present_bezel(win_w, win_h, px, py, pw, ph);
    present_target_quad(s_hold_src_tex, r.tex_w, r.tex_h, r.sx, r.sy, r.sw, r.sh, r.linear, px, py, pw, ph, 1, 1,
                        r.scale);
}

void keep(const HoldRecipe &recipe) {
    s_recipe = recipe;
    s_hold_kind = 3;
    s_hold_force_4_3 = 0;
    s_hold_linear = 0;
}

}  // namespace

extern "C" {

GLuint s_hold_tex = 0, s_hold_fbo = 0;
// Kind 0 holds nothing, 1 a copy of the window, 2 a copy of a source surface still to be
// letterboxed, 3 a recipe. The last two globals matter only for kind 2.
s32 s_hold_tw = 0, s_hold_th = 0, s_hold_kind = 0, s_hold_force_4_3 = 0, s_hold_linear = 0;

void hold_forget(void) { s_hold_kind = 0; }

// Answers 1 when the source rectangle was copied and the recipe kept. After a 0 nothing has been
// kept for this present, so the caller must have the window copied, as present_vram does through
// present_end_sequence(1).
int hold_keep_vram_source(GLuint framebuffer, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear,
                          int force_4_3, int scale) {
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    const int width = static_cast<int>(tex_w * static_cast<float>(scale));
    const int height = static_cast<int>(tex_h * static_cast<float>(scale));
    if (!framebuffer || !s_ctx || sw <= 0 || sh <= 0 || scale < 1 || width <= 0 || height <= 0) return 0;
    if (static_cast<s64>(width) * height > kHoldSourceMaxPixels) return 0;
    // The copy is taken only while it has no more pixels than the window. In a 1280 x 720 window
    // (921600), 320 x 240 at scale 2 is 307200 and passes; at scale 4 it is 1228800 and is
    // refused.
    if (static_cast<s64>(sw) * sh * scale * scale > static_cast<s64>(win_w) * win_h) return 0;
    if (!hold_src_ensure(width, height)) return 0;
    // The rectangle and one texel around it (filtered sampling reaches no further), inside
    // the texture.
    const int x0 = std::clamp((sx - 1) * scale, 0, width - 1), x1 = std::clamp((sx + sw + 1) * scale, x0 + 1, width);
    // Rows 0 to 239 at scale 2 give y0 = clamp(-2) = 0 and y1 = 241 * 2 = 482. The lower bound y0
    // + 1 keeps at least one row, and y0 stops at height - 1 so that the clamp's bounds stay in
    // order.
    const int y0 = std::clamp((sy - 1) * scale, 0, height - 1), y1 = std::clamp((sy + sh + 1) * scale, y0 + 1, height);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hold_src_fbo);
    p_glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    HoldRecipe r;
    r.path = 0;
    r.tex_w = tex_w;
    r.tex_h = tex_h;
    r.sx = sx;
    r.sy = sy;
    r.sw = sw;
    r.sh = sh;
    r.linear = linear;
    r.force_4_3 = force_4_3;
    r.scale = scale;
    keep(r);
    return 1;
}

void hold_keep_cpu_picture(int width, int height, int filter, int force_4_3, int crop_width, int chroma) {
    HoldRecipe r;
    r.path = 2;
    r.width = width;
    r.height = height;
    r.filter = filter;
    r.force_4_3 = force_4_3;
    r.crop_width = crop_width;
    r.chroma = chroma;
    keep(r);
}

void hold_keep_blank(void) {
    HoldRecipe r;
    r.path = 3;
    keep(r);
}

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

// Has to run ahead of gl_swap_with_osd, while the picture is still in the window's framebuffer. An
// empty window returns early and leaves the earlier kind in force.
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

// Serves the route where temporal blending takes the picture and the present path does not draw it
// into the window. The rectangle is in native units; s_out_scale turns it into texels.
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
    if (!s_ctx || !s_win || s_hold_kind == 0 || win_w <= 0 || win_h <= 0) return 0;
    if (s_hold_kind == 3) {
        // The kept present drawn again becomes the window copy that held presents redraw.
        hold_redraw_recipe(win_w, win_h);
        hold_capture_drawable();
    }
    if (!s_hold_tex) return 0;
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, win_w, win_h);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    const float tw = static_cast<float>(s_hold_tw), th = static_cast<float>(s_hold_th);
    if (s_hold_kind == 1) {
        // Cross products compare the two shapes without division. A 1280 x 720 copy in a 1024 x
        // 768 window gives a = 983040 and b = 737280, so the width fills and the height becomes
        // 737280 / 1280 = 576, with 96 rows above and below. The divisors are at least 1 because
        // hold_ensure_tex raises smaller sizes.
        const s64 a = static_cast<s64>(s_hold_tw) * win_h, b = static_cast<s64>(s_hold_th) * win_w;
        int px = 0, py = 0, pw = win_w, ph = win_h;
        if (a < b) {
            pw = std::max<s64>(1, a / s_hold_th);
            px = (win_w - pw) / 2;
        } else if (a > b) {
            ph = std::max<s64>(1, b / s_hold_tw);
            py = (win_h - ph) / 2;
        }
        // The window copy has its rows bottom first and already went through gamma and scanlines,
        // so gamma is off here, and top_down 0 also rules out scanlines.
        present_target_quad(s_hold_tex, tw, th, 0, 0, s_hold_tw, s_hold_th, 0, px, py, pw, ph, 0, 0, 1);
    } else {
        int px, py, pw, ph;
        present_letterbox(win_w, win_h, s_hold_force_4_3, &px, &py, &pw, &ph);
        // A source copy is raw, so it gets the letterbox, gamma and scanlines now. The window is
        // then captured, which turns kind 2 into kind 1 and makes later held presents plain
        // copies.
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

// Paints the whole window, so it has to come before the picture. Nothing is drawn without a bezel
// texture or when the picture leaves no border.
void present_bezel(int win_w, int win_h, int px, int py, int pw, int ph) {
    if (win_w <= 0 || win_h <= 0 || !s_bezel_tex) return;
    if (px <= 0 && py <= 0 && pw >= win_w && ph >= win_h) return;
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, win_w, win_h);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_bezel_tex);
    // Uniforms keep their values between draws of the same program, so gamma, scanlines,
    // sharpening and chroma left by an earlier picture are reset below.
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

// Zeroes the names without deleting the objects, so with the context still alive they would leak.
// The recipe is reset too, because it refers to a source copy that no longer has a name.
void present_forget_objects(void) {
    s_hold_tex = s_hold_fbo = 0;
    s_hold_tw = s_hold_th = 0;
    s_hold_kind = 0;
    s_hold_src_tex = s_hold_src_fbo = 0;
    s_hold_src_w = s_hold_src_h = 0;
    s_recipe = HoldRecipe{};
    s_bezel_tex = 0;
    present_swap_forget();
    postfx_forget_objects();
    interp_forget_objects();
}
}
