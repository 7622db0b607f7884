// The present paths of the OpenGL renderer. Every path clears the window, fits the picture
// by the letterbox rule, draws it through present_target_quad (or the CPU picture upload),
// records it (probe line, post effects, ring) and ends with the held-frame copy and the
// swap. The VRAM path first asks whether a present is needed at all: the same rectangle
// as last time with none of its 16 x 16 tiles redrawn, and nothing else asking for a fresh
// picture, is skipped without drawing or swapping.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/debug_hooks.h"
#include "core/time/cycles.h"
#include "core/time/scheduled_events.h"
#include "core/trace/frame_latency.h"
#include "core/trace/gpu_timeline.h"
#include "framegen/fg_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/dynres/dynres.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/renderer_internal.h"
#include "gl/rthread/gl_rth.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "present/frame_perf.h"
#include "present/interp.h"
#include "present/present_host_hooks.h"
#include "present/postfx.h"
#include "present/present_state.h"
#include "present/present_swap.h"
#include "present/present_thread.h"
#include "present/render_thread.h"
#include "widescreen/ws_tags.h"

extern "C" {

// 0 VRAM, 1 wide surface, 2 CPU picture, 3 blank, 5 stereo pair. The skip tests demand their own
// number here, so -1 or another path's number makes the next VRAM or wide present draw.
s32 s_last_present_path = -1;
// For the wide path these hold the surface's base, the row, g_wide_w and the height instead of a
// VRAM rectangle.
s32 s_last_dx = 0, s_last_dy = 0, s_last_dw = 0, s_last_dh = 0;
s32 s_present_crop_dx = 0, s_present_crop_dy = 0, s_present_crop_w = 0, s_present_crop_h = 0;
s32 s_native_surface_enabled = 0, s_native_surface_pending = 0;
s32 s_native_surface_rect[4] = {};
u64 s_stereo_presents = 0;
PresRingEntry s_pres_ring[PRES_RING_SIZE] = {};
u64 s_pres_seq = 0;

}  // extern "C"

namespace {

// pres_record's memory of the last probe line, and the probe switch (-1 until read).
s32 s_rec_previous[5] = {-1, -1, -1, -1, -1};
s32 s_rec_probe_pixels = -1;

void set_uniform1i(GLint at, int v) {
    if (at >= 0) p_glUniform1i(at, v);
}
void set_uniform1f(GLint at, float v) {
    if (at >= 0) p_glUniform1f(at, v);
}
void set_uniform2f(GLint at, float a, float b) {
    if (at >= 0) p_glUniform2f(at, a, b);
}
void set_uniform4f(GLint at, float a, float b, float c, float d) {
    if (at >= 0) p_glUniform4f(at, a, b, c, d);
}

void set_filter(GLint filter) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
}

void clear_window(int win_w, int win_h, bool clear) { present_clear_window(win_w, win_h, clear ? 1 : 0); }

// The high-resolution texture's size in native units: VRAM's, or more when the surface is
// allocated larger than it is drawn (a dynamic-resolution step down).
void hr_texture_size(float *w, float *h) {
    *w = 1024.0f;
    *h = 512.0f;
    // With 4 allocated and 2 drawn the result is 2048 x 1024: VRAM then fills only half the
    // texture each way, and dividing by this size keeps the texture coordinates on it.
    if (s_hr_scale > 0 && s_hr_scale < s_hr_alloc) {
        *w = *w * s_hr_alloc / s_hr_scale;
        *h = *h * s_hr_alloc / s_hr_scale;
    }
}

void count_forced_present() {
    if (s_force_present_remaining > 0) --s_force_present_remaining;
}

// The OSD, vsync or temporal blending wants a picture although nothing changed.
bool cadence_wants_present() {
    // A replayed present asks the overlay snapshot recorded with it, not the host.
    const bool osd = rt_on_render_thread() && s_rth_ov.valid ? s_rth_ov.needs_present != 0 : present_osd_needs_present();
    return osd || present_vsync_owns_cadence() || gl_renderer_interpolation_owns_cadence();
}

