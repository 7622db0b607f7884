// The native-wide operations of GL_BACKEND: configuration, view, target, clears, the stretched
// full-screen background fill and the reads of a wide surface.
#include <algorithm>
#include <memory>
#include <new>

#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"

using namespace glw;

namespace {

// Draws everything queued, flat batch first and then textured, noting the site before each flush;
// 1 names the flat batch and 0 the textured one.
void flush_both(s32 site) {
    batch_site_note(1, site);
    flush_flat_batch_impl();
    batch_site_note(0, site);
    flush_tex_batch_impl();
}

// Two scales for a 5-bit channel. With accurate blending it is the 8-bit value k * 8 over 255, so
// 31 gives 248 / 255, about 0.973; otherwise 31 gives exactly 1.0.
float channel(u16 colour, int shift) {
    const int k = (colour >> shift) & 31;
    return gl_renderer_accurate_blending() ? static_cast<float>(k * 8) / 255.0f : static_cast<float>(k) / 31.0f;
}

// Clears rows [y, y + h) of a wide surface over surface columns [x0, x1) (scaled pixels).
void clear_rows(GLuint fbo, int y, int h, int x0, int x1, u16 colour) {
    const int S = s_out_scale;
    // Rows outside the surface are cut off, not wrapped: at scale 2, y = 500 with h = 20 clears
    // rows 1000 to 1023.
    const int top = std::max(y * S, 0), bottom = std::min((y + h) * S, 512 * S);
    if (bottom <= top || x1 <= x0) return;
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, S * g_wide_w, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    // glClear ignores the viewport; it is the scissor that limits the clear to these rows and
    // columns.
    glScissor(x0, top, x1 - x0, bottom - top);
    glClearColor(channel(colour, 0), channel(colour, 5), channel(colour, 10), (colour & 0x8000) ? 1.0f : 0.0f);
    // The mask bit of the colour goes to both alpha and stencil, so later mask tests agree with
    // the cleared pixels. The full stencil mask below is needed because glClear honours it and
    // would otherwise leave some old bits standing.
    glClearStencil((colour & 0x8000) ? 1 : 0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Lookup only: 0 when no slot holds this base, so a read of an unknown surface ends early in the
// callers.
GLuint existing_surface(int base) {
    if (!s_raster_ok || !s_ctx || g_wide_w <= 0) return 0;
    for (int i = 0; i < kSlots; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return s_wide_fbo[i];
    return 0;
}

// Reads rows [row0, row0 + rows) of a wide surface with alpha forced opaque.
bool read_rows(GLuint fbo, int row0, int rows, u32 *dst, int stride_px) {
    const int W = g_wide_w * s_out_scale;
    // A failed allocation becomes a false result, so no exception leaves through the C interface.
    std::unique_ptr<u32[]> tmp(new (std::nothrow) u32[static_cast<size_t>(W) * rows]);
    if (!tmp) return false;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl_read_pixels_finished(0, row0, W, rows, GL_BGRA, GL_UNSIGNED_BYTE, tmp.get());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < rows; ++r) {
        const u32 *src = tmp.get() + static_cast<size_t>(r) * W;
        u32 *out = dst + static_cast<size_t>(r) * stride_px;
        // Rows are packed tightly in tmp but stride_px apart in dst. Alpha carries the mask bit on
        // these surfaces, hence it is overwritten for display.
        for (int c = 0; c < W; ++c) out[c] = src[c] | 0xFF000000u;
    }
    return true;
}

}  // namespace

extern "C" {

void glb_wide_configure(int width, int off) {
    if (!s_raster_ok) return;
    if (s_fb_mode == 1) {
        batch_site_note(1, GL_SITE_WIDE);
        flush_flat_batch_impl();
    }
    // Queued draws are finished before the surfaces they may target are freed or the offset
    // changes.
    batch_site_note(0, GL_SITE_WIDE);
    flush_tex_batch_impl();
    hiw_flush_queue();
    if (width <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    // Only a new width costs the surfaces; a change of offset alone keeps them and their contents.
    if (width != g_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    g_wide_w = width;
    g_wide_off = off;
}

void glb_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    // A disabled view is stored as all zeros, so switching it off twice compares equal below and
    // does not flush again.
    if (!enabled) shift = pad_left = pad_right = 0;
    const int on = enabled ? 1 : 0;
    if (on == view_enabled && shift == view_shift && pad_left == view_pad_left && pad_right == view_pad_right) return;
    flush_both(GL_SITE_WIDE);
    view_enabled = on;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

u16 *glb_wide_set_target(int base) {
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return nullptr;
    }
    flush_both(GL_SITE_WIDE);
    // A result of 0 means there is no wide target, which is what glb_flat_rect_wide checks. The
    // function returns null in every case, since the surface lives in GL and has no CPU pointer to
    // hand out.
    g_wide_cur = wide_fbo_for(base);
    g_wide_cur_base = base;
    return nullptr;
}

void glb_wide_disable_target(void) {
    flush_both(GL_SITE_WIDE);
    g_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, u16 colour) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    batch_site_note(0, GL_SITE_WIDE);
    flush_tex_batch_impl();
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    clear_rows(fbo, y, h, 0, g_wide_w * s_out_scale, colour);
}

void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off < 1) return;
    flush_both(GL_SITE_WIDE);
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    // The margins are g_wide_off wide on each side. With width 400, offset 40 and scale 2, m is 80
    // and W is 800, so bit 0 of sides clears columns 0 to 79 and bit 1 clears 720 to 799. Margins
    // that would meet in the middle are refused.
    const int S = s_out_scale, m = g_wide_off * S, W = g_wide_w * S;
    if (2 * m >= W) return;
    if (sides & 1) clear_rows(fbo, y, h, 0, m, colour);
    if (sides & 2) clear_rows(fbo, y, h, W - m, W, colour);
}

int glb_render_wide_display(u32 *out, int stride_bytes, int base, int y, int h) {
    const GLuint fbo = existing_surface(base);
    if (!fbo || !out || h <= 0) return 0;
    flush_both(GL_SITE_WIDE);
    // Batches, waiting uploads and the hiw queue all go out before the centre is blitted, so the
    // picture read back includes them.
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(fbo, base);
    glFinish();
    const int S = s_out_scale;
    // The height is cut at the bottom of the surface: at scale 2, y = 500 with h = 20 gives 24
    // rows instead of 40. The return value counts the pixels written, so dividing it by the scaled
    // width tells the caller the real height.
    const int row0 = std::max(y * S, 0), rows = std::min(h * S, 512 * S - row0);
    if (rows <= 0) return 0;
    if (!read_rows(fbo, row0, rows, out, stride_bytes / 4)) return 0;
    return g_wide_w * S * rows;
}

int glb_wide_dump_full(u32 *out, int capacity, int *out_w, int *out_h, int base) {
    const GLuint fbo = existing_surface(base);
    if (!fbo || !out) return 0;
    batch_site_note(0, GL_SITE_WIDE);
    flush_tex_batch_impl();
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(fbo, base);
    glFinish();
    const int S = s_out_scale, W = g_wide_w * S;
    int rows = 512 * S;
    // capacity counts pixels and is rounded down to whole rows: 10000 at a width of 800 allows 12.
    // Zero or less means no limit.
    if (capacity > 0 && static_cast<s64>(capacity) < static_cast<s64>(W) * rows) rows = capacity / W;
    if (rows <= 0) return 0;
    if (!read_rows(fbo, 0, rows, out, W)) return 0;
    if (out_w) *out_w = W;
    if (out_h) *out_h = rows;
    return W * rows;
}

int glb_flat_rect_wide(int x, int w) {
    // The width of the 4:3 frame without its margins: 400 - 2 * 40 = 320. With base 0, a rectangle
    // at x = 0 qualifies from w = 320; 319 does not.
    const int canon = g_wide_w - 2 * g_wide_off;
    if (!g_wide_cur || canon <= 0 || x > g_wide_cur_base || x + w < g_wide_cur_base + canon) return 0;
    if (s_fb_mode == 1) {
        batch_site_note(1, GL_SITE_FLAT_RECT);
        flush_flat_batch_impl();
    }
    // Earlier primitives must land first, both to keep the drawing order and to leave the
    // rectangle alone in its batch.
    flush_both(GL_SITE_FLAT_RECT);
    return 1;
}

void glb_flat_rect_wide_fill(int y, int h, u16 colour) {
    if (s_ws_ablate == 1) return;
    wide_stencil_ready();
    hiw_flush_queue();
    if (!s_mask_check) wst_add(wide_slot_of(g_wide_cur), 0, y, g_wide_w, y + h);
    if (g_wide_w <= 0) return;
    const int S = s_out_scale;
    // The fourth colour component carries the mask bit to be set, not an opacity.
    const float code = s_mask_set ? 1.0f : 0.0f;
    const auto ch = [&](int shift) { return static_cast<float>(((colour >> shift) & 31) * 8) / 255.0f; };
    const float r = ch(0), g = ch(5), b = ch(10);
    const float x0 = 0.0f, x1 = static_cast<float>(g_wide_w), y0 = static_cast<float>(y),
                y1 = static_cast<float>(y + h);
    const GeoVertex v[6] = {{{x0, y0}, {r, g, b, code}}, {{x1, y0}, {r, g, b, code}}, {{x0, y1}, {r, g, b, code}},
                            {{x1, y0}, {r, g, b, code}}, {{x0, y1}, {r, g, b, code}}, {{x1, y1}, {r, g, b, code}}};
    const int semi = s_semi_on ? s_semi_mode : -1;
    p_glBindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    // The area bounds are inclusive, hence the + 1 in the scissor height. An area of 0 to 239 with
    // a pass at row 100, 50 high, leaves rows 100 to 149. An empty overlap gives height 0 and
    // draws nothing; the horizontal bounds are deliberately not applied.
    int a0 = std::max(static_cast<int>(s_area_y1), 0), a1 = std::min(static_cast<int>(s_area_y2), 511);
    if (s_pass_active & 1) {
        a0 = std::max(a0, static_cast<int>(s_pass_y));
        a1 = std::min(a1, static_cast<int>(s_pass_y + s_pass_h - 1));
    }
    glScissor(0, a0 * S, g_wide_w * S, std::max(a1 - a0 + 1, 0) * S);
    gl_blend_for_semi(semi);
    gl_mask_stencil(s_mask_set, s_mask_check);
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_u.xoff, 0.0f);
    // Half the target width in unscaled pixels: 200 for a surface of 400, against 512 for the
    // 1024-wide VRAM.
    p_glUniform1f(s_geo_u.xhalf, static_cast<float>(g_wide_w) * 0.5f);
    if (s_hiw) p_glUniform1f(s_geo_u.shift, s_shift_hi);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    if (s_bcls_on && !s_fg_drawing)
        geo_bloom_passes(GL_TRIANGLES, 0, 6, semi, 0, s_mask_set, s_mask_check);
    // Uniform values stay with the program, so the VRAM values are put back; otherwise the next
    // draw through s_geo_prog would be scaled for the wide surface.
    p_glUniform1f(s_geo_u.shift, s_shift_hr);
    p_glUniform1f(s_geo_u.xoff, 0.0f);
    p_glUniform1f(s_geo_u.xhalf, 512.0f);
    gl_draw_state_neutral();
}
}
