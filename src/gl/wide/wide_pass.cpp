// The second pass of a batch: into the current native-wide surface, translated so that the
// framebuffer's 4:3 area sits between the margins (backdrops stretched over the width), and
// into the high-resolution window tiles. Both go through the draw queue when it can take
// them, else they are drawn at once.
#include "gl/wide/wide_pass.h"

#include <algorithm>
#include <cmath>

#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/hires/hiw.h"
#include "gl/programs/gl_programs.h"
#include "gl/readback/gl_readback.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "gpu/backdrop_stretch.h"
#include "widescreen/ws_tags.h"

using namespace glw;

namespace {

// The draw's own fields of a queue record.
void describe(HiwCmd *c, const GlWideDraw &d) {
    // Opaque is stored as 0x80, apart from the values 0 to 7 that the low three bits can hold: -1
    // gives 0x80, 2 gives 2.
    c->blend = d.blend < 0 ? 0x80 : static_cast<u8>(d.blend & 7);
    c->mask_set = static_cast<u8>(d.mask_set);
    c->vram_tex = d.vram_tex;
    c->palette_tex = d.palette_tex;
    c->hd_tex = d.hd_tex;
    c->depth = static_cast<u8>(d.depth);
    c->variant = static_cast<u8>(d.variant);
    c->b3d = static_cast<u8>(d.b3d);
}

// Null means that the queue refused the draw; the caller must then draw it by another path, after
// what is already queued.
HiwCmd *enqueue(const GlWideDraw &d) {
    HiwCmd *c = hiw_enqueue(d.kind, d.v, d.count, d.stride);
    if (c) describe(c, d);
    return c;
}

// A draw the queue could not take: the queue is drawn first, then the draw into the tiles.
void draw_refused_into_tiles(const GlWideDraw &d) {
    hiw_flush_queue();
    // The command lives on the stack and reads the batch's own vertices, so it needs no room in
    // the queue. It covers the tiles alone; a wide pass still owed is left to draw_now.
    HiwCmd c = hiw_command(d.kind, d.count);
    describe(&c, d);
    hiw_draw_into_tiles(&c, d.v);
}

// The wide pass drawn at once. reload: a replay ran since the batch was uploaded, so the
// vertex buffer holds other vertices and another program is bound.
void draw_now(const GlWideDraw &d, int xoff, float xscale, float xcenter, bool reload) {
    if (reload || hiw_queue_length() > 0) {
        // Queued wide passes come first. The queue's replay leaves another program bound.
        hiw_flush_queue();
        // The program, vertex array and vertices are all set up again, and for textured draws the
        // source textures too.
        if (d.kind == 1) {
            tex_use_program(d.variant);
            tex_bind_sources(d.vram_tex, d.palette_tex, d.hd_tex);
            p_glBindVertexArray(s_tex_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.count) * sizeof(TexturedVertex), d.v,
                           GL_STREAM_DRAW);
        } else {
            p_glUseProgram(s_geo_prog);
            p_glBindVertexArray(s_geo_vao);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(d.count) * sizeof(GeoVertex), d.v,
                           GL_STREAM_DRAW);
        }
    }
    // Uniform locations belong to one program, so they come from the variant's table or from the
    // untextured program's.
    const GlTexturedUniforms *tu = d.kind == 1 ? tex_use_program(d.variant) : nullptr;
    const GLint u_xoff = tu ? tu->xoff : s_geo_u.xoff, u_xhalf = tu ? tu->xhalf : s_geo_u.xhalf;
    const GLint u_xscale = tu ? tu->xscale : s_geo_u.xscale, u_xcenter = tu ? tu->xcenter : s_geo_u.xcenter;
    const GLint u_shift = tu ? tu->shift : s_geo_u.shift;
    if (d.kind == 1) {
        p_glBindVertexArray(s_tex_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    } else {
        p_glBindVertexArray(s_geo_vao);
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    }
    wide_target_begin(xoff, u_xoff, u_xhalf, u_shift);
    p_glUniform1f(u_xscale, xscale);
    p_glUniform1f(u_xcenter, xcenter);
    // s_ws_ablate switches off parts of the pass: 2 skips the drawing but keeps the target and
    // uniform changes, 3 leaves the wide framebuffer bound at the end, and 1 stops the pass in
    // gl_wide_pass_and_queue.
    if (s_ws_ablate != 2) {
        const GLint zbias = tu ? tu->zbias : s_geo_u.zbias;
        depth_apply_ex(d.depth, zbias);
        if (d.kind == 1) {
            tex_draw_passes_ex(d.count, d.blend, d.mask_set, s_mask_check, 1, d.b3d);
        } else {
            gl_blend_for_semi(d.blend);
            gl_mask_stencil(d.mask_set, s_mask_check);
            // A line one pixel wide at 1x must grow with the output scale; the width returns to 1
            // afterwards because it is shared GL state.
            if (d.prim == GL_LINES) glLineWidth(static_cast<float>(s_out_scale));
            glDrawArrays(d.prim, 0, d.count);
            if (s_bcls_on && d.depth != 2 && !s_fg_drawing)
                geo_bloom_passes(d.prim, 0, d.count, d.blend, d.b3d, d.mask_set, s_mask_check);
            if (d.prim == GL_LINES) glLineWidth(1.0f);
        }
        depth_restore_ex(d.depth, zbias, tu ? tu->semipass : -1, d.count);
    }
    // The same programs draw into the high-resolution surface, so stretch, shift and offset go
    // back to their neutral values. Left as they are, they would displace the next batch.
    p_glUniform1f(u_xscale, 1.0f);
    p_glUniform1f(u_xcenter, 0.0f);
    p_glUniform1f(u_shift, s_shift_hr);
    p_glUniform1f(u_xoff, 0.0f);
    p_glUniform1f(u_xhalf, 512.0f);
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
}

}  // namespace