// Answers false whenever the stereo pair cannot stand for this picture, and present_vram goes on
// with the flat one. The pair's position is not compared, only its size, scale and age; the record
// and the tile clearing use the pair's own origin.
bool stereo_branch(int x, int y, int width, int height) {
    if (s_stereo_valid != 1 || s_stereo_mode == 0 || (s_pass_active & 1)) return false;
    const StereoPair &pair = s_stereo_pair[s_stereo_current & 1];
    if (!render_pass_stereo_pair_fresh(pair.guest_cycle, psx_cycle_count, g_psx_vblank_cycles)) return false;
    if (pair.rect_w != width || pair.rect_h != height || pair.width[0] != width * s_hr_scale) return false;
    if (gl_renderer_stereo_unavailable() != 0) return false;
    (void)x;
    (void)y;
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    gl_perf_present_enter();
    const int mode = xr_mirror_mode();
    const bool one_eye = xr_mirror_active() && (mode == 1 || mode == 3);
    const int eye = mode == 3 ? 1 : 0;
    int px, py, pw, ph;
    // Both eyes side by side need twice the aspect: 4:3 becomes 8:3, which in a 1280 x 720 window
    // gives 1280 x 480 at row 120, or 640 x 480 for each eye. A single eye takes the shape of its
    // own texture.
    if (one_eye)
        letterbox_rect_aspect(win_w, win_h, pair.width[eye], pair.height[eye], &px, &py, &pw, &ph);
    else
        letterbox_rect_aspect(win_w, win_h, 2 * s_aspect_num, s_aspect_den, &px, &py, &pw, &ph);
    clear_window(win_w, win_h, true);
    if (one_eye) {
        present_target_quad(pair.texture[eye], static_cast<float>(pair.width[eye]),
                            static_cast<float>(pair.height[eye]), 0, 0, pair.width[eye], pair.height[eye], 0, px, py,
                            pw, ph, 1, 1, 1);
    } else {
        // An odd width gives its spare column to the second eye: 1281 splits into 640 and 641,
        // with no gap.
        const int half = pw / 2;
        for (int e = 0; e < 2; ++e)
            present_target_quad(pair.texture[e], static_cast<float>(pair.width[e]), static_cast<float>(pair.height[e]),
                                0, 0, pair.width[e], pair.height[e], 0, e ? px + half : px, py, e ? pw - half : half,
                                ph, 1, 1, 1);
    }
    pres_record(5, pair.rect_x, pair.rect_y, width, height, px, py, pw, ph);
    present_end_sequence(1);
    ++s_stereo_presents;
    present_dirty_rect(pair.rect_x, pair.rect_y, pair.rect_x + width - 1, pair.rect_y + height - 1, 0);
    count_forced_present();
    s_last_present_path = 5;
    return true;
}

}  // namespace

