// The textured batch: textured triangles, quads and sprites as 108-byte vertices, broken on
// a change of blending key, mask, filter, texture window or texture source, and drawn in the
// passes that give PS1 semi-transparency and the mask bit.
#include <algorithm>

#include "content/gpu_hd_textures_gl.h"
#include "framegen/fg_state.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_state.h"
#include "gl/textured/gl_textured.h"
#include "gl/textured/tex_bank_hooks.h"
#include "gl/textured/tex_internal.h"
#include "gl/wide/wide_pass.h"
#include "gl/wide/wide_surfaces.h"

extern "C" {
// Filled three vertices at a time up to s_tb_n. A flush resets the count but leaves the vertices
// in place, as the wide pass still reads them.
TexturedVertex s_tb[GL_BATCH_MAX];
s32 s_tb_n = 0;
// The state shared by the whole pending batch. The first triangle of a batch sets it and later
// ones are compared with it, so it means nothing for new triangles while s_tb_n is 0.
s32 s_tb_semi = -1, s_tb_mask = 0, s_tb_depth = 0, s_tb_gate = 0, s_tb_b3d = 0, s_tb_filter = 0;
u8 s_tb_twin[4] = {};
u32 s_tb_bank_tex = 0, s_tb_hd_tex = 0;
s32 s_tb_bank_live_clut = 0;
s32 s_stencil_valid = 1;
}