extern "C" {

// First decides whether the draw belongs in the wide surface and with what translation and
// stretch; noted records that. Then one queue record serves tiles and wide surface together where
// possible. If the queue cannot take it, earlier commands are replayed first to keep the drawing
// order, and the wide pass is drawn directly.
void gl_wide_pass_and_queue(const GlWideDraw &d) {
    bool noted = false;
    int xoff = 0;
    float xscale = 1.0f, xcenter = 0.0f;
    if (g_wide_cur && s_ws_ablate != 1 && (d.kind == 1 || !s_wide_suppress)) {
        // Width of the 4:3 area between the margins: a surface of 428 with margins of 54 gives
        // 320.
        const int canon = g_wide_w - 2 * g_wide_off;
        bool skip = false;
        // In fast mode a draw lying wholly inside the 4:3 area adds nothing to the margins and is
        // skipped. With base 0 and canon 320, x from 10 to 300 is skipped, while x up to 330
        // reaches the right margin and is kept.
        if (wide_fast_active() && canon > 0 && (d.kind == 1 ? d.bd_class == 0 : !g_ws_bd_stretch_on)) {
            float lo = d.v[0], hi = d.v[0];
            for (int i = 1; i < d.count; ++i) {
                lo = std::min(lo, d.v[static_cast<size_t>(i) * d.stride]);
                hi = std::max(hi, d.v[static_cast<size_t>(i) * d.stride]);
            }
            skip = std::floor(lo) >= g_wide_cur_base && std::ceil(hi) <= g_wide_cur_base + canon;
        }
        if (!skip) {
            if (d.bd_class != 0 && g_ws_bd_stretch_on && g_wide_w > 0 && canon > 0) {
                // A percentage of 120 gives 1.2; without one the 4:3 area is spread over the whole
                // surface, 428 / 320 = 1.3375.
                xscale = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                                 : static_cast<float>(g_wide_w) / static_cast<float>(canon);
                // The negative sign is a marker, not a mirror: wst_note_draw reads it as a stretch
                // of the outer parts only, with the middle left as it is.
                if (d.bd_class == 2)
                    xscale = -(g_ws_tex_edge_pct > 0 ? static_cast<float>(g_ws_tex_edge_pct) / 100.0f : xscale);
                xcenter = static_cast<float>(g_wide_cur_base) + static_cast<float>(canon) * 0.5f;
                if (xscale != 1.0f) ++s_bdg_applied;
            }
            // Moves the left edge of the 4:3 area to the end of the left margin. With base 320,
            // margin 54 and no view shift the offset is -266, so x 320 lands at 54.
            xoff = g_wide_off + view_shift - g_wide_cur_base;
            // The damage is recorded here for queued and immediate draws alike, before either path
            // is chosen.
            wst_note_draw(g_wide_cur, d.v, d.count, d.stride, xoff, xscale, xcenter, s_mask_check);
            noted = true;
        }
    }
    bool replayed = false;
    if (s_hiw && s_hiw_n > 0) {
        HiwCmd *c = nullptr;
        if (noted && s_ws_ablate == 0) {
            if ((c = enqueue(d)) != nullptr) {
                hiw_wide_set(c, d.bd_class);
                return;
            }
            draw_refused_into_tiles(d);
        } else if (!noted && s_area_x1 <= s_area_x2 && s_area_y1 <= s_area_y2) {
            // Without a wide pass the draw matters only to tiles under the drawing area. s_area_x2
            // is inclusive and a tile's x1 exclusive: an area starting at 320 does not touch a
            // tile covering 0 to 320.
            bool overlaps = false;
            for (int i = 0; i < s_hiw_n; ++i)
                overlaps = overlaps || (s_hiw_t[i].x0 <= s_area_x2 && s_area_x1 < s_hiw_t[i].x1);
            if (!overlaps || (c = enqueue(d)) != nullptr) return;
            draw_refused_into_tiles(d);
            return;
        } else if (!noted) {
            return;
        } else {
            hiw_flush_queue();
        }
        // A replay has reused the vertex buffers and changed the program, so draw_now must load
        // the batch again.
        replayed = true;
    } else if (noted && d.prim == GL_TRIANGLES && gl_wide_queue_on() && !s_hiw && s_ws_ablate == 0) {
        // With no window tiles the queue carries wide passes alone, and only for triangles; line
        // batches go straight to draw_now.
        if (HiwCmd *c = enqueue(d)) {
            hiw_wide_set(c, d.bd_class);
            return;
        }
        hiw_flush_queue();
        replayed = true;
    }
    if (noted) draw_now(d, xoff, xscale, xcenter, replayed);
}
}