extern "C" {

// Even with clear 0 this binds the window, turns scissoring off and sets the full viewport; only
// the fill is left out.
void present_clear_window(int win_w, int win_h, int clear) {
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, win_w, win_h);
    if (!clear) return;
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void present_window_size(int *w, int *h) {
    *w = *h = 0;
    if (s_ctx && s_surface && s_win) s_surface->drawable_size(s_win, w, h);
}

// Finds the largest num:den rectangle centred in the window. A num or den below 1 means there is
// no aspect to keep and returns the whole window, which present_picture_rect uses for fill.
void letterbox_rect_aspect(int win_w, int win_h, int num, int den, int *x, int *y, int *w, int *h) {
    if (num < 1 || den < 1) {
        *x = *y = 0;
        *w = win_w;
        *h = win_h;
        return;
    }
    // Full width is tried first. For 4:3 in 1920 x 1080 it needs 1440 rows, too many, so the
    // height is filled instead: 1080 * 4 / 3 = 1440 columns, starting at 240.
    const s64 fit_h = static_cast<s64>(win_w) * den / num;
    if (fit_h <= win_h) {
        *x = 0;
        *y = static_cast<int>((win_h - fit_h) / 2);
        *w = win_w;
        *h = static_cast<int>(fit_h);
    } else {
        const s64 fit_w = static_cast<s64>(win_h) * num / den;
        *x = static_cast<int>((win_w - fit_w) / 2);
        *y = 0;
        *w = static_cast<int>(fit_w);
        *h = win_h;
    }
}

// Later choices override earlier ones: num:den, then 4:3 when asked, then an output aspect of
// exactly "16:9" or "21:9", then fill. Other aspect strings, and null, change nothing.
void present_picture_rect(int win_w, int win_h, int num, int den, int four_three, const char *output_aspect,
                          int fill, int *x, int *y, int *w, int *h) {
    if (four_three) {
        num = 4;
        den = 3;
    }
    if (output_aspect && std::strcmp(output_aspect, "16:9") == 0) {
        num = 16;
        den = 9;
    } else if (output_aspect && std::strcmp(output_aspect, "21:9") == 0) {
        num = 21;
        den = 9;
    }
    if (fill) num = 0;
    letterbox_rect_aspect(win_w, win_h, num, den, x, y, w, h);
}

// The answer tells whether the screen is filled, which present_trim_short needs in order to leave
// the height alone. Both settings are looked up at each call.
int present_output_rect(int win_w, int win_h, int num, int den, int four_three, int *x, int *y, int *w, int *h) {
    const char *fill = platform_env_get("PS1_KESTRIX_FILL_SCREEN");
    const int filled = fill && fill[0] == '1';
    present_picture_rect(win_w, win_h, num, den, four_three, platform_env_get("PS1_KESTRIX_OUTPUT_ASPECT"), filled, x,
                         y, w, h);
    return filled;
}

// Pictures of 1 to 191 lines get lines / 240 of the box height, centred, instead of being
// stretched to it: 160 lines in a box of 1080 rows become 720 rows, moved down by 180. From 192
// lines on the box stays as it is.
void present_trim_short(int filled, int lines, int *y, int *h) {
    if (filled || lines < 1 || lines > 191) return;
    const int box_h = *h;
    *h = std::max(1, static_cast<int>(static_cast<s64>(box_h) * lines / 240));
    *y += (box_h - *h) / 2;
}

int present_letterbox(int win_w, int win_h, int force_4_3, int *x, int *y, int *w, int *h) {
    return present_output_rect(win_w, win_h, s_aspect_num, s_aspect_den, force_4_3, x, y, w, h);
}

// Draws a rectangle of a texture into a rectangle of the window. The texture size and source
// rectangle are in native units and scale is the texels per unit, so callers need not convert for
// the resolution; the target rectangle is in window pixels. top_down is 1 for sources whose first
// row is the top, 0 for window copies.
void present_target_quad(GLuint texture, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear,
                         int tx, int ty, int tw, int th, int top_down, int gamma_on, int scale) {
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glViewport(tx, ty, tw, th);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture);
    const bool sizes = sw > 0 && sh > 0 && tw > 0 && th > 0;
    // Shrinking by more than 1.25 on either axis uses program 3 with linear sampling. 320 units at
    // scale 4 are 1280 texels; over 960 pixels that is 1.33 and qualifies, over 1280 it does not.
    const bool area = scale >= 2 && sizes &&
                      (static_cast<double>(scale) * sw / tw > 1.25 || static_cast<double>(scale) * sh / th > 1.25);
    set_filter(linear || area ? GL_LINEAR : GL_NEAREST);
    const float gamma = gamma_on ? s_present_gamma : 1.0f;
    // Window copies, drawn with top_down 0, already contain their scanlines, so they get no second
    // set.
    const bool scanlines = top_down && tex_h > 0 && s_scanline_on && th > 0 && sh > 0;
    const GlPresentUniforms &u = *gl_present_program_use(area ? 3 : 0, scanlines || gamma != 1.0f);
    set_uniform1i(u.tex, 0);
    set_uniform1f(u.gamma, gamma);
    set_uniform1i(u.chroma, 0);
    if (area) {
        set_uniform1i(u.sharp, 3);
        set_uniform2f(u.tex_size, tex_w * scale, tex_h * scale);
        set_uniform2f(u.sharp_scale, static_cast<float>(tw) / (static_cast<float>(scale) * sw),
                      static_cast<float>(th) / (static_cast<float>(scale) * sh));
    } else {
        set_uniform1i(u.sharp, 0);
    }
    if (scanlines) {
        set_uniform1i(u.scanline, 1);
        set_uniform1f(u.scanline_strength, s_scanline_strength);
        set_uniform1f(u.scanline_lines, tex_h);
        set_uniform1f(u.scanline_scale, static_cast<float>(th) / sh);
    } else {
        set_uniform1i(u.scanline, 0);
    }
    // The edges move in by half a texel so that filtering does not pull in neighbours of the
    // rectangle. In native units that is 0.5 at scale 1 and 0.125 at scale 4.
    const float k = scale >= 2 ? 0.5f / scale : 0.5f;
    const float u0 = (sx + k) / tex_w, u1 = (sx + sw - k) / tex_w;
    const float va = (sy + k) / tex_h, vb = (sy + sh - k) / tex_h;
    if (top_down)
        set_uniform4f(u.uv_rect, u0, va, u1, vb);
    else
        set_uniform4f(u.uv_rect, u0, vb, u1, va);
    p_glBindVertexArray(s_present_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
}

// The target texture must be bound already. known_w and known_h describe its storage: a match
// overwrites it in place, otherwise storage is allocated anew and the pair updated.
void present_upload_bgra(const u32 *pixels, int width, int height, s32 *known_w, s32 *known_h) {
    if (width == *known_w && height == *known_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        return;
    }
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    *known_w = width;
    *known_h = height;
}

// 32 words of 64 bits make one bit for each 16 x 16 tile of the 1024 x 512 VRAM (64 columns by 32
// rows).
void present_mark_all_dirty(void) { std::fill(s_present_dirty, s_present_dirty + 32, ~0ull); }

void present_dirty_rect(int x0, int y0, int x1, int y1, int set) {
    if (set) {
        present_dirty_mark(x0, y0, x1, y1);
        ++s_probe_dirty_marks;
        return;
    }
    present_dirty_clear(x0, y0, x1, y1);
}

// The VRAM, wide and stereo routes call this once each, on skipped presents as well, since a
// skipped present also ends a frame.
void gl_perf_present_enter(void) {
    // Frame end: the backdrop-stretch results of the frame are published for diagnosis, the
    // next frame's first depth-tested triangle clears the depth it finds, and the debug gate's
    // counters of the frame are published (on the render thread the recorded present did).
    wide_publish_frame();
    pgxp_depth_request_clear(PGXP_CLEAR_PRESENT);
    if (!rt_on_render_thread()) psx_ws_dbg_gate_frame_snapshot();
}

// Expects pres_record to have run, as the path number it left in s_rec_previous is passed on here.
// copy_window must be 0 after a recipe was kept, because the window copy would replace kind 3 with
// kind 1.
void present_end_sequence(int copy_window) {
    if (copy_window) hold_capture_drawable();
    latency_ring_mark(2);
    frame_perf_before_swap();
    gl_swap_with_osd();
    frame_perf_after_swap(s_rec_previous[0] == 1);
    latency_ring_mark(3);
    ++s_probe_swap;
}

// Call it after the picture is drawn and before the swap: post effects are applied here and the
// probe reads the picture's pixels back from the window. The printed line appears only when the
// path or the picture rectangle differs from the last one; a new source size alone prints nothing.
void pres_record(int path, int sx, int sy, int sw, int sh, int px, int py, int pw, int ph) {
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    const s32 now[5] = {path, px, py, pw, ph};
    if (!std::equal(now, now + 5, s_rec_previous)) {
        std::printf("KESTRIX_PRESENT path=%d source=%dx%d drawable=%dx%d image_rect=%d,%d,%d,%d\n", path, sw, sh,
                    win_w, win_h, px, py, pw, ph);
        std::fflush(stdout);
        std::copy(now, now + 5, s_rec_previous);
    }
    if ((path == 0 || path == 1 || path == 4) && postfx_wanted()) postfx_present(path != 4, 1, px, py, pw, ph);
    s_native_surface_pending = s_native_surface_enabled && path <= 3;
    s_native_surface_rect[0] = px;
    s_native_surface_rect[1] = py;
    s_native_surface_rect[2] = pw;
    s_native_surface_rect[3] = ph;
    if (s_rec_probe_pixels < 0) {
        const char *v = platform_env_get("PSX_GL_PRESENT_PROBE");
        s_rec_probe_pixels = v && v[0] == '1' ? 1 : 0;
    }
    PresRingEntry &e = s_pres_ring[s_pres_seq & (PRES_RING_SIZE - 1)];
    // Starting from an empty entry matters when the ring wraps, or the pixel samples of an
    // overwritten present would show through.
    e = PresRingEntry{};
    e.frame = static_cast<u32>(s_frame_count);
    e.ms = static_cast<u32>(platform_mono_ms());
    e.path = static_cast<u8>(path);
    e.src_x = static_cast<s16>(sx);
    e.src_y = static_cast<s16>(sy);
    e.src_w = static_cast<s16>(sw);
    e.src_h = static_cast<s16>(sh);
    e.pic_x = static_cast<s16>(px);
    e.pic_y = static_cast<s16>(py);
    e.pic_w = static_cast<s16>(pw);
    e.pic_h = static_cast<s16>(ph);
    if (s_rec_probe_pixels == 1) {
        e.gl_error = static_cast<s16>(glGetError());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        if (pw > 0 && ph > 0) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
            if (s_pt_on) glReadBuffer(GL_COLOR_ATTACHMENT0);
            gl_read_pixels_finished(px + pw / 2, py + ph / 2, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, e.win_rgb);
        }
        if (path == 0 && sw > 0 && sh > 0 && s_hr_fbo) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            gl_read_pixels_finished((sx + sw / 2) * s_hr_scale, (sy + sh / 2) * s_hr_scale, 1, 1, GL_RGB, GL_UNSIGNED_BYTE,
                         e.src_rgb);
            e.src_sampled = 1;
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    ++s_pres_seq;
}

u64 gl_renderer_pres_total(void) {
    gl_rth_acquire("pres_total");
    return s_pres_seq;
}

// Valid numbers are the last PRES_RING_SIZE ones. After PRES_RING_SIZE + 5 presents, 0 to 4 have
// been overwritten and 5 is the oldest that can be had.
int gl_renderer_pres_get(u64 seq, PresRingEntry *out) {
    gl_rth_acquire("pres_get");
    if (!out || seq >= s_pres_seq || s_pres_seq - seq > PRES_RING_SIZE) return 0;
    *out = s_pres_ring[seq & (PRES_RING_SIZE - 1)];
    return 1;
}

// Draws a CPU picture and returns its window rectangle in picture. With null pixels nothing is
// uploaded and the last contents of s_present_tex appear, which is how a held present repeats it;
// width and height must then be those of that upload.
void present_compose_cpu_picture(const u32 *pixels, int width, int height, int filter, int force_4_3, int crop_width,
                                 int chroma, int picture[4]) {
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    clear_window(win_w, win_h, true);
    int px, py, pw, ph;
    const int filled = present_letterbox(win_w, win_h, force_4_3, &px, &py, &pw, &ph);
    present_trim_short(filled, height, &py, &ph);
    float right = 1.0f;
    // Columns from crop_width on are cut off and the box narrows in step, its left edge staying
    // put: 620 of 640 columns turn a box of 960 into 930, with right = 0.96875. A crop of 0, or of
    // the full width or more, is ignored.
    if (crop_width > 0 && crop_width < width) {
        pw = std::max(1, static_cast<int>(static_cast<s64>(pw) * crop_width / width));
        right = static_cast<float>(crop_width) / width;
    }
    glViewport(px, py, pw, ph);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_present_tex);
    // -1 samples nearest, 0 linear, and 1 or more is also the number of the program variant.
    const int r = filter;
    set_filter(r >= 0 ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    if (pixels && width > 0 && height > 0) present_upload_bgra(pixels, width, height, &s_present_w, &s_present_h);
    const bool sharp = r >= 1 && width > 0 && height > 0 && pw > 0 && ph > 0;
    const bool scanlines = height > 0 && ph > 0 && s_scanline_on;
    const GlPresentUniforms &u =
        *gl_present_program_use(sharp ? r : 0, chroma || scanlines || s_present_gamma != 1.0f);
    set_uniform1i(u.tex, 0);
    set_uniform1f(u.gamma, s_present_gamma);
    set_uniform1i(u.chroma, 0);
    if (sharp) {
        set_uniform1i(u.sharp, r);
        set_uniform2f(u.tex_size, static_cast<float>(width), static_cast<float>(height));
        set_uniform2f(u.sharp_scale, static_cast<float>(pw) / width, static_cast<float>(ph) / height);
    } else {
        set_uniform1i(u.sharp, 0);
    }
    if (scanlines) {
        set_uniform1i(u.scanline, 1);
        set_uniform1f(u.scanline_strength, s_scanline_strength);
        set_uniform1f(u.scanline_lines, static_cast<float>(height));
        set_uniform1f(u.scanline_scale, static_cast<float>(ph) / height);
    } else {
        set_uniform1i(u.scanline, 0);
    }
    if (width >= 1 && height >= 1)
        set_uniform4f(u.uv_rect, 0.5f / width, 0.5f / height, right - 0.5f / width, 1.0f - 0.5f / height);
    else
        set_uniform4f(u.uv_rect, 0.0f, 0.0f, 1.0f, 1.0f);
    p_glBindVertexArray(s_present_vao);
    if (chroma) {
        // tex_size is set here because the branch without sharpening has not set it, and chroma
        // goes back to 0 afterwards so that later draws with this program start without it.
        set_uniform1i(u.chroma, 1);
        set_uniform2f(u.tex_size, static_cast<float>(width), static_cast<float>(height));
        glDrawArrays(GL_TRIANGLES, 0, 3);
        set_uniform1i(u.chroma, 0);
    } else {
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    picture[0] = px;
    picture[1] = py;
    picture[2] = pw;
    picture[3] = ph;
}

void gl_renderer_present(const u32 *pixels, int width, int height, int smooth, int force_4_3, int crop_width) {
    gl_rth_acquire("present");
    if (!s_ctx) return;
    interp_history_reset();
    // A configured 0 gives -1 even for smooth pictures, 1 gives 0 and 2 gives 1.
    const int filter = smooth ? s_fmv_filter_cfg - 1 : -1;
    const int chroma = s_fmv_chroma && s_present_d24 ? 1 : 0;
    int pic[4];
    present_compose_cpu_picture(pixels, width, height, filter, force_4_3, crop_width, chroma, pic);
    if (chroma) ++s_fmv_chroma_frames;
    pres_record(2, 0, 0, width, height, pic[0], pic[1], pic[2], pic[3]);
    // The picture stays in its texture until the next CPU picture: a held present draws it again.
    hold_keep_cpu_picture(width, height, filter, force_4_3, crop_width, chroma);
    present_end_sequence(0);
    count_forced_present();
    s_last_present_path = 2;
}

static void present_vram(int x, int y, int width, int height, int smooth, int force_4_3) {
    // The display origin is read on the calling thread only; by the time the render thread replays
    // the present, the guest may have moved it.
    if (!rt_on_render_thread()) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        s_present_crop_dx = x - d.display_x;
        s_present_crop_dy = y - d.display_y;
        s_present_crop_w = width;
        s_present_crop_h = height;
    }
    // While the render thread runs the present is recorded (with the OSD images) and replayed
    // there; a record the ring refuses is presented here after taking the render thread.
    if (rth_record_mode()) {
        const s32 args[6] = {x, y, width, height, smooth, force_4_3};
        if (rth_record_present(RT_OP_PRESENT_VRAM, 6, args)) return;
        gl_rth_acquire("present_oversize");
    }
    if (!s_ctx || !s_raster_ok) return;
    // Queued triangles and CPU writes have to reach the surface first, as the dirty test and the
    // drawing below depend on them.
    coherence_flush_batches_at(GL_SITE_PRESENT_VRAM_FLAT, GL_SITE_PRESENT_VRAM_TEX);
    flush_cpu_upload();
    if (stereo_branch(x, y, width, height)) return;

    // Inclusive corners cut to VRAM: x 900 with width 320 would end at 1219 and stops at 1023. The
    // drawing itself still uses the uncut rectangle.
    const int cx0 = std::max(x, 0), cy0 = std::max(y, 0);
    const int cx1 = std::min(x + width - 1, 1023), cy1 = std::min(y + height - 1, 511);
    const bool dirty = present_tiles_dirty(cx0, cy0, cx1, cy1) != 0;
    // Any one of these conditions failing is enough to require a fresh picture. A skip leaves the
    // remembered rectangle and the forced count as they are.
    if (!s_native_surface_enabled && s_force_present_remaining <= 0 && s_last_present_path == 0 && x == s_last_dx &&
        y == s_last_dy && width == s_last_dw && height == s_last_dh && !dirty && !cadence_wants_present()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 2, static_cast<u32>(x) | static_cast<u32>(y) << 16);
        gl_perf_present_enter();
        return;
    }
    gl_perf_present_enter();

    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    int px, py, pw, ph;
    present_letterbox(win_w, win_h, force_4_3, &px, &py, &pw, &ph);
    GLuint fbo = s_hr_fbo, tex = s_hr_tex;
    int scale = s_out_scale, src_x = x;
    float tw, th;
    hr_texture_size(&tw, &th);
    if (s_hiw) {
        // The window tile covering the span, or the full-VRAM surface at its own scale.
        if (const HiwTile *tile = hiw_ensure(x, x + width)) {
            // A tile begins at its own column, so x becomes relative to it: x 400 in a tile
            // starting at 320 is read from 80. The height stays that of VRAM.
            fbo = tile->fbo;
            tex = tile->tex;
            tw = static_cast<float>(tile->x1 - tile->x0);
            th = 512.0f;
            src_x = x - tile->x0;
        } else {
            fbo = 0;
            scale = s_hr_scale;
        }
        s_hiw_span_x0 = x;
        s_hiw_span_x1 = x + width;
    }
    clear_window(win_w, win_h, !(px <= 0 && py <= 0 && pw >= win_w && ph >= win_h));
    // The rectangle presented: its tiles clean, one forced present used, remembered.
    const auto presented = [&] {
        present_dirty_rect(cx0, cy0, cx1, cy1, 0);
        count_forced_present();
        s_last_present_path = 0;
        // Keeps x, not src_x, so that the skip test compares VRAM positions even when a tile
        // supplied the picture.
        s_last_dx = x;
        s_last_dy = y;
        s_last_dw = width;
        s_last_dh = height;
    };
    // When temporal blending takes the picture, this function returns before its own quad and
    // swap. The source is therefore copied for held presents, as no window copy is made on this
    // route.
    if (interp_capture(fbo, src_x, y, width, height, smooth, force_4_3, 0, x, y, dirty)) {
        hold_capture_native_fbo(fbo, src_x, y, width, height, force_4_3, smooth);
        interp_present_source_interval();
        presented();
        return;
    }
    present_bezel(win_w, win_h, px, py, pw, ph);
    present_target_quad(tex, tw, th, src_x, y, width, height, smooth, px, py, pw, ph, 1, 1, scale);
    // Without a tile the picture is the 1x surface's (fbo 0 keeps temporal blending, which
    // captures at the output scale, away from it); its stencil carries the bloom classes too.
    postfx_note_source(fbo ? fbo : s_hr_fbo, tex, tw, th, src_x, y, width, height);
    // postfx_note_source has to come first, since pres_record starts the effects that work from
    // that source.
    pres_record(0, x, y, width, height, px, py, pw, ph);
    gpu_timeline_note(6, 2, static_cast<u32>(x) | static_cast<u32>(y) << 16);
    // Post effects and window tiles leave a picture only the window holds; otherwise a copy of
    // the source rectangle lets a held present draw the picture again.
    const bool kept = !s_hiw && !postfx_wanted() &&
                      hold_keep_vram_source(fbo, tw, th, src_x, y, width, height, smooth, force_4_3, scale);
    present_end_sequence(kept ? 0 : 1);
    presented();
    coh_note(COH_PRESENT, x, y, x + width - 1, y + height - 1);
}

