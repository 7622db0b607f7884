// Mask stencils: bit 0 of every drawing surface's stencil mirrors the VRAM mask bit that its
// colour alpha holds. Draws that write colour without keeping the stencil leave it stale; it
// is rebuilt from the alpha through a scratch copy, in tiles of at most 2048 x 2048, only over
// the damaged rectangles and only when a mask-checked draw needs it.
#include <algorithm>
#include <cmath>

#include "gl/backend/gl_backend_ops.h"
#include "gl/batch/gl_batch.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/backend/glb_state.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "platform/env.h"

using namespace glw;

namespace {

// Rectangles are half-open, and one missing extent is enough to make them empty. All zeros is
// therefore the cleared state.
bool empty(int i) { return s_wst_x0[i] >= s_wst_x1[i] || s_wst_y0[i] >= s_wst_y1[i]; }

// Keeps one bounding box per slot. An empty box is replaced rather than merged: merging 100 to 200
// into a cleared box would give 0 to 200.
void grow(int i, int x0, int y0, int x1, int y1) {
    if (x0 >= x1 || y0 >= y1) return;
    if (empty(i)) {
        s_wst_x0[i] = x0;
        s_wst_y0[i] = y0;
        s_wst_x1[i] = x1;
        s_wst_y1[i] = y1;
        return;
    }
    s_wst_x0[i] = std::min(s_wst_x0[i], x0);
    s_wst_y0[i] = std::min(s_wst_y0[i], y0);
    s_wst_x1[i] = std::max(s_wst_x1[i], x1);
    s_wst_y1[i] = std::max(s_wst_y1[i], y1);
}

// Rebuilds columns [x0, x1) by rows [y0, y1) of a wide slot (1x surface pixels).
void rebuild_part(int slot, int x0, int y0, int x1, int y1) {
    if (x0 >= x1 || y0 >= y1) return;
    // Damage is kept in 1x pixels and scaled here: at scale 4, column 54 becomes 216.
    const int S = s_out_scale;
    rebuild_target_stencil_tiled(s_wide_fbo[slot], S * g_wide_w, 512 * S, S * x0, S * y0, S * (x1 - x0),
                                 S * (y1 - y0));
}

}  // namespace