namespace {

// Every triangle of the pending batch samples plainly (nearest or bilinear, no level of
// detail, no HD image): the batch draws with the plain program; every one samples nearest
// texels without perspective (texels or colour): with the nearest program.
bool s_tb_plain = true;
bool s_tb_nearest = true;
// ... and, besides, none is dithered or windowed and the batch reads VRAM itself (no bank):
// with the simple program.
bool s_tb_simple = true;
// The uniforms of the program the batch is drawn with.
const GlTexturedUniforms *s_tu = &s_tex_u;

// Direction of a texel coordinate across the triangle: +1, -1 or 0 (see tex_bounds).
int uv_direction(const int x[3], const int y[3], const int t[3], s64 z) {
    // A triangle without area has no gradient, and z is the divisor the gradient would need.
    if (z == 0) return 0;
    // a is z times the change of t per pixel to the right, and b is z times the change per line
    // down. Staying in 64-bit integers keeps the zero tests below exact.
    const s64 a = static_cast<s64>(t[0]) * (y[1] - y[2]) + static_cast<s64>(t[1]) * (y[2] - y[0]) +
                  static_cast<s64>(t[2]) * (y[0] - y[1]);
    const s64 b = static_cast<s64>(t[0]) * (x[2] - x[1]) + static_cast<s64>(t[1]) * (x[0] - x[2]) +
                  static_cast<s64>(t[2]) * (x[1] - x[0]);
    s64 d = 0;
    // Only a coordinate that changes along one axis alone gets a direction; a slanted or constant
    // one stays 0. Corners (0,0), (8,0), (0,8) with t = 8, 0, 8 give a = -64, b = 0 and z = 64, so
    // the answer is -1.
    if (a == 0 && b != 0) d = b;
    else if (b == 0 && a != 0) d = a;
    // z is negative for the opposite winding, which flips the signs of a and b as well; this makes
    // the answer independent of vertex order.
    if (z < 0) d = -d;
    return d > 0 ? 1 : d < 0 ? -1 : 0;
}

// A pixel samples 1/64 right of and 1/4096 below its integer point (the placement in the
// programs), while its texel is the one at the integer point. A slanted coordinate that falls
// along that offset would floor one texel short wherever its value at the integer point is
// whole, so it is lifted by what it falls there plus a margin for float interpolation.
// Axis-aligned coordinates are left to the nudge above.
float sample_lift(const int x[3], const int y[3], const int t[3], s64 z) {
    if (z == 0) return 0.0f;
    const s64 a = static_cast<s64>(t[0]) * (y[1] - y[2]) + static_cast<s64>(t[1]) * (y[2] - y[0]) +
                  static_cast<s64>(t[2]) * (y[0] - y[1]);
    const s64 b = static_cast<s64>(t[0]) * (x[2] - x[1]) + static_cast<s64>(t[1]) * (x[0] - x[2]) +
                  static_cast<s64>(t[2]) * (x[1] - x[0]);
    // One zero gradient means the coordinate is axis-aligned or constant, which uv_direction and
    // tex_bounds deal with.
    if (a == 0 || b == 0) return 0.0f;
    constexpr double kMargin = 1.0 / 1024.0;
    // fall is the change of t over the sampling offset, negative when t drops. Gradients of -1
    // across and 1 down give about -0.01538, so the lift is about 0.01636. Gradients of 1 and 1
    // give about 0.0159, more than the margin, so there is no lift.
    const double fall = (static_cast<double>(a) / 64.0 + static_cast<double>(b) / 4096.0) / static_cast<double>(z);
    return static_cast<float>(std::max(0.0, kMargin - fall));
}

// Bounds that wrap further than a page sample the whole page.
void fold(int &lo, int &hi) {
    // The exclusive or exceeds 255 when the ends lie in different 256-texel pages: 250 and 260
    // give 510, so the whole page is allowed. 256 and 300 give 44 and become 0 to 44.
    if ((lo ^ hi) > 255) {
        lo = 0;
        hi = 255;
    } else {
        lo &= 255;
        hi &= 255;
    }
}

// Inclusive texel bounds of a triangle, nudging its coordinates where the PS1 never samples
// the far edge's texel.
void tex_bounds(const int x[3], const int y[3], int u[3], int v[3], int lim[4]) {
    int umin = std::min({u[0], u[1], u[2]}), umax = std::max({u[0], u[1], u[2]});
    int vmin = std::min({v[0], v[1], v[2]}), vmax = std::max({v[0], v[1], v[2]});
    // With perspective weights the texel steps vary across the triangle, so the directions from
    // the integer corners do not apply and the coordinates stay as given.
    if (!s_pq_valid) {
        const s64 z = static_cast<s64>(x[1] - x[0]) * (y[2] - y[0]) - static_cast<s64>(x[2] - x[0]) * (y[1] - y[0]);
        const int du = uv_direction(x, y, u, z), dv = uv_direction(x, y, v, z);
        // A coordinate rising from 0 to 16 over 16 pixels samples 0 to 15, so the top texel is cut
        // off.
        if (du > 0 && umin < umax) --umax;
        // A coordinate falling from 16 to 0 over 16 pixels samples 16 down to 1, so here the low
        // end is cut off.
        if (du < 0 && umin < umax) ++umin;
        if (dv > 0 && vmin < vmax) --vmax;
        if (dv < 0 && vmin < vmax) ++vmin;
        // Sampling slightly right of and below the pixel would floor a falling coordinate one
        // texel short. Raising all three corners by one corrects that: the first pixel of the 16
        // to 0 case reads 17 - 1/64, which floors to 16. The bounds were taken before this and
        // must not move with it.
        if (z != 0) {
            for (int i = 0; i < 3; ++i) {
                if (du < 0) ++u[i];
                if (dv < 0) ++v[i];
            }
        }
    }
    // Folding has to follow the trimming. A rising 128 to 256 is trimmed to 128 to 255 and kept,
    // while untrimmed it would cross a page and open the bounds to all 256 texels.
    fold(umin, umax);
    fold(vmin, vmax);
    lim[0] = umin;
    lim[1] = vmin;
    lim[2] = umax;
    lim[3] = vmax;
}

// Seam expansion of a depth-tested textured triangle: texel coordinates, colours, weights and
// depths re-interpolated at the moved corners.
void seam_textured(TexturedVertex *t) {
    float xs[3] = {t[0].pos[0], t[1].pos[0], t[2].pos[0]}, ys[3] = {t[0].pos[1], t[1].pos[1], t[2].pos[1]};
    float bary[9];
    // When there is nothing to expand, the vertices and s_pz stay as they are.
    if (!seam_expand(xs, ys, pgxp_seam_width(), bary)) return;
    constexpr u32 kStride = sizeof(TexturedVertex) / sizeof(float);
    // Copies of the old weights, since q in the vertices is overwritten corner by corner in the
    // loop below while every new corner needs all three old values.
    const float inv_z[3] = {1.0f / s_pz[0], 1.0f / s_pz[1], 1.0f / s_pz[2]};
    const float q[3] = {t[0].q, t[1].q, t[2].q};
    const float *uv_w = s_pq_valid ? q : nullptr;
    // Colours follow perspective only when that setting is on; they use the triangle's own weights
    // if it has them and the reciprocal depths otherwise.
    const float *col_w = s_pgxp_cpersp ? (s_pq_valid ? q : inv_z) : nullptr;
    seam_attr(bary, &t[0].uv[0], kStride, 2, uv_w);
    seam_attr(bary, &t[0].col[0], kStride, 3, col_w);
    for (int k = 0; k < 3; ++k) {
        const float *l = bary + 3 * k;
        // The weight is a reciprocal and so linear on screen, which is why plain barycentric
        // weights suffice. A moved corner whose weight comes out at zero or below keeps its old
        // one; without perspective all are 0 and q stays 0.
        const float nq = l[0] * q[0] + l[1] * q[1] + l[2] * q[2];
        if (nq > 1e-9f) t[k].q = nq;
        t[k].pos[0] = xs[k];
        t[k].pos[1] = ys[k];
    }
    // Rewrites s_pz for the moved corners, and the caller then packs those depths into the
    // vertices.
    pgxp_seam_depths(bary, s_pz);
}

// Counts the reason and notes the site before drawing. Afterwards s_tb_n is 0, so the caller's
// next triangle starts a new batch with its own state.
void break_batch(int reason, s32 site) {
    ++s_batch_reason[reason];
    batch_site_note(0, site);
    flush_tex_batch_impl();
}

}  // namespace