// A dynamic-resolution step left pending is applied once the present is done, by the thread
// that owns the context.
void gl_renderer_present_vram(int x, int y, int width, int height, int smooth, int force_4_3) {
    present_vram(x, y, width, height, smooth, force_4_3);
    dyn_apply_pending();
}

// Answers 1 when the present was drawn, recorded or skipped as unchanged, and 0 when base names no
// wide surface or nothing can be drawn, in which case no picture has been shown.
static int present_wide_fbo(int base, int y, int height, int smooth) {
    // While the render thread runs the present is recorded when the base names a surface the
    // recorder knows of (its mirror of the wide-surface bases); the render thread replays it
    // through the body below. A record the ring refuses is presented here after taking it back.
    if (rth_record_mode()) {
        bool known = false;
        for (s32 b : s_rthm_base) known = known || b == base;
        if (!s_ctx || !s_raster_ok || s_rthm_wide_w <= 0 || !known) return 0;
        const s32 args[4] = {base, y, height, smooth};
        if (rth_record_present(RT_OP_PRESENT_WIDE, 4, args)) return 1;
        gl_rth_acquire("present_oversize");
    }
    using namespace glw;
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    int slot = -1;
    for (int i = 0; i < kSlots && slot < 0; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) slot = i;
    if (slot < 0) return 0;
    const GLuint fbo = s_wide_fbo[slot], tex = s_wide_tex[slot];
    // y1 is exclusive and cut at VRAM's 512 rows. A rectangle wholly outside gives y1 <= y0, which
    // the dirty test and the clearing check for.
    const int y0 = std::max(y, 0), y1 = std::min(y + height, 512);
    if (s_alloc_scale != 0) {
        // Keeps for each slot the span of rows presented. An empty span is replaced, otherwise it
        // grows to cover both: 0 to 240 and 256 to 496 give 0 to 496.
        if (s_dyn_wide_y0[slot] >= s_dyn_wide_y1[slot]) {
            s_dyn_wide_y0[slot] = y0;
            s_dyn_wide_y1[slot] = y1;
        } else {
            s_dyn_wide_y0[slot] = std::min(s_dyn_wide_y0[slot], y0);
            s_dyn_wide_y1[slot] = std::max(s_dyn_wide_y1[slot], y1);
        }
    }
    coherence_flush_batches_at(GL_SITE_PRESENT_WIDE_FLAT, GL_SITE_PRESENT_WIDE_TEX);
    flush_cpu_upload();
    hiw_flush_queue();
    const bool dirty = y1 > y0 && present_tiles_dirty(0, y0, 1023, y1 - 1) != 0;
    if (!s_native_surface_enabled && s_force_present_remaining <= 0 && s_last_present_path == 1 &&
        base == s_last_dx && y == s_last_dy && g_wide_w == s_last_dw && height == s_last_dh && !dirty &&
        !cadence_wants_present()) {
        ++s_probe_skip;
        gpu_timeline_note(7, 1, static_cast<u32>(base) | static_cast<u32>(y) << 16);
        gl_perf_present_enter();
        return 1;
    }
    gl_perf_present_enter();
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    int px, py, pw, ph;
    present_letterbox(win_w, win_h, 0, &px, &py, &pw, &ph);
    wide_blit_center(fbo, base);
    clear_window(win_w, win_h, !(px <= 0 && py <= 0 && pw >= win_w && ph >= win_h));
    const auto presented = [&] {
        if (y1 > y0) present_dirty_rect(0, y0, 1023, y1 - 1, 0);
        count_forced_present();
        s_last_present_path = 1;
        s_last_dx = base;
        s_last_dy = y;
        s_last_dw = g_wide_w;
        s_last_dh = height;
    };
    if (interp_capture(fbo, 0, y, g_wide_w, height, smooth, 0, 1, base, y, dirty)) {
        hold_capture_native_fbo(fbo, 0, y, g_wide_w, height, 0, smooth);
        interp_present_source_interval();
        presented();
        return 1;
    }
    // Same correction as hr_texture_size for a surface allocated larger than it is drawn: 4
    // against 2 gives 2, so a width of 400 is divided by 800.
    const float ratio = s_out_scale > 0 && s_out_scale < s_wide_as[slot]
                            ? static_cast<float>(s_wide_as[slot]) / static_cast<float>(s_out_scale)
                            : 1.0f;
    const float tw = static_cast<float>(g_wide_w) * ratio, th = 512.0f * ratio;
    present_target_quad(tex, tw, th, 0, y, g_wide_w, height, smooth, px, py, pw, ph, 1, 1, s_out_scale);
    postfx_note_source(fbo, tex, tw, th, 0, y, g_wide_w, height);
    // The centre is the picture without its two side margins: width 400 with an offset of 40
    // leaves 320. The last test keeps that width positive.
    if (!s_hiw && wide_fast_active() && 2 * g_wide_off < g_wide_w) {
        float hw, hh;
        hr_texture_size(&hw, &hh);
        postfx_note_center(s_hr_fbo, s_hr_tex, hw, hh, base, y, g_wide_w - 2 * g_wide_off, height, g_wide_off,
                           g_wide_w);
    }
    pres_record(1, base, y, g_wide_w, height, px, py, pw, ph);
    gpu_timeline_note(6, 1, static_cast<u32>(base) | static_cast<u32>(y) << 16);
    present_end_sequence(1);
    presented();
    coh_note(COH_PRESENT, 0, y, g_wide_w - 1, y + height - 1);
    return 1;
}