extern "C" {

// -1 means the environment has not been read yet; after the first call the value stays 0 or 1.
s32 s_wide_stencil_full = -1;

int wide_stencil_full(void) {
    if (s_wide_stencil_full < 0) {
        const char *v = platform_env_get("PSX_GL_WIDE_STENCIL_FULL");
        s_wide_stencil_full = v && v[0] == '1';
    }
    return s_wide_stencil_full;
}

// Adds the draw's bounding box, moved and stretched as the wide pass will place it, to the damage
// of the target's slot. Draws made with the mask check on add nothing, nor do targets that are not
// wide slots.
void wst_note_draw(GLuint target, const float *v, int count, int stride, int xoff, float stretch, float centre,
                   int mask_check) {
    if (!target || count < 1 || mask_check) return;
    const int slot = wide_slot_of(target);
    if (slot < 0) return;
    float xmin = v[0], xmax = v[0], ymin = v[1], ymax = v[1];
    for (int i = 1; i < count; ++i) {
        const float *p = v + static_cast<size_t>(i) * stride;
        xmin = std::min(xmin, p[0]);
        xmax = std::max(xmax, p[0]);
        ymin = std::min(ymin, p[1]);
        ymax = std::max(ymax, p[1]);
    }
    // A positive stretch scales about the centre. With centre 160 and 1.3375, x 0 goes to -54 and
    // x 320 to 374; an offset of 54 then makes them the surface edges 0 and 428.
    if (stretch > 0.0f && stretch != 1.0f) {
        xmin = (xmin - centre) * stretch + centre;
        xmax = (xmax - centre) * stretch + centre;
    } else if (stretch < 0.0f) {
        // A negative stretch leaves lo to hi unchanged and scales only what lies beyond. For width
        // 428, centre 160 and -1.3375, u is 160, so 0 to 320 stays and x 330 goes to 333.375.
        const float u = static_cast<float>(g_wide_w) * -0.5f / stretch;
        const float lo = centre - u, hi = centre + u;
        const auto map = [&](float x) {
            if (x < lo) return lo - (x - lo) * stretch;
            if (x > hi) return hi - (x - hi) * stretch;
            return x;
        };
        xmin = map(xmin);
        xmax = map(xmax);
        if (xmin > xmax) std::swap(xmin, xmax);
    }
    // The box is widened by a few pixels because too large a box only costs time, while one too
    // small would leave stale stencil behind. A ymin of 10.5 gives 8 and a ymax of 20.2 gives an
    // exclusive end of 24, both kept within the 512 rows.
    const int y0 = std::max(static_cast<int>(std::floor(ymin)) - 2, 0);
    const int y1 = std::min(static_cast<int>(std::ceil(ymax)) + 3, 512);
    const int x0 = std::max(xoff + static_cast<int>(std::floor(xmin)) - 2, 0);
    const int x1 = std::min(xoff + static_cast<int>(std::ceil(xmax)) + 3, static_cast<int>(g_wide_w));
    grow(slot, x0, y0, x1, y1);
}

void wst_add(int slot, int x0, int y0, int x1, int y1) {
    if (slot < 0 || slot >= kSlots) return;
    // Clipping may leave nothing, in which case grow ignores the rectangle.
    grow(slot, std::max(x0, 0), std::max(y0, 0), std::min(x1, static_cast<int>(g_wide_w)), std::min(y1, 512));
}

void wst_rebuild(int slot, int allow_defer) {
    if (slot < 0 || slot >= kSlots || !s_wide_fbo[slot] || empty(slot)) return;
    const int x0 = s_wst_x0[slot], y0 = s_wst_y0[slot], x1 = s_wst_x1[slot], y1 = s_wst_y1[slot];
    // A deferred rebuild does the margins now and keeps the 4:3 columns recorded as damage. With
    // width 428 and margin 54, damage from 30 to 400 rebuilds 30 to 54 and 374 to 400, leaving 54
    // to 374 for later.
    if (allow_defer && 0 < g_wide_off && g_wide_off < g_wide_w - g_wide_off) {
        const int cl = g_wide_off, cr = g_wide_w - g_wide_off;
        rebuild_part(slot, x0, y0, std::min(x1, cl), y1);
        rebuild_part(slot, std::max(x0, cr), y0, x1, y1);
        const int c0 = std::max(x0, cl), c1 = std::min(x1, cr);
        if (c0 < c1) {
            s_wst_x0[slot] = c0;
            s_wst_x1[slot] = c1;
        } else {
            // Nothing is left in the middle; equal x bounds alone make the box empty, so the rows
            // need no reset.
            s_wst_x0[slot] = s_wst_x1[slot] = 0;
        }
        return;
    }
    rebuild_part(slot, x0, y0, x1, y1);
    s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
}

// Completes what a deferred rebuild left over, before a mask-checked draw into the current wide
// surface. At scale 1 and in full mode rebuild_mask_stencils has already covered the whole
// surface.
void wide_stencil_ready(void) {
    if (!g_wide_cur || !s_mask_check || s_out_scale <= 1) return;
    if (wide_stencil_full()) return;
    const int slot = wide_slot_of(g_wide_cur);
    if (slot < 0 || empty(slot)) return;
    // Under these fast-mode conditions rebuild_mask_stencils defers the middle, and it stays
    // deferred here as well.
    if (s_wide_fast && wide_vp_width() <= 0 && !wide_bg_full() && !view_enabled) return;
    // The stencil is derived from the surface's alpha, so queued draws must have landed there
    // first.
    hiw_flush_queue();
    wst_rebuild(slot, 0);
}

void rebuild_target_stencil_tiled(GLuint fbo, int W, int H, int x, int y, int w, int h) {
    // Clips to the target, shrinking the size by what is cut off: x -10 with width 50 becomes x 0
    // with width 40.
    if (x < 0) {
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    w = std::min(w, W - x);
    h = std::min(h, H - y);
    if (w <= 0 || h <= 0 || !fbo) return;
    const int tw = std::min(w, 2048), th = std::min(h, 2048);
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch",
                        &s_scratch_refused_logged))
        return;
    ++s_wst_rebuilds;
    // The last tile of a row or column is cut to what remains: a width of 5120 is done as 2048,
    // 2048 and 1024.
    for (int ty = y; ty < y + h; ty += th) {
        for (int tx = x; tx < x + w; tx += tw) {
            const int cw = std::min(tw, x + w - tx), ch = std::min(th, y + h - ty);
            // A blit is clipped by the scissor of the framebuffer it writes, so a leftover scissor
            // could cut the copy short.
            glDisable(GL_SCISSOR_TEST);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            // The colour is copied because a texture must not be sampled while it is attached to
            // the framebuffer being drawn to. The tile lands at 0, 0 in the scratch.
            p_glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, W, H);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, cw, ch);
            glDisable(GL_BLEND);
            glEnable(GL_STENCIL_TEST);
            // The clear obeys both this mask and the scissor, so it resets bit 0 inside the tile
            // and nothing else. The draw that follows then writes 1 wherever a fragment passes,
            // with colour writes off so that the image stays untouched.
            glStencilMask(1);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glUseProgram(s_stencil_prog);
            p_glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
            p_glUniform1i(s_stencil_u.src, 0);
            // The scratch copy starts at 0, 0 while the fragments lie at tx, ty, so the program is
            // given the tile's origin. It is set back to zero after the loops.
            p_glUniform2i(s_stencil_u.off, tx, ty);
            p_glBindVertexArray(s_empty_vao);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    }
    p_glUniform2i(s_stencil_u.off, 0, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_draw_state_neutral();
}

