// VRAM fill and VRAM-to-VRAM copy on the GPU. Both wrap at the VRAM edges as the console does
// (and as the software rasteriser does): a rectangle crossing the right or bottom edge is cut
// into up to four pieces. A copy stages its whole source in the copy/stencil scratch before
// drawing any destination piece, so overlapping source and destination read the old pixels.
#include <algorithm>

#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_internal.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gpu/sw_renderer.h"

namespace {

struct Piece {
    int x, y, w, h;  // in VRAM
    int ox, oy;      // offset inside the whole rectangle
};

// The rectangle at (x mod 1024, y mod 512) cut at the VRAM edges.
int wrap_pieces(int x, int y, int w, int h, Piece out[4]) {
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int w0 = std::min(w, 1024 - x), h0 = std::min(h, 512 - y);
    int n = 0;
    out[n++] = Piece{x, y, w0, h0, 0, 0};
    if (w > w0) out[n++] = Piece{0, y, w - w0, h0, w0, 0};
    if (h > h0) out[n++] = Piece{x, 0, w0, h - h0, 0, h0};
    if (w > w0 && h > h0) out[n++] = Piece{0, 0, w - w0, h - h0, w0, h0};
    return n;
}

float channel(u16 colour, int shift) {
    const int k = (colour >> shift) & 31;
    return gl_renderer_accurate_blending() ? static_cast<float>(k * 8) / 255.0f : static_cast<float>(k) / 31.0f;
}

// The blit program's two mask passes over a destination quad, with the textured stencil rule.
void draw_copy_passes(GLint stp_pass, int x0, int y0, int x1, int y1) {
    const float l = static_cast<float>(x0), t = static_cast<float>(y0);
    const float r = static_cast<float>(x1), b = static_cast<float>(y1);
    const float quad[12] = {l, t, r, t, l, b, r, t, r, b, l, b};
    p_glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STREAM_DRAW);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    for (int pass = 1; pass <= 2; ++pass) {
        if (s_mask_check) {
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, pass == 2 || s_mask_set ? GL_INVERT : GL_KEEP);
        } else {
            glStencilFunc(GL_ALWAYS, pass == 2 ? 1 : s_mask_set, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glUniform1i(stp_pass, pass);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
}

// Window copies: which destination columns of the chunk took their source from a tile.
u8 s_col_from_tile[1024];

// Draws destination columns [l, r) of piece d into a tile from the bound source texture.
void tile_draw_run(const HiwTile &t, const Piece &d, int l, int r, GLuint src, int div, int off_x, int off_y) {
    const int S = s_out_scale;
    glBindTexture(GL_TEXTURE_2D, src);
    p_glUniform1i(s_blit_hi_u.src_div, div);
    p_glUniform2i(s_blit_hi_u.src_off, off_x, off_y);
    glScissor((l - t.x0) * S, d.y * S, (r - l) * S, d.h * S);
    draw_copy_passes(s_blit_hi_u.stp_pass, l, d.y, r, d.y + d.h);
}

// The tile part of one destination piece of a copy whose source block sits staged at 1x in
// the copy scratch (at the piece's offset). Columns a tile holds at the high scale are
// gathered from it; the others are scaled up from the 1x block.
void tile_copy_piece(const Piece &d, int sx, int sy) {
    const int S = s_out_scale;
    int lo = 1024, hi = -1;
    for (int i = 0; i < s_hiw_n; ++i) {
        const int l = std::max(s_hiw_t[i].x0, d.x), r = std::min(s_hiw_t[i].x1, d.x + d.w);
        if (l < r) {
            lo = std::min(lo, l);
            hi = std::max(hi, r);
        }
    }
    if (lo >= hi) return;
    const int chunk = s_gl_max_dim > 0 ? std::max(1, s_gl_max_dim / S) : hi - lo;
    const int src_x0 = (sx + d.ox) & 1023, src_y0 = (sy + d.oy) & 511;
    const bool right_to_left = src_x0 < d.x;
    const int nchunks = (hi - lo + chunk - 1) / chunk;
    for (int k = 0; k < nchunks; ++k) {
        const int c0 = lo + (right_to_left ? nchunks - 1 - k : k) * chunk, cw = std::min(chunk, hi - c0);
        std::fill(s_col_from_tile + c0, s_col_from_tile + c0 + cw, u8{0});
        // Gather: tile-held source columns into the window copy scratch.
        bool scratch_ok = true;
        for (int i = 0; i < s_hiw_n && scratch_ok; ++i) {
            const HiwTile &t = s_hiw_t[i];
            for (int dc = c0; dc < c0 + cw;) {
                const int sc = (src_x0 + dc - d.x) & 1023;
                if (sc < t.x0 || sc >= t.x1) {
                    ++dc;
                    continue;
                }
                const int run = std::min({c0 + cw - dc, t.x1 - sc, 1024 - sc});
                if (!stage_tex_grow(s_hiw_scratch_tex, &s_hiw_scratch_w, &s_hiw_scratch_h, cw * S, d.h * S,
                                    "high-resolution copy scratch", &s_hiw_scratch_refused_logged)) {
                    scratch_ok = false;
                    break;
                }
                p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
                p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hiw_scratch_fbo);
                glDisable(GL_SCISSOR_TEST);
                // Source rows wrap at the bottom of VRAM: at most two bands.
                for (int row = 0; row < d.h;) {
                    const int sr = (src_y0 + row) & 511, band = std::min(d.h - row, 512 - sr);
                    p_glBlitFramebuffer((sc - t.x0) * S, sr * S, (sc + run - t.x0) * S, (sr + band) * S,
                                        (dc - c0) * S, row * S, (dc - c0 + run) * S, (row + band) * S,
                                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    row += band;
                }
                std::fill(s_col_from_tile + dc, s_col_from_tile + dc + run, u8{1});
                dc += run;
            }
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Draw: columns without a tile source from the 1x block, then those with one.
        for (int i = 0; i < s_hiw_n; ++i) {
            const HiwTile &t = s_hiw_t[i];
            const int l = std::max(t.x0, c0), r = std::min(t.x1, c0 + cw);
            if (l >= r) continue;
            p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
            glViewport(0, 0, (t.x1 - t.x0) * S, 512 * S);
            glEnable(GL_SCISSOR_TEST);
            glDisable(GL_BLEND);
            p_glUseProgram(s_blit_hi_prog);
            p_glActiveTexture(GL_TEXTURE0);
            p_glUniform1i(s_blit_hi_u.src, 0);
            p_glUniform1i(s_blit_hi_u.maskset, s_mask_set);
            p_glUniform1f(s_blit_hi_u.shift, s_shift_hi);
            p_glUniform1f(s_blit_hi_u.xoff, static_cast<float>(-t.x0));
            p_glUniform1f(s_blit_hi_u.xhalf, static_cast<float>(t.x1 - t.x0) * 0.5f);
            p_glBindVertexArray(s_blit_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
            for (u8 sweep = 0; sweep < 2; ++sweep) {
                for (int c = l; c < r;) {
                    if (s_col_from_tile[c] != sweep) {
                        ++c;
                        continue;
                    }
                    int e = c;
                    while (e < r && s_col_from_tile[e] == sweep) ++e;
                    if (sweep == 0)
                        tile_draw_run(t, d, c, e, s_scratch_tex, S, t.x0 - (d.x - d.ox), -(d.y - d.oy));
                    else
                        tile_draw_run(t, d, c, e, s_hiw_scratch_tex, 1, (t.x0 - c0) * S, -d.y * S);
                    c = e;
                }
            }
            glBindTexture(GL_TEXTURE_2D, 0);
            gl_draw_state_neutral();
        }
    }
}

}  // namespace

int glb_guard_wrapped_write(const char *label, int x, int y, int w, int h) {
    if (w < 1 || h < 1) return pass_refuse_write(label, x, y, w, h);
    Piece pieces[4];
    const int n = wrap_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i)
        if (const int refused = pass_refuse_write(label, pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h))
            return refused;
    return 0;
}

extern "C" {

int glb_fill_rect_ex(int x, int y, int w, int h, u16 colour) {
    if (const int refused = glb_guard_wrapped_write("fill", x, y, w, h)) return refused;
    if (!glb_untextured_software([&] { sw_fill_rect(x, y, w, h, colour); })) return 0;
    if (w < 1 || h < 1) return 0;
    pgxp_depth_request_clear(PGXP_CLEAR_FILL);
    coherence_flush_batches(GL_SITE_FILL);
    flush_cpu_upload();
    const float r = channel(colour, 0), g = channel(colour, 5), b = channel(colour, 10);
    const int s = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    Piece pieces[4];
    const int n = wrap_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i) fill_segment(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, r, g, b);
    // The tiles after the full-VRAM surface: a tile clear leaves its tile bound.
    if (s_hiw)
        for (int i = 0; i < n; ++i) hiw_clear_rect(pieces[i].x, pieces[i].y, pieces[i].w, pieces[i].h, r, g, b);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!coherence_cpu_leads()) s_gpu_dirty = 1;
    const int fx = x & 1023, fy = y & 511, fw = std::min(w, 1024), fh = std::min(h, 512);
    coh_note(COH_FILL, fx, fy, fx + fw - 1, fy + fh - 1);
    for (int i = 0; i < n; ++i) present_dirty_mark(pieces[i].x, pieces[i].y, pieces[i].x + pieces[i].w - 1,
                                                   pieces[i].y + pieces[i].h - 1);
    ++s_probe_dirty_marks;
    return 0;
}

int glb_copy_rect_ex(int sx, int sy, int dx, int dy, int w, int h) {
    if (const int refused = glb_guard_wrapped_write("copy", dx, dy, w, h)) return refused;
    if (!glb_untextured_software([&] { sw_copy_rect(sx, sy, dx, dy, w, h); })) return 0;
    if (w < 1 || h < 1) return 0;
    coherence_flush_batches(GL_SITE_COPY);
    flush_cpu_upload();
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int s = s_hr_scale;
    // The copy/stencil scratch holds the staged block; a refusal (printed once) ends the GL side.
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * s, h * s, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return 0;

    // The whole source into the scratch first, piece by piece at its place in the block.
    Piece src[4], dst[4];
    const int ns = wrap_pieces(sx, sy, w, h, src);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    for (int i = 0; i < ns; ++i) {
        const Piece &p = src[i];
        p_glBlitFramebuffer(p.x * s, p.y * s, (p.x + p.w) * s, (p.y + p.h) * s, p.ox * s, p.oy * s,
                            (p.ox + p.w) * s, (p.oy + p.h) * s, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);

    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s, 512 * s);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    p_glUniform1i(s_blit_u.src, 0);
    p_glUniform1i(s_blit_u.maskset, s_mask_set);
    p_glUniform1i(s_blit_u.src_div, 1);
    p_glBindVertexArray(s_blit_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    const int nd = wrap_pieces(dx, dy, w, h, dst);
    for (int i = 0; i < nd; ++i) {
        const Piece &p = dst[i];
        glScissor(p.x * s, p.y * s, p.w * s, p.h * s);
        p_glUniform2i(s_blit_u.src_off, (p.ox - p.x) * s, (p.oy - p.y) * s);
        draw_copy_passes(s_blit_u.stp_pass, p.x, p.y, p.x + p.w, p.y + p.h);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_neutral();
    if (s_hiw && s_hiw_n > 0) {
        hiw_flush_queue();
        for (int i = 0; i < nd; ++i) tile_copy_piece(dst[i], sx, sy);
        gl_draw_state_neutral();
    }

    for (int i = 0; i < nd; ++i) {
        const Piece &p = dst[i];
        rect_add(&s_pack_dirty, p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
        if (!coherence_cpu_leads()) rect_add(&s_cpu_dirty, p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
        present_dirty_mark(p.x, p.y, p.x + p.w - 1, p.y + p.h - 1);
    }
    if (!coherence_cpu_leads()) s_gpu_dirty = 1;
    coh_note(COH_COPY_SRC, sx & 1023, sy & 511, (sx & 1023) + w - 1, (sy & 511) + h - 1);
    coh_note(COH_COPY_DST, dx & 1023, dy & 511, (dx & 1023) + w - 1, (dy & 511) + h - 1);
    ++s_probe_dirty_marks;
    return 0;
}
}