extern "C" {

void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                           const float colours[9], u32 texpage, int clut_x, int clut_y, int raw, int semi,
                           const int *bounds) {
    const u32 bank = s_selected_bank_tex;
    // Filter bits: a triangle counts as 3D with precise positions or perspective weights,
    // unless its caller bounded it (sprites and split quads).
    int filter = 0;
    // Triangles from a bank keep filter 0.
    if (!bank) {
        // Bounds normally mark a sprite or split quad, but the projected path passes bounds
        // together with its own texel coordinates and still counts as 3D.
        const bool is3d = (s_pc_valid || s_pq_valid) && !(bounds && !s_puv_valid);
        filter = s_tex_filter;
        if (filter == 2 && !is3d) filter = 0;
        // 16 is a flag added on top of the filter number to ask for level of detail, so filter 1
        // becomes 17.
        if (gl_renderer_texture_lod() && is3d) filter += 16;
    }
    int u[3] = {us[0], us[1], us[2]}, v[3] = {vs[0], vs[1], vs[2]};
    int lim[4];
    float lift[2] = {0.0f, 0.0f};
    if (bounds) {
        // Given bounds are taken as they are, without nudge or lift: gpu_textured_rect has already
        // nudged its coordinates, and the projected path supplies its own.
        std::copy(bounds, bounds + 4, lim);
    } else {
        tex_bounds(xs, ys, u, v, lim);
        // The lift suits only plain integer corners. It uses u and v after tex_bounds has nudged
        // them.
        if (!s_pq_valid && !s_pc_valid && !s_puv_valid) {
            const s64 z = static_cast<s64>(xs[1] - xs[0]) * (ys[2] - ys[0]) -
                          static_cast<s64>(xs[2] - xs[0]) * (ys[1] - ys[0]);
            lift[0] = sample_lift(xs, ys, u, z);
            lift[1] = sample_lift(xs, ys, v, z);
        }
    }

    // Bits 0 to 3 give the page column in steps of 64, bit 4 the lower half, and bits 7 and 8 the
    // colour depth, where 3 is treated as 2. 0x115 gives x 320, y 256 and depth 2.
    const int page_x = static_cast<int>(texpage & 0xF) * 64, page_y = (texpage & 0x10) ? 256 : 0;
    const int depth = std::min(static_cast<int>((texpage >> 7) & 3), 2);
    ++s_scene_prims_tex;
    // Pending uploads have to reach VRAM before this triangle samples it.
    flush_cpu_upload();
    // A bank has its own pixels, so it depends on drawn VRAM only for a live palette; the page x
    // of -1 then stands for no page.
    if (!bank) flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    else if (s_selected_bank_live_clut) flush_pack_if_sampling(-1, page_y, depth, clut_x, clut_y);

    GpuHdTextureImage hd{};
    u32 hd_tex = 0;
    // An image taken here is held until the release at the end of the function, so a return added
    // in between would have to release it too.
    if (s_hd_native_authority && !bank) hd_tex = tex_hd_acquire(texpage, clut_x, clut_y, lim, &hd);

    mark_prim_dirty(xs, ys, 3);
    batch_site_note(1, GL_SITE_TEX_FLAT_ORDER);
    // Flat triangles that came earlier are drawn first, because the two batches are separate and
    // the order of drawing decides what ends up on top.
    flush_flat_batch_impl();

    const int gate = bd_prim_gate(xs, 3, 0);
    s32 policy[2];
    // Without a bank a triangle may always join a batch. With a bank the hook decides, and with no
    // hook installed the answer is no.
    const int batchable =
        !bank ? 1
              : (g_gl_texture_bank_hooks.batchable
                     ? g_gl_texture_bank_hooks.batchable(1, s_mask_check, static_cast<unsigned>(semi))
                     : 0);
    // policy[0] becomes the blending key of the batch. A nonzero policy[1] makes the triangle a
    // batch of its own, by a break before it and another after it.
    gl_batch_classify(semi, s_mask_check, batchable, policy);
    const int depth_flag = pgxp_depth_tri_wanted(semi);
    if (depth_flag) depth_before_tri();
    const int b3d = s_bcls_on && s_pc_valid && s_pz_valid ? 1 : 0;
    const u8 twin[4] = {s_tw_mx, s_tw_my, s_tw_ox, s_tw_oy};

    if (s_tb_n > 0) {
        // Each vertex carries its texture window, so triangles with different windows can share a
        // batch. They are kept apart only under the mask check or when window batching is off.
        const bool window_compared = s_mask_check || !gl_renderer_get_texture_window_batching();
        // The first difference found decides the one reason counted, and one break is enough since
        // it empties the batch.
        if (s_tb_bank_tex != bank || s_tb_bank_live_clut != s_selected_bank_live_clut || s_tb_hd_tex != hd_tex ||
            policy[1])
            break_batch(TB_REASON_SOURCE, policy[1] ? GL_SITE_TEX_UNBATCHABLE : GL_SITE_TEX_BREAK);
        else if (s_tb_semi != policy[0]) break_batch(TB_REASON_KEY, GL_SITE_TEX_BREAK);
        else if (s_tb_mask != s_mask_set) break_batch(TB_REASON_MASK, GL_SITE_TEX_BREAK);
        else if (s_mask_check && s_tb_filter != filter) break_batch(TB_REASON_FILTER, GL_SITE_TEX_BREAK);
        else if (s_tb_gate != gate) break_batch(TB_REASON_GATE, GL_SITE_TEX_BREAK);
        else if (window_compared && !std::equal(twin, twin + 4, s_tb_twin)) break_batch(TB_REASON_WINDOW, GL_SITE_TEX_BREAK);
        else if (s_tb_depth != depth_flag || (s_bcls_on && s_tb_b3d != b3d)) break_batch(TB_REASON_DEPTH, GL_SITE_TEX_BREAK);
    }
    // Room for three more vertices is needed, so the batch is drawn while the count still allows
    // it.
    if (s_tb_n > GL_BATCH_MAX - 3) break_batch(TB_REASON_FULL, GL_SITE_TEX_FULL);
    // Reached for the first triangle and after any break above; this triangle then sets the state
    // that later ones must match.
    if (s_tb_n == 0) {
        s_tb_semi = policy[0];
        s_tb_mask = s_mask_set;
        s_tb_filter = filter;
        s_tb_gate = gate;
        s_tb_depth = depth_flag;
        s_tb_b3d = b3d;
        std::copy(twin, twin + 4, s_tb_twin);
        s_tb_bank_tex = bank;
        s_tb_bank_live_clut = s_selected_bank_live_clut;
        s_tb_hd_tex = hd_tex;
        s_tb_plain = true;
        s_tb_nearest = true;
        s_tb_simple = true;
    }
    // These three flags only ever go from true to false within a batch, so one demanding triangle
    // moves the whole batch to a fuller program. Here any filter other than 0 or 1 rules out the
    // plain one.
    s_tb_plain = s_tb_plain && !hd_tex && (filter & ~1) == 0;
    s_tb_nearest = s_tb_nearest && !hd_tex && filter == 0 && !s_pq_valid && !(s_pc_valid && s_pz_valid && s_pgxp_cpersp);

    // Raw texels and rectangles are never dithered, whatever the drawing mode says.
    const bool dither = !raw && gl_renderer_dithering() && s_dither_bit && !s_prim_rect;
    s_tb_simple = s_tb_simple && s_tb_nearest && !bank && !dither && (s_tw_mx | s_tw_my) == 0;
    // Packs two things in one float: 0 for opaque or the mode plus one, and 8 more for dithering.
    // Mode 1 with dithering gives 10.
    const float semi_f = static_cast<float>((semi < 0 ? 0 : semi + 1) + (dither ? 8 : 0));
    const float twin_f = static_cast<float>(glb_texture_window_word());
    const bool depths = s_pc_valid && s_pz_valid;
    for (int i = 0; i < 3; ++i) {
        TexturedVertex &t = s_tb[s_tb_n++];
        t.pos[0] = s_pc_valid ? s_pc_x[i] : static_cast<float>(xs[i]);
        t.pos[1] = s_pc_valid ? s_pc_y[i] : static_cast<float>(ys[i]);
        // Projected texel coordinates replace the integer ones, so nudge and lift have no effect
        // on them.
        t.uv[0] = s_puv_valid ? s_puv_u[i] : static_cast<float>(u[i]) + lift[0];
        t.uv[1] = s_puv_valid ? s_puv_v[i] : static_cast<float>(v[i]) + lift[1];
        t.col[0] = colours[i * 3];
        t.col[1] = colours[i * 3 + 1];
        t.col[2] = colours[i * 3 + 2];
        t.col[3] = 1.0f;
        t.tpage[0] = static_cast<float>(page_x);
        t.tpage[1] = static_cast<float>(page_y);
        t.clut[0] = static_cast<float>(clut_x);
        t.clut[1] = static_cast<float>(clut_y);
        t.depth = static_cast<float>(depth);
        t.raw = raw ? 1.0f : 0.0f;
        for (int k = 0; k < 4; ++k) t.limits[k] = static_cast<float>(lim[k]);
        t.semi = semi_f;
        t.q = s_pq_valid ? s_pq[i] : 0.0f;
        t.twin = twin_f;
        t.hd_source[0] = static_cast<float>(hd.sub_x);
        t.hd_source[1] = static_cast<float>(hd.sub_y);
        t.hd_source[2] = static_cast<float>(hd.sub_w);
        t.hd_source[3] = static_cast<float>(hd.sub_h);
        t.hd_mode = hd_tex ? static_cast<float>(hd.kind) : 0.0f;
        t.filter = static_cast<float>(filter);
    }
    TexturedVertex *const tv = s_tb + s_tb_n - 3;
    // Has to run before the depths are packed below, because it moves the corners and rewrites
    // s_pz.
    if (depths && depth_flag && s_pgxp_seam > 0) seam_textured(tv);
    if (depths) {
        // The fourth colour component is 1 without a depth and negative with one. 65536 is added
        // when colours follow perspective: a depth of 100.5 is stored as -100.5 or as -65636.5. A
        // depth of zero or less leaves the 1.
        const float cp = s_pgxp_cpersp ? 65536.0f : 0.0f;
        for (int i = 0; i < 3; ++i)
            if (s_pz[i] > 0.0f) tv[i].col[3] = -(s_pz[i] + cp);
    }
    pgxp_tri_log_tri('T', depth_flag, semi, &tv[0].pos[0], sizeof(TexturedVertex) / sizeof(float));
    // Drawn at once, so that no later triangle can join a batch that must stay alone.
    if (policy[1]) break_batch(TB_REASON_SOURCE, GL_SITE_TEX_UNBATCHABLE);
    if (hd.lease || hd.pixels) gpu_hd_textures_release_image(&hd);
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       u32 texpage, int semi) {
    if (w <= 0 || h <= 0) return;
    int lim[4];
    // Sets the bounds first and nudges the coordinates after. A rising 0 to 16 gets bounds 0 to
    // 15. A mirrored 15 to -1 also gets 0 to 15, and its ends then become 16 and 0, so that the
    // first pixel still floors to 15. Equal ends are left alone.
    const auto axis = [](int &s, int &e, int &lo, int &hi) {
        lo = std::min(s, e);
        hi = std::max(s, e);
        if (e > s) hi -= 1;
        if (e < s) lo += 1;
        fold(lo, hi);
        if (e < s) {
            ++s;
            ++e;
        }
    };
    axis(u0, u1, lim[0], lim[2]);
    axis(v0, v1, lim[1], lim[3]);
    float col[9];
    for (int i = 0; i < 3; ++i) {
        col[i * 3] = static_cast<float>(s_mod_r) / 255.0f;
        col[i * 3 + 1] = static_cast<float>(s_mod_g) / 255.0f;
        col[i * 3 + 2] = static_cast<float>(s_mod_b) / 255.0f;
    }
    // The two triangles share the diagonal from top right to bottom left and the same bounds.
    // Passing the bounds also keeps a sprite from being counted as 3D.
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
    gpu_textured_triangle(xa, ya, ua, va, col, texpage, clut_x, clut_y, s_mod_raw, semi, lim);
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
    gpu_textured_triangle(xb, yb, ub, vb, col, texpage, clut_x, clut_y, s_mod_raw, semi, lim);
}

