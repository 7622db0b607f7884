// The flat batch: untextured triangles, lines and the two triangles of flat rectangles as
// geometry vertices, drawn with PS1 blending and the mask bit in stencil bit 0 when the next
// primitive needs other state, when the batch is full, or when someone flushes.
#include <algorithm>
#include <array>
#include <cmath>

#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_pass.h"
#include "gl/wide/wide_surfaces.h"

extern "C" {
GeoVertex s_fb[GL_FLAT_ARRAY];
s32 s_fb_n = 0;
u8 s_fb_mode = 0;
s32 s_fb_semi = -1;
s32 s_fb_mask = 0, s_fb_gate = 0, s_fb_depth = 0, s_fb_b3d = 0;
s32 s_fbl_at[GL_FLAT_LINES];
s32 s_fbl_n = 0;
}

namespace {

enum { KIND_LINES = 1, KIND_TRIANGLES = 4 };

// The endpoints of the batched lines in window mode, two a line.
GeoVertex s_fbl[2 * GL_FLAT_LINES];

// A 5-bit channel k as k * 8 / 255, once for every k rather than three divisions a vertex.
const std::array<float, 32> kChannel8 = [] {
    std::array<float, 32> t{};
    for (int k = 0; k < 32; ++k) t[static_cast<size_t>(k)] = static_cast<float>(k << 3) / 255.0f;
    return t;
}();

GeoVertex vertex(float x, float y, u16 c, float code) {
    return GeoVertex{{x, y}, {kChannel8[c & 31], kChannel8[(c >> 5) & 31], kChannel8[(c >> 10) & 31], code}};
}

// Alpha code of the geometry program: the mask bit plus 2^18 when dither-eligible (PGXP depth
// codes, 2 (z + 65536 with perspective-correct colour), are added per vertex).
float base_code() {
    float code = s_mask_set ? 1.0f : 0.0f;
    if (s_prim_shaded && s_dither_bit && gl_renderer_dithering()) code += 262144.0f;
    return code;
}

// Flushes the flat batch first when a primitive of another key would join it, or when it
// lacks room for `need` more vertices.
void make_room(u8 mode, int semi, int gate, int depth, int b3d, int need, s32 key_site, s32 full_site) {
    if (s_fb_n > 0 && (s_fb_mode != mode || s_fb_semi != semi || s_fb_mask != s_mask_set || s_fb_gate != gate ||
                       s_fb_depth != depth || s_fb_b3d != b3d)) {
        batch_site_note(1, key_site);
        flush_flat_batch_impl();
    }
    if (s_fb_n > GL_BATCH_MAX - need) {
        batch_site_note(1, full_site);
        flush_flat_batch_impl();
    }
    s_fb_mode = mode;
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    s_fb_gate = gate;
    s_fb_depth = depth;
    s_fb_b3d = b3d;
}

// The quad of a line at the scaled surface: pixel centres extended by half a pixel along the
// major axis and half a pixel either side of it; six vertices.
void line_quad(const int *xs, const int *ys, const u16 *cs, float code, GeoVertex out[6]) {
    const float ax = xs[0] + 0.5f, ay = ys[0] + 0.5f, bx = xs[1] + 0.5f, by = ys[1] + 0.5f;
    const float dx = bx - ax, dy = by - ay;
    float ex, ey, wx, wy;
    if (std::fabs(dy) <= std::fabs(dx)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        ey = dx != 0.0f ? dy * ex / dx : 0.0f;
        wx = 0.0f;
        wy = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        ex = dx * ey / dy;
        wx = 0.5f;
        wy = 0.0f;
    }
    const GeoVertex a0 = vertex(ax - ex - wx, ay - ey - wy, cs[0], code);
    const GeoVertex a1 = vertex(ax - ex + wx, ay - ey + wy, cs[0], code);
    const GeoVertex b0 = vertex(bx + ex - wx, by + ey - wy, cs[1], code);
    const GeoVertex b1 = vertex(bx + ex + wx, by + ey + wy, cs[1], code);
    out[0] = a0;
    out[1] = a1;
    out[2] = b0;
    out[3] = a1;
    out[4] = b0;
    out[5] = b1;
}

}  // namespace

extern "C" void geo_bloom_passes(GLenum prim, int first, int count, int semi, int b3d, int mask_set, int mask_check) {
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUniform1i(s_geo_u.badd, semi == 1 || semi == 3 ? 1 : 0);
    // Opaque 2D geometry clears the classes under it; anything else marks them. Opaque 2D has no
    // 3D sources, so the mark pass would discard all of it.
    const bool opaque_2d = semi < 0 && !b3d;
    glStencilFunc(GL_ALWAYS, opaque_2d ? 0 : 2, 0xFF);
    p_glUniform1i(s_geo_u.bcls, opaque_2d ? 2 : 1);
    glDrawArrays(prim, first, count);
    bcls_end_geo(semi, mask_set, mask_check);
}