int gl_renderer_present_wide_fbo(int base, int y, int height, int smooth) {
    const int shown = present_wide_fbo(base, y, height, smooth);
    dyn_apply_pending();
    return shown;
}

void gl_renderer_present_blank(void) {
    gl_rth_acquire("present_blank");
    if (!s_ctx) return;
    interp_history_reset();
    int win_w = 0, win_h = 0;
    present_window_size(&win_w, &win_h);
    clear_window(win_w, win_h, true);
    pres_record(3, 0, 0, 0, 0, 0, 0, win_w, win_h);
    // Kept before the swap sequence, which with copy_window 0 leaves the recipe in place for held
    // presents.
    hold_keep_blank();
    present_end_sequence(0);
    count_forced_present();
    s_last_present_path = 3;
}

// Makes the next presents draw whatever the skip tests would say: 8 are forced, and each completed
// present uses one up. The held frame is dropped as well, so a held present answers 0 until a new
// picture has been kept.
void gl_renderer_invalidate_present(void) {
    gl_rth_acquire("invalidate_present");
    s_stereo_valid = 0;
    s_stereo_pair[0].staged = s_stereo_pair[1].staged = 0;
    present_mark_all_dirty();
    s_last_present_path = -1;
    s_force_present_remaining = 8;
    hold_forget();
    interp_history_reset();
}

// Filling s_rec_previous with -1 makes the next present print its probe line again. The forced
// count and the stereo pair are untouched, unlike in gl_renderer_invalidate_present.
void present_state_reset(void) {
    frame_perf_reset();
    present_mark_all_dirty();
    s_last_present_path = -1;
    hold_forget();
    std::fill(s_rec_previous, s_rec_previous + 5, -1);
}
}