void flush_tex_batch_impl(void) {
    // An empty batch costs nothing, so callers may flush without checking first.
    if (s_tb_n == 0) return;
    wide_stencil_ready();
    const int n = s_tb_n;
    // Cleared before any drawing, so a flush reached from the calls below finds nothing pending
    // and cannot draw the batch twice.
    s_tb_n = 0;
    ++s_batch_total;
    hr_begin(1);
    // The simple program draws only the one pass of an opaque batch without the mask check.
    const bool one_pass = s_tb_semi < 0 && !s_mask_check && !s_bcls_on;
    // Takes the lightest program that every triangle of the batch allows. The simple one also
    // needs the batch to be drawn in one pass.
    const int variant = s_tb_simple && one_pass ? TEX_VARIANT_SIMPLE
                        : s_tb_nearest ? TEX_VARIANT_NEAREST
                        : s_tb_plain   ? TEX_VARIANT_PLAIN
                                       : TEX_VARIANT_FULL;
    // This also points s_tu at the uniforms of the program chosen, so it must come before any
    // uniform is set.
    tex_use_program(variant);
    const u32 vram_tex = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
    // Only a bank without a live palette brings its own; in the other cases the palette is read
    // from VRAM.
    const u32 palette_tex = !s_tb_bank_tex || s_tb_bank_live_clut ? s_raw_tex : s_tb_bank_tex;
    tex_bind_sources(vram_tex, palette_tex, s_tb_hd_tex);
    p_glUniform1i(s_tu->vram, 0);
    p_glUniform1i(s_tu->palette, 1);
    p_glUniform1i(s_tu->hd_texture, 2);
    p_glUniform1i(s_tu->maskset, s_tb_mask);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * sizeof(TexturedVertex), s_tb, GL_STREAM_DRAW);
    depth_apply_ex(s_tb_depth, s_tu->zbias);
    tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1, s_tb_b3d);
    depth_restore_ex(s_tb_depth, s_tu->zbias, s_tu->semipass, n);
    // Describes the same batch for the wide surfaces. It points into s_tb, so it must be handed on
    // before new triangles overwrite the vertices. The variant is the one asked for, not a
    // fallback that tex_use_program may have picked.
    GlWideDraw d{};
    d.kind = 1;
    d.v = s_tb[0].pos;
    d.count = n;
    // Counted in floats: a vertex of 108 bytes holds 27.
    d.stride = 27;
    d.prim = GL_TRIANGLES;
    d.blend = s_tb_semi;
    d.mask_set = s_tb_mask;
    d.depth = s_tb_depth;
    d.bd_class = s_tb_gate;
    d.b3d = s_tb_b3d;
    d.variant = variant;
    d.vram_tex = vram_tex;
    d.palette_tex = palette_tex;
    d.hd_tex = s_tb_hd_tex;
    gl_wide_pass_and_queue(d);
    gl_draw_state_neutral();
    gl_submit_note(n);
}