namespace {

// Draws geometry vertices with the flush pipeline: target, blending, mask stencil, program and
// the batch's PGXP depth state around the draw; then the wide pass and window queue, with other vertices (wide, wide_n, wide_prim) when the
// line drawn at 1x becomes a quad there.
void draw_geometry(const GeoVertex *v, int n, GLenum prim, int semi, int mask_set, int b3d, int gate, int depth,
                   const GeoVertex *wide = nullptr, int wide_n = 0, GLenum wide_prim = GL_TRIANGLES, int lines = 0) {
    hr_begin(1);
    gl_blend_for_semi(semi);
    gl_mask_stencil(mask_set, s_mask_check);
    if (prim == GL_LINES) glLineWidth(static_cast<float>(s_hr_scale));
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n + 2 * lines) * sizeof(GeoVertex), v, GL_STREAM_DRAW);
    depth_apply_ex(depth, s_geo_u.zbias);
    if (lines > 0) flat_batch_draw_hr_lines(n, lines);
    else glDrawArrays(prim, 0, n);
    if (depth != 2 && s_bcls_on && !s_fg_drawing)
        geo_bloom_passes(prim, 0, n, semi, b3d, mask_set, s_mask_check);
    depth_restore_ex(depth, s_geo_u.zbias, -1, n);
    if (prim == GL_LINES) glLineWidth(1.0f);
    if (wide) {
        p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(wide_n) * sizeof(GeoVertex), wide, GL_STREAM_DRAW);
        v = wide;
        n = wide_n;
        prim = wide_prim;
    }
    GlWideDraw d{};
    d.kind = 2;
    d.v = v[0].pos;
    d.count = n;
    d.stride = 6;
    d.prim = prim;
    d.blend = semi;
    d.mask_set = mask_set;
    d.depth = depth;
    d.bd_class = gate;
    d.b3d = b3d;
    gl_wide_pass_and_queue(d);
    gl_draw_state_neutral();
}

// A flat or Gouraud triangle: precise positions when the GPU core found them, and for a
// depth-tested one the seam expansion; then the depth codes in the alpha.
void add_triangle(const int *xs, const int *ys, const u16 *colours, int semi, float code) {
    const bool precise = s_pc_valid != 0;
    const bool depths = precise && s_pz_valid;
    const int depth = pgxp_depth_tri_wanted(semi);
    if (depth) depth_before_tri();
    make_room(0, semi, bd_prim_gate(xs, 3, 0), depth, s_bcls_on && depths ? 1 : 0, 3, GL_SITE_GEO_TRI_KEY, GL_SITE_GEO_TRI_FULL);
    GeoVertex t[3];
    for (int i = 0; i < 3; ++i)
        t[i] = precise ? vertex(s_pc_x[i], s_pc_y[i], colours[i], code)
                       : vertex(static_cast<float>(xs[i]), static_cast<float>(ys[i]), colours[i], code);
    if (depth && s_pgxp_seam > 0) {
        float px[3] = {t[0].pos[0], t[1].pos[0], t[2].pos[0]}, py[3] = {t[0].pos[1], t[1].pos[1], t[2].pos[1]};
        float bary[9];
        if (seam_expand(px, py, pgxp_seam_width(), bary)) {
            const float w[3] = {1.0f / s_pz[0], 1.0f / s_pz[1], 1.0f / s_pz[2]};
            seam_attr(bary, &t[0].col[0], 6, 3, s_pgxp_cpersp ? w : nullptr);
            pgxp_seam_depths(bary, s_pz);
            for (int i = 0; i < 3; ++i) {
                t[i].pos[0] = px[i];
                t[i].pos[1] = py[i];
            }
        }
    }
    if (depths) {
        const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
        for (int i = 0; i < 3; ++i)
            if (s_pz[i] > 0.0f) t[i].col[3] += 2.0f * (std::floor(s_pz[i] + 0.5f) + cp);
    }
    std::copy(t, t + 3, s_fb + s_fb_n);
    s_fb_n += 3;
    pgxp_tri_log_tri('G', depth, semi, &t[0].pos[0], 6);
}

}  // namespace