void rebuild_target_stencil(GLuint fbo, int W, int H) { rebuild_target_stencil_tiled(fbo, W, H, 0, 0, W, H); }

// Brings the stencils up to date when they are marked invalid. Above scale 1 it works from the
// recorded damage; at scale 1 it redoes whole surfaces. The queue is drawn first so that the alpha
// being read is final.
void rebuild_mask_stencils(void) {
    if (s_stencil_valid || !s_raster_ok) return;
    hiw_flush_queue();
    if (s_out_scale > 1) {
        if (s_stencil_stale.valid) {
            const GlRect &r = s_stencil_stale;
            const int s = s_hr_scale, S = s_out_scale;
            // The stale rectangle has inclusive ends, hence the + 1: x 0 to 319 is 320 columns.
            const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
            rebuild_target_stencil_tiled(s_hr_fbo, 1024 * s, 512 * s, r.x0 * s, r.y0 * s, w * s, h * s);
            if (s_hiw) {
                for (int i = 0; i < s_hiw_n; ++i) {
                    const HiwTile &t = s_hiw_t[i];
                    // Cuts the stale columns to the tile, whose x1 is exclusive, then makes them
                    // relative to it. For a tile of 320 to 640 and stale x 300 to 400, l is 320
                    // and rr 401, so tile columns 0 to 81 are rebuilt.
                    const int l = std::max(t.x0, static_cast<int>(r.x0)), rr = std::min(t.x1, r.x1 + 1);
                    if (l >= rr) continue;
                    rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * S, 512 * S, (l - t.x0) * S, r.y0 * S,
                                                 (rr - l) * S, h * S);
                }
            }
        }
        const bool defer = s_wide_fast && wide_vp_width() < 1 && !wide_bg_full() && !view_enabled &&
                           !wide_stencil_full();
        for (int i = 0; i < kSlots; ++i) {
            if (!s_wide_fbo[i]) continue;
            // Full mode marks the entire surface as damaged, so the call below rebuilds all of it
            // whatever was recorded.
            if (wide_stencil_full() && g_wide_w > 0) wst_add(i, 0, 0, g_wide_w, 512);
            wst_rebuild(i, defer ? 1 : 0);
        }
    } else {
        const int s = s_hr_scale;
        rebuild_target_stencil(s_hr_fbo, 1024 * s, 512 * s);
        for (int i = 0; i < kSlots; ++i) {
            if (!s_wide_fbo[i]) continue;
            rebuild_target_stencil(s_wide_fbo[i], s_out_scale * g_wide_w, 512 * s);
            // The whole surface was just rebuilt, so its recorded damage is cleared.
            s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
        }
    }
    s_stencil_stale.valid = 0;
    s_stencil_valid = 1;
}
}