void tex_bind_sources(u32 vram_tex, u32 palette_tex, u32 hd_tex) {
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram_tex);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, palette_tex);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, hd_tex);
    p_glActiveTexture(GL_TEXTURE0);
}

const GlTexturedUniforms *tex_use_program(int variant) {
    // Indexed by the TEX_VARIANT_ values, so the rows must keep their order from the fullest to
    // the simplest.
    static const struct {
        const GLuint *program;
        const GlTexturedUniforms *u;
    } kVariants[TEX_VARIANTS] = {{&s_tex_prog, &s_tex_u},
                                 {&s_tex_plain_prog, &s_tex_plain_u},
                                 {&s_tex_nearest_prog, &s_tex_nearest_u},
                                 {&s_tex_simple_prog, &s_tex_simple_u}};
    variant = std::clamp(variant, 0, TEX_VARIANTS - 1);
    // Bloom classes add passes the simple program leaves out.
    if (variant == TEX_VARIANT_SIMPLE && s_bcls_on) variant = TEX_VARIANT_NEAREST;
    // A variant is built at its first use and given the settings; one that does not build draws
    // with the next fuller one that does, or else with the fullest lighter one that was built.
    int chosen = variant;
    GLuint program = 0;
    for (; chosen >= TEX_VARIANT_FULL; --chosen) {
        // Noted before the build call, so that the settings are applied only when the program is
        // new.
        const bool built = *kVariants[chosen].program != 0;
        program = gl_textured_program_build(chosen);
        if (program && !built) gl_textured_apply_settings();
        if (program) break;
    }
    // Nothing as full as asked for could be built. This search takes only programs that already
    // exist and does not try to build more.
    if (!program)
        for (chosen = variant + 1; chosen < TEX_VARIANTS; ++chosen)
            if ((program = *kVariants[chosen].program) != 0) break;
    // With no program at all, chosen has run past the table, so the uniforms of the requested
    // variant are used instead.
    s_tu = kVariants[program ? chosen : variant].u;
    p_glUseProgram(program);
    return s_tu;
}