extern "C" {

void bcls_end_geo(int semi, int mask_set, int mask_check) {
    p_glUniform1i(s_geo_u.bcls, 0);
    p_glUniform1i(s_geo_u.badd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_blend_for_semi(semi);
    gl_mask_stencil(mask_set, mask_check);
}

void gpu_geometry(int kind, const int *xs, const int *ys, const u16 *colours, int count, int semi) {
    batch_site_note(0, GL_SITE_GEO_TEX_ORDER);
    flush_tex_batch_impl();
    flush_cpu_upload();
    int mx[3] = {xs[0], xs[1], count >= 3 ? xs[2] : xs[1]};
    int my[3] = {ys[0], ys[1], count >= 3 ? ys[2] : ys[1]};
    mark_prim_dirty(mx, my, kind == KIND_LINES ? 2 : 3);
    const float code = base_code();

    if (kind == KIND_TRIANGLES) {
        add_triangle(xs, ys, colours, semi, code);
        return;
    }
    const int gate = bd_prim_gate(xs, 2, 0);
    if (s_hr_scale == 1 && !s_hiw && glw::g_wide_cur && gate == 0) {
        make_room(1, semi, 0, 0, 0, 2, GL_SITE_GEO_LINE_KEY, GL_SITE_GEO_LINE_FULL);
        s_fb[s_fb_n++] = vertex(static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], code);
        s_fb[s_fb_n++] = vertex(static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], code);
        return;
    }
    GeoVertex quad[6];
    line_quad(xs, ys, colours, code, quad);
    if (s_out_scale >= 2 && gate == 0) {
        make_room(0, semi, 0, 0, 0, 6, GL_SITE_GEO_QUAD_KEY, GL_SITE_GEO_QUAD_FULL);
        if (s_hiw && s_fbl_n >= GL_FLAT_LINES) {
            batch_site_note(1, GL_SITE_GEO_QUAD_FULL);
            flush_flat_batch_impl();
        }
        if (s_hiw) {
            // The 1x surface draws the line as a GL line, the tiles and wide pass the quad.
            s_fbl_at[s_fbl_n] = s_fb_n;
            s_fbl[2 * s_fbl_n] = vertex(static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], code);
            s_fbl[2 * s_fbl_n + 1] = vertex(static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], code);
            ++s_fbl_n;
        }
        std::copy(quad, quad + 6, s_fb + s_fb_n);
        s_fb_n += 6;
        return;
    }
    // At 1x without a native-wide surface a line is drawn at once.
    batch_site_note(1, GL_SITE_GEO_LINE_NOW);
    flush_flat_batch_impl();
    if (s_hr_scale > 1) {
        draw_geometry(quad, 6, GL_TRIANGLES, semi, s_mask_set, 0, gate, 0);
        return;
    }
    const GeoVertex ends[2] = {vertex(static_cast<float>(xs[0]), static_cast<float>(ys[0]), colours[0], code),
                               vertex(static_cast<float>(xs[1]), static_cast<float>(ys[1]), colours[1], code)};
    if (s_out_scale > 1) draw_geometry(ends, 2, GL_LINES, semi, s_mask_set, 0, gate, 0, quad, 6, GL_TRIANGLES);
    else draw_geometry(ends, 2, GL_LINES, semi, s_mask_set, 0, gate, 0);
}

void flush_flat_batch_impl(void) {
    if (s_fb_n == 0) return;
    wide_stencil_ready();
    if (s_fb_mode == 1 && s_hiw_n <= 0) hiw_flush_queue();
    const int n = s_fb_n, lines = s_fbl_n;
    s_fb_n = 0;
    s_fbl_n = 0;
    std::copy(s_fbl, s_fbl + 2 * lines, s_fb + n);
    draw_geometry(s_fb, n, s_fb_mode == 1 ? GL_LINES : GL_TRIANGLES, s_fb_semi, s_fb_mask, s_fb_b3d, s_fb_gate,
                  s_fb_depth, nullptr, 0, GL_TRIANGLES, lines);
    gl_submit_note(n);
}

void flat_batch_draw_hr_lines(int n, int lines) {
    glLineWidth(static_cast<float>(s_hr_scale));
    int at = 0;
    for (int i = 0; i < lines;) {
        int j = i + 1;
        while (j < lines && s_fbl_at[j] == s_fbl_at[j - 1] + 6) ++j;
        if (s_fbl_at[i] > at) glDrawArrays(GL_TRIANGLES, at, s_fbl_at[i] - at);
        glDrawArrays(GL_LINES, n + 2 * i, 2 * (j - i));
        at = s_fbl_at[j - 1] + 6;
        i = j;
    }
    if (n > at) glDrawArrays(GL_TRIANGLES, at, n - at);
    glLineWidth(1.0f);
}

void flush_line_batch(void) {
    if (s_fb_n == 0 || s_fb_mode != 1) return;
    batch_site_note(1, GL_SITE_LINE_BATCH);
    flush_flat_batch_impl();
}

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    if (w <= 0 || h <= 0) return;
    const int s = s_hr_scale;
    glScissor(x * s, y * s, w * s, h * s);
    glClearColor(r, g, b, 0.0f);
    glClearStencil(0);
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int x1 = std::min(x + w - 1, 1023), y1 = std::min(y + h - 1, 511);
    if (x1 < x || y1 < y) return;
    rect_add(&s_pack_dirty, x, y, x1, y1);
    if (!coherence_cpu_leads()) rect_add(&s_cpu_dirty, x, y, x1, y1);
}
}
