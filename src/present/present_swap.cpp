// The swap with the on-screen display. Order: OSD images over the back buffer, then shots
// (which therefore show exactly what is swapped: picture, bezel, post effects and OSD), then
// the swap. A burst captures one window-sized RGB frame per swap, in memory, and writes all
// its files at the swap that captures the last frame (or sees the window resized).
#include "present/present_swap.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "content/debug_png.h"
#include "util/number_reader.h"
#include "framegen/fg_gl_objects.h"
#include "framegen/fg_state.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "platform/env.h"
#include "present/present_host_hooks.h"
#include "present/present_shot_mailbox.h"
#include "present/present_state.h"
#include "present/present_test_seams.h"
#include "present/present_thread.h"
#include "gl/rthread/gl_rth.h"
#include "present/render_thread.h"

namespace {

GLuint s_osd_tex = 0;
s32 s_osd_tw = 0, s_osd_th = 0;

enum : int { BURST_MAX = 240, SHOT_PATH = 512 };

// Shot switches (-1 until read at the first swap) and the burst in progress.
struct ShotState {
    int gen_only = -1;
    int burst = -1;
    int b_i = 0;
    int b_w = 0, b_h = 0;
    std::vector<std::vector<u8>> b_px;
    std::vector<char> b_kind;
    u64 b_flip[BURST_MAX] = {};
    char b_path[SHOT_PATH] = {};
};
ShotState s_shot;

bool alloc_rgb(std::vector<u8> &buf, int w, int h) {
    try {
        buf.assign(static_cast<size_t>(w) * h * 3, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

void read_window_rgb(u8 *out, int w, int h) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    if (s_pt_on) glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl_read_pixels_finished(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

// GL's rows run bottom up; PNG rows top down.
void flip_rows(const u8 *src, u8 *dst, int w, int h) {
    const size_t row = static_cast<size_t>(w) * 3;
    for (int r = 0; r < h; ++r) std::memcpy(dst + row * r, src + row * (h - 1 - r), row);
}

// Published as every capture is: complete at the path, or an older file there left as it was.
int write_png(const char *path, const u8 *rgb, int w, int h) {
    return debug_png_publish(path, rgb, static_cast<unsigned>(w), static_cast<unsigned>(h)) == nullptr ? 1 : 0;
}

void read_switches() {
    if (s_shot.gen_only < 0) {
        const char *v = platform_env_get("PSX_PRESENT_SHOT_GENERATED");
        s_shot.gen_only = v && v[0] && v[0] != '0' ? 1 : 0;
    }
    if (s_shot.burst < 0) {
        // The value's leading decimal integer, by the rule PSX_BLOOM's number follows: a
        // blank or other text before the digits gives no burst.
        const char *v = platform_env_get("PSX_PRESENT_SHOT_BURST");
        const int n = num_saturate<int>(v, kNumDecLeading, 0, 0, BURST_MAX);
        s_shot.burst = n;
        if (n > 0) {
            try {
                s_shot.b_px.resize(static_cast<size_t>(n));
                s_shot.b_kind.assign(static_cast<size_t>(n), 0);
            } catch (const std::bad_alloc &) {
                s_shot.burst = 0;
            }
        }
    }
}

bool burst_capture(int w, int h) {
    std::vector<u8> &frame = s_shot.b_px[static_cast<size_t>(s_shot.b_i)];
    if (!alloc_rgb(frame, w, h)) return false;
    read_window_rgb(frame.data(), w, h);
    s_shot.b_kind[static_cast<size_t>(s_shot.b_i)] = s_fg_presenting ? 'g' : 'r';
    s_shot.b_flip[s_shot.b_i] = s_fg_flips;
    ++s_shot.b_i;
    return true;
}

void burst_end() {
    int status = 1;
    std::vector<u8> flipped;
    if (!alloc_rgb(flipped, s_shot.b_w, s_shot.b_h)) {
        status = 0;
    } else {
        for (int m = 0; m < s_shot.burst; ++m) {
            std::vector<u8> &frame = s_shot.b_px[static_cast<size_t>(m)];
            if (m >= s_shot.b_i || frame.empty()) {
                status = 0;
                continue;
            }
            flip_rows(frame.data(), flipped.data(), s_shot.b_w, s_shot.b_h);
            char name[SHOT_PATH + 64];
            std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_shot.b_path, m,
                          s_shot.b_kind[static_cast<size_t>(m)], static_cast<unsigned long long>(s_shot.b_flip[m]));
            if (!write_png(name, flipped.data(), s_shot.b_w, s_shot.b_h)) status = 0;
        }
    }
    for (std::vector<u8> &frame : s_shot.b_px) std::vector<u8>().swap(frame);
    s_shot.b_i = 0;
    present_shot_done(status);
}

void single_shot(const char *path, int w, int h) {
    int status = 0;
    std::vector<u8> raw, flipped;
    if (w > 0 && h > 0 && alloc_rgb(raw, w, h) && alloc_rgb(flipped, w, h)) {
        read_window_rgb(raw.data(), w, h);
        flip_rows(raw.data(), flipped.data(), w, h);
        status = write_png(path, flipped.data(), w, h);
    }
    present_shot_done(status);
}

void take_shots(int w, int h) {
    read_switches();
    if (s_shot.burst > 0) {
        if (s_shot.b_i >= 1) {
            if (w != s_shot.b_w || h != s_shot.b_h) {
                burst_end();
                return;
            }
            if (!burst_capture(w, h) || s_shot.b_i >= s_shot.burst) burst_end();
            return;
        }
        if (!present_shot_take(s_shot.b_path, SHOT_PATH)) return;
        s_shot.b_w = w;
        s_shot.b_h = h;
        if (w > 0 && h > 0 && burst_capture(w, h)) {
            if (s_shot.burst == 1) burst_end();
        } else {
            s_shot.b_i = 0;
            present_shot_done(0);
        }
        return;
    }
    // A single shot of a generated frame is taken at the swap of one: until then the request
    // stays posted (a later one replaces it), so a real frame is never written in its place.
    if (s_shot.gen_only == 1 && !s_fg_presenting) return;
    char path[SHOT_PATH];
    if (present_shot_take(path, SHOT_PATH)) single_shot(path, w, h);
}

// One OSD image: from the overlay snapshot while a recorded present is replayed (slot 0 OSD,
// 1 volume, 3 save-state menu), else from the host (or the source a test installs).
int osd_image(int slot, int (*host)(const u32 **, int *, int *), const u32 **px, int *w, int *h) {
    if (rt_on_render_thread() && s_rth_ov.valid) {
        *px = s_rth_ov.image[slot];
        *w = s_rth_ov.width[slot];
        *h = s_rth_ov.height[slot];
        return *px != nullptr;
    }
    return host(px, w, h);
}

void draw_osd(int win_w, int win_h) {
    const int n = std::min(std::max(win_h / 480, 1), 8);
    const int m = 8 * n;
    const u32 *px = nullptr;
    int iw = 0, ih = 0;
    // The rewind overlay is inert in this system: it never has an image. The save-state menu
    // covers the window; the toast and the volume bar go over it, so a notice the menu gives
    // is seen (the toast where the host places it over the menu, clear of the menu's title).
    const bool menu = osd_image(3, present_osd_menu_image, &px, &iw, &ih) && px;
    if (menu) gl_draw_osd_image(px, iw, ih, win_w, win_h, 0, 0, win_w, win_h);
    if (osd_image(0, present_osd_image, &px, &iw, &ih) && px)
        gl_draw_osd_image(px, iw, ih, n * iw, n * ih, m, present_osd_toast_top(win_h, n * ih, m, menu ? 1 : 0), win_w,
                          win_h);
    if (osd_image(1, present_osd_volume_image, &px, &iw, &ih) && px) {
        const int tx = win_w - n * iw - m > 0 ? win_w - n * iw - m : m;
        const int ty = n * ih < win_h ? (win_h - n * ih) / 2 : m;
        gl_draw_osd_image(px, iw, ih, n * iw, n * ih, tx, ty, win_w, win_h);
    }
}

bool keep_real_frame(int w, int h) {
    if (s_fg_real_fbo == 0 || s_fg_real_w != w || s_fg_real_h != h) {
        if (s_fg_real_fbo) p_glDeleteFramebuffers(1, &s_fg_real_fbo);
        if (s_fg_real_tex) glDeleteTextures(1, &s_fg_real_tex);
        s_fg_real_tex = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (!make_fbo(&s_fg_real_fbo, s_fg_real_tex, 0)) {
            p_glDeleteFramebuffers(1, &s_fg_real_fbo);
            glDeleteTextures(1, &s_fg_real_tex);
            s_fg_real_fbo = s_fg_real_tex = 0;
            return false;
        }
        s_fg_real_w = w;
        s_fg_real_h = h;
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_fg_real_fbo);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    s_fg_real_kept = 1;
    return true;
}

}  // namespace

extern "C" {

void gl_draw_osd_image(const u32 *pixels, int width, int height, int target_w, int target_h, int x, int y,
                       int win_w, int win_h) {
    if (win_w <= 0 || win_h <= 0 || width <= 0 || height <= 0 || target_w <= 0 || target_h <= 0 || !pixels ||
        !s_present_vao)
        return;
    if (!s_osd_tex) glGenTextures(1, &s_osd_tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_osd_tex);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    present_upload_bgra(pixels, width, height, &s_osd_tw, &s_osd_th);
    const int vis_w = x + target_w > win_w ? win_w - x : target_w;
    const int vis_h = y + target_h > win_h ? win_h - y : target_h;
    if (vis_w <= 0 || vis_h <= 0) return;
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glViewport(x, win_h - y - vis_h, vis_w, vis_h);
    const GlPresentUniforms &u = *gl_present_program_use(0, 0);
    if (u.tex >= 0) p_glUniform1i(u.tex, 0);
    if (u.gamma >= 0) p_glUniform1f(u.gamma, 1.0f);
    if (u.sharp >= 0) p_glUniform1i(u.sharp, 0);
    if (u.chroma >= 0) p_glUniform1i(u.chroma, 0);
    if (u.scanline >= 0) p_glUniform1i(u.scanline, 0);
    if (u.uv_rect >= 0) p_glUniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

int gl_swap_with_osd(void) {
    // The OpenXR native-surface layer is inert: a pending hand-off is simply dropped.
    if (s_native_surface_enabled && s_native_surface_pending && !(s_pass_active & 1)) s_native_surface_pending = 0;
    int w = 0, h = 0;
    present_window_size(&w, &h);
    if (s_present_vao && s_ctx && w > 0 && h > 0) draw_osd(w, h);
    if (!rt_on_render_thread()) present_osd_done();
    take_shots(w, h);
    if (s_fg_capture_real == 1 && w > 0 && h > 0 && keep_real_frame(w, h)) return 1;
    return gl_swap_now();
}

void present_swap_forget(void) {
    s_osd_tex = 0;
    s_osd_tw = s_osd_th = 0;
}
}

extern "C" void present_shot_switches_reset(void) {
    s_shot.gen_only = -1;
    s_shot.burst = -1;
    s_shot.b_i = 0;
    s_shot.b_px.clear();
    s_shot.b_kind.clear();
}