void tex_draw_passes_ex(int count, int key, int mask_set, int mask_check, int track_stencil, int b3d) {
    p_glUniform1i(s_tu->semimode, key < 0 ? 0 : key);
    glEnable(GL_STENCIL_TEST);
    // Restricts stencil writes to bit 0, the mask bit; bit 1 belongs to the bloom classes further
    // down.
    glStencilMask(1);
    int last_semipass = 0;
    if (key < 0) {
        glDisable(GL_BLEND);
        gl_mask_stencil(mask_set, mask_check);
        // A draw that marks the stencil stale (below) need not write it: the rebuild from the
        // mask bits in alpha covers what it drew before anything tests the stencil again.
        if (!mask_check && !mask_set && track_stencil) glDisable(GL_STENCIL_TEST);
        p_glUniform1i(s_tu->semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        if (mask_check) {
            // Texels with the semi-transparency bit carry mask bit 1 into the stencil.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            // Only pixels whose bit is 0 pass. The inversion sets it to 1, so marking a pixel once
            // is enough and overlapping triangles cannot flip it back.
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
            p_glUniform1i(s_tu->semipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            last_semipass = 2;
        } else if (!mask_set && track_stencil) {
            s_stencil_valid = 0;
        }
    } else if (key == 4 && !mask_check) {
        glEnable(GL_BLEND);
        p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
        // One pass does for opaque and blended texels alike: the program's second output says for
        // each pixel how much of the background stays. Alpha is simply replaced, as it holds the
        // mask bit.
        p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
        if (mask_set) {
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
            if (track_stencil) s_stencil_valid = 0;
        }
        p_glUniform1i(s_tu->semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
    } else {
        glDisable(GL_BLEND);
        gl_mask_stencil(mask_set, mask_check);
        // Two passes over the same vertices: first the opaque texels with blending off, then in
        // semipass 2 the semi-transparent ones with blending on.
        p_glUniform1i(s_tu->semipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, count);
        const int mode = key & 3;
        glEnable(GL_BLEND);
        // Mode 2 is background minus foreground, which GL calls reverse subtract. Alpha keeps
        // plain addition with factors one and zero, so the mask bit is replaced and not blended.
        p_glBlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
        if (mode == 1 || mode == 2) {
            p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        } else {
            const float k = gl_blend_constant(mode);
            p_glBlendColor(k, k, k, k);
            p_glBlendFuncSeparate(GL_CONSTANT_COLOR, mode == 3 ? GL_ONE : GL_CONSTANT_COLOR, GL_ONE, GL_ZERO);
        }
        if (mask_check) {
            // The first blended texel at a pixel turns its bit to 1, and later texels of the draw
            // fail the test there, as the mask check demands.
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
        } else {
            // Without the check every texel passes, and blended ones carry the mask bit, so the
            // stencil is set to 1 to match.
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glUniform1i(s_tu->semipass, 2);
        glDrawArrays(GL_TRIANGLES, 0, count);
        last_semipass = 2;
    }
    if (s_bcls_on && !s_fg_drawing) {
        // The class draws change blending and the stencil function, so the values they found are
        // read first and used again afterwards.
        GLint blend = 0, func = 0, ref = 0, vmask = 0, pass = 0;
        glGetIntegerv(GL_BLEND, &blend);
        glGetIntegerv(GL_STENCIL_FUNC, &func);
        glGetIntegerv(GL_STENCIL_REF, &ref);
        glGetIntegerv(GL_STENCIL_VALUE_MASK, &vmask);
        glGetIntegerv(GL_STENCIL_PASS_DEPTH_PASS, &pass);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDisable(GL_BLEND);
        glEnable(GL_STENCIL_TEST);
        // Only bit 1 can change here, so the mask bits survive although the reference value
        // replaces the stencil.
        glStencilMask(2);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        // With b3d at 0 or 1 exactly one of the two draws runs: opaque triangles without depth
        // clear the class bit, blended or 3D ones set it.
        if (key < 0 && b3d != 1) {
            glStencilFunc(GL_ALWAYS, 0, 0xFF);
            p_glUniform1i(s_tu->bcls, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
        }
        if (key >= 0 || b3d) {
            glStencilFunc(GL_ALWAYS, 2, 0xFF);
            p_glUniform1i(s_tu->bcls, 1);
            glDrawArrays(GL_TRIANGLES, 0, count);
        }
        p_glUniform1i(s_tu->bcls, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (blend) glEnable(GL_BLEND);
        // Puts the write mask back to bit 0, so that later draws cannot disturb the classes.
        glStencilMask(1);
        glStencilFunc(static_cast<GLenum>(func), ref, static_cast<GLuint>(vmask));
        glStencilOp(GL_KEEP, GL_KEEP, static_cast<GLenum>(pass));
        p_glUniform1i(s_tu->semipass, last_semipass);
    }
}
}
