// GL targets of render passes: colour framebuffers made once and resized only when the size
// changes, nearest blits between framebuffers, the native-wide surface of a pass, generation
// slot textures, the capture of the picture now in the surfaces into a generation image, and
// the read-backs that verification compares.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "framegen/fg_gl_objects.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gl.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/wide/wide_surfaces.h"
#include "widescreen/ws_config.h"
#include "widescreen/ws_tags.h"

extern "C" {

// Brings queued batches, lines and CPU uploads into the surfaces. The journal calls it before
// copying a region out, so the saved copy holds everything drawn up to then.
void pass_flush_pending(s32 site) {
    coherence_flush_batches(site);
    flush_line_batch();
    flush_cpu_upload();
}

// The caller's variables are both result and cache: a matching size answers 1 with no GL calls,
// otherwise the old objects are deleted and new ones made. A null renderbuffer gives a colour-only
// target, as for the journal's raw copy.
int pass_make_color_fbo(GLuint *texture, GLuint *renderbuffer, GLuint *framebuffer, s32 *width_out, s32 *height_out,
                        int w, int h, GLenum internal_format, GLenum format, GLenum type) {
    // Only the size is compared, so one set of variables must keep to one format and type.
    if (*framebuffer && *width_out == w && *height_out == h) return 1;
    if (*framebuffer) p_glDeleteFramebuffers(1, framebuffer);
    if (*texture) glDeleteTextures(1, texture);
    if (renderbuffer && *renderbuffer) p_glDeleteRenderbuffers(1, renderbuffer);
    *framebuffer = *texture = 0;
    if (renderbuffer) *renderbuffer = 0;
    *width_out = *height_out = 0;
    // Counted before the outcome is known. The planner compares this total with its value at pass
    // begin to leave passes that made objects out of the cost average.
    ++s_pass_allocs;
    // Older errors are recorded and drained first, so the check after creation sees only errors
    // raised here.
    s_pass_begin_diag.gl_error_before = glGetError();
    gl_drain_errors();
    *texture = make_tex(internal_format, w, h, format, type);
    glBindTexture(GL_TEXTURE_2D, 0);
    GLuint rb = 0;
    if (renderbuffer) {
        p_glGenRenderbuffers(1, renderbuffer);
        p_glBindRenderbuffer(GL_RENDERBUFFER, *renderbuffer);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        rb = *renderbuffer;
    }
    const int complete = make_fbo(framebuffer, *texture, rb);
    s_pass_begin_diag.fbo_status = s_last_fbo_status;
    s_pass_begin_diag.gl_error = glGetError();
    // On failure the names go back to 0 and the sizes stay 0, so the next call tries again from
    // nothing.
    if (!complete || s_pass_begin_diag.gl_error != GL_NO_ERROR) {
        if (*framebuffer) p_glDeleteFramebuffers(1, framebuffer);
        if (*texture) glDeleteTextures(1, texture);
        if (renderbuffer && *renderbuffer) p_glDeleteRenderbuffers(1, renderbuffer);
        *framebuffer = *texture = 0;
        if (renderbuffer) *renderbuffer = 0;
        return 0;
    }
    *width_out = w;
    *height_out = h;
    return 1;
}

// Copies without scaling: both rectangles are w by h, and GL allows only nearest filtering once
// stencil is in the mask. The scissor test would clip the copy, so it is switched off and left
// off. Both framebuffer bindings end at 0, so callers must bind again before drawing.
void pass_blit(GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
    glDisable(GL_SCISSOR_TEST);
    // Every stencil bit is copied; the renderer's own write mask is kept.
    GLint stencil_mask = 0xFF;
    if (mask & GL_STENCIL_BUFFER_BIT) {
        glGetIntegerv(GL_STENCIL_WRITEMASK, &stencil_mask);
        glStencilMask(0xFF);
    }
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    if (mask & GL_STENCIL_BUFFER_BIT) glStencilMask(static_cast<GLuint>(stencil_mask));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Finds the wide surface whose base equals x exactly; 0 means wide output is off or no slot has
// that base.
GLuint pass_wide_fbo_for(int x) {
    if (glw::g_wide_w <= 0) return 0;
    for (int i = 0; i < glw::kSlots; ++i)
        if (glw::s_wide_fbo[i] && glw::s_wide_base[i] == x) return glw::s_wide_fbo[i];
    return 0;
}

// Makes sure the slot owns at least the asked number of w by h textures. At an unchanged size it
// only adds to them; a refusal leaves its reason in the begin record.
int pass_gen_reserve(int slot, u32 images, int w, int h) {
    if (slot < 0 || slot >= static_cast<int>(PGEN_SLOTS)) return 0;
    // Widened to 64 bits before multiplying. At 2560x1440 a position takes 44236800 bytes, so 256
    // MiB holds 6, or PGEN_IMAGES if that is lower. An empty size is bounded by PGEN_IMAGES alone.
    const u64 bytes = static_cast<u64>(std::max(w, 0)) * static_cast<u64>(std::max(h, 0)) * 12u;
    const u64 limit = bytes ? std::min<u64>(268435456ull / bytes, PGEN_IMAGES) : static_cast<u64>(PGEN_IMAGES);
    if (images > PGEN_IMAGES || images > limit) {
        s_pass_begin_diag.resource = "generation_slot_cap";
        return 0;
    }
    // A new size makes every texture of the slot useless. The generation's count is cleared too,
    // so it no longer refers to pictures that were deleted.
    if (s_pgen_alloc_w[slot] != w || s_pgen_alloc_h[slot] != h) {
        for (u32 i = 0; i < PGEN_IMAGES; ++i) {
            if (s_ctx && s_pgen_tex[slot][i]) glDeleteTextures(1, &s_pgen_tex[slot][i]);
            s_pgen_tex[slot][i] = 0;
        }
        s_pgen_alloc_n[slot] = 0;
        s_pgen[slot].count = 0;
        s_pgen_alloc_w[slot] = w;
        s_pgen_alloc_h[slot] = h;
    }
    // The count grows with each finished texture, so after a failure the earlier ones stay owned
    // and a later call carries on from there.
    while (s_pgen_alloc_n[slot] < images) {
        s_pass_begin_diag.gl_error_before = glGetError();
        gl_drain_errors();
        const GLuint t = make_tex(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        ++s_pass_allocs;
        s_pass_begin_diag.gl_error = glGetError();
        if (!t || s_pass_begin_diag.gl_error != GL_NO_ERROR) {
            if (t) glDeleteTextures(1, &t);
            s_pass_begin_diag.resource = "generation_texture";
            return 0;
        }
        s_pgen_tex[slot][s_pgen_alloc_n[slot]++] = t;
    }
    return 1;
}

void pass_capture_into(u32 texture, int slot) {
    if (!s_ctx || !texture || slot < 0 || slot >= static_cast<int>(PGEN_SLOTS)) return;
    const PassGeneration &g = s_pgen[slot];
    hiw_flush_queue();
    GLuint src = s_hr_fbo;
    int sx = 0, sy = 0, w = 0, h = 0;
    if (g.source_path == 1) {
        src = pass_wide_fbo_for(g.cap_x);
        if (!src) return;
        const int S = s_out_scale > 0 ? s_out_scale : 1;
        const int slot_w = wide_slot_of(src);
        // Applies only when the band between the two side margins has a positive width.
        if (gpu_ws_background_requires_full_composite() && gpu_ws_netplay_local_viewport_width() <= 0 &&
            glw::g_wide_w > 2 * glw::g_wide_off) {
            // The wide background is drawn from the hi-res display band: compose it first.
            const int band = glw::g_wide_w - 2 * glw::g_wide_off;
            pass_blit(s_hr_fbo, src, g.cap_x * S, g.cap_y * S, glw::g_wide_off * S, g.cap_y * S, band * S, g.cap_h * S,
                      GL_COLOR_BUFFER_BIT);
            if (slot_w >= 0) {
                const int y0 = g.cap_y, y1 = g.cap_y + g.cap_h;
                // The composed rows join the slot's dirty range. An empty range takes the new rows
                // as they are; otherwise the two are merged, so 10..50 with 40..120 becomes
                // 10..120.
                if (glw::s_dyn_wide_y0[slot_w] >= glw::s_dyn_wide_y1[slot_w]) {
                    glw::s_dyn_wide_y0[slot_w] = y0;
                    glw::s_dyn_wide_y1[slot_w] = y1;
                } else {
                    glw::s_dyn_wide_y0[slot_w] = std::min(glw::s_dyn_wide_y0[slot_w], y0);
                    glw::s_dyn_wide_y1[slot_w] = std::max(glw::s_dyn_wide_y1[slot_w], y1);
                }
            }
        }
        // The whole surface width is taken from column 0, because cap_x has already chosen the
        // slot and is no offset inside it.
        sx = 0;
        sy = g.cap_y * S;
        w = glw::g_wide_w * S;
        h = g.cap_h * S;
    } else {
        const int S = s_hr_scale > 0 ? s_hr_scale : 1;
        sx = g.cap_x * S;
        sy = g.cap_y * S;
        w = g.cap_w * S;
        h = g.cap_h * S;
    }
    // Cut to the generation's pixel size, since glCopyTexSubImage2D rejects an area running past
    // the texture.
    w = std::min(w, g.pix_w);
    h = std::min(h, g.pix_h);
    if (w <= 0 || h <= 0) return;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindTexture(GL_TEXTURE_2D, texture);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, sx, sy, w, h);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

// Reads into a buffer that the caller owns and can pass again: it grows when needed and never
// shrinks. Raw pixels take 2 bytes, colour pixels 4.
int pass_verify_read(GLuint framebuffer, int x, int y, int w, int h, int raw, u8 **out, size_t *cap) {
    if (!framebuffer || w <= 0 || h <= 0) return 0;
    const size_t need = static_cast<size_t>(w) * static_cast<size_t>(h) * (raw ? 2u : 4u);
    if (*cap < need) {
        // Kept in a separate pointer so that a failed realloc leaves the caller's buffer and
        // capacity valid.
        u8 *grown = static_cast<u8 *>(std::realloc(*out, need));
        if (!grown) return 0;
        *out = grown;
        *cap = need;
    }
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // Rows must be packed tightly to fit the computed size: three raw pixels are 6 bytes, but GL's
    // default alignment of 4 would step 8. The default is put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (raw)
        gl_read_pixels_finished(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *out);
    else
        gl_read_pixels_finished(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, *out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}
}
