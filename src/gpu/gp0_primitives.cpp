// Polygons, lines and VRAM copies: decoding, the size limit, the widescreen transforms, the
// draw offset, the drawing-area cull, the precision inputs and one renderer call per
// triangle, line or copy. Quads are drawn as the triangles (P0, P1, P2) and (P2, P1, P3).
#include <algorithm>
#include <cstdlib>

#include "core/bus/bus.h"
#include "core/gte/gte_precision.h"
#include "gpu/gp0_commands.h"
#include "gpu/gp0_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_gl_hooks.h"
#include "gpu/gpu_mod_hooks.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"

extern "C" {
// Turns polygon, line and copy commands into renderer calls. A polygon is decoded, held to the
// size limit in guest coordinates, moved by the widescreen hooks, shifted by the draw offset and
// culled against the drawing area. It then leaves as a rectangle or as triangles, with precision
// inputs set just before each triangle. The order matters, because the size limit compares
// vertices with GTE records of the untouched words, while the cull needs final positions. Lines
// take a shorter path of the same shape, and copies go straight to the renderer.
u32 s_native_wide_projection_correction;
u32 sq_cap_armed;
// Counts the filled records. Capture stops at 32 instead of wrapping, and nothing here sets the
// count back to zero.
u32 sq_cap_count;
GpuShadedQuadRecord sq_cap_buf[GPU_SQ_CAP_RECORDS];
}

namespace gp0 {

void draw_area_x_range(s32 *left, s32 *right) {
    *left = static_cast<s32>(draw_area_left);
    *right = static_cast<s32>(draw_area_right);
    // Without a positive margin the plain drawing area stands. Otherwise, for an area of 0 to 319,
    // a visible width of 320, a margin of 53 and u at 0, the range becomes -53 to 372. A positive
    // u pushes the left edge out further and a negative u the right edge; the min and max keep the
    // range from ever shrinking.
    const s32 m = g_gpu_ws.draw_area_wide_x_margin();
    if (m <= 0) return;
    WsView view{};
    g_gpu_ws.view_packet(&view);
    const s32 u = view.v[2];
    s32 base = 0, width = 0, present = 0;
    WsViewportMargin margin{};
    g_gpu_ws.local_viewport_layout(&base, &width, &present, &margin);
    // The visible width falls back from the viewport layout to the display width, and then to 320
    // when both are zero.
    s32 visible = width > 0 ? width : display_geometry().width;
    if (visible == 0) visible = 320;
    const s32 l = *left;
    *left = std::min(l, l - m - std::max(u, 0));
    *right = std::max(*right, l + visible + m - 1 - std::min(u, 0));
}

}  // namespace gp0

namespace {

// Bits 25 and 24 of the command word are bits 1 and 0 of the opcode.
constexpr u32 kSemiBit = 1u << 25;
constexpr u32 kRawBit = 1u << 24;

bool native_wide_now() { return ws_mode == 2 && !g_gpu_ws.present_native_43(); }

// A polygon as decoded from gp0_cmd_buf.
struct Polygon {
    u32 word0;
    int n;          // 3 or 4 vertices
    u32 stride;     // words per vertex
    bool textured, shaded;
    s32 x[4], y[4];
    int u[4], v[4];
    int clut_x, clut_y, page;
    u32 colour[4];  // 24-bit colour of each vertex

    // Buffer index of the position word of vertex k. With colours and texture the stride is 3,
    // giving 1, 4, 7 and 10; with texture alone it is 2, giving 1, 3, 5 and 7.
    u32 vertex_index(int k) const { return 1 + static_cast<u32>(k) * stride; }
};

Polygon decode_polygon(u8 op) {
    Polygon p{};
    p.word0 = gp0_cmd_buf[0];
    p.textured = op & 0x04;
    p.shaded = op & 0x10;
    p.n = (op & 0x08) ? 4 : 3;
    p.stride = 1 + (p.textured ? 1 : 0) + (p.shaded ? 1 : 0);
    for (int k = 0; k < p.n; ++k) {
        const u32 vi = p.vertex_index(k);
        parse_vertex(static_cast<s32>(gp0_cmd_buf[vi]), &p.x[k], &p.y[k]);
        // A vertex colour sits in the word before its position. The first vertex has its colour in
        // the command word, and an unshaded polygon repeats that colour for every vertex.
        p.colour[k] = (k == 0 || !p.shaded ? p.word0 : gp0_cmd_buf[vi - 1]) & 0xFFFFFF;
        if (p.textured) {
            const u32 t = gp0_cmd_buf[vi + 1];
            p.u[k] = static_cast<int>(t & 0xFF);
            p.v[k] = static_cast<int>((t >> 8) & 0xFF);
        }
    }
    if (p.textured) {
        const u32 t0 = gp0_cmd_buf[p.vertex_index(0) + 1], t1 = gp0_cmd_buf[p.vertex_index(1) + 1];
        // The upper half of the first texture word holds the palette position, x in steps of 16
        // and y from bit 6. A halfword of 0042h gives x 32 and y 1. The page comes from the second
        // vertex's texture word.
        p.clut_x = static_cast<int>((t0 >> 12) & 0x3F0);
        p.clut_y = static_cast<int>((t0 >> 22) & 0x1FF);
        p.page = static_cast<int>((t1 >> 16) & 0x1FF);
    }
    return p;
}

// A textured polygon's page becomes the drawing registers' page.
void store_page(int page) {
    // Same layout as the low nine bits of E1h. The blend mode is part of it, so later untextured
    // primitives blend with the mode stored here; dithering and the other E1h flags keep their
    // values.
    const u32 a = static_cast<u32>(page);
    texpage_x = a & 0xF;
    texpage_y = (a >> 4) & 1;
    semi_transparency = (a >> 5) & 3;
    texpage_colors = (a >> 7) & 3;
}

// x scaled about an anchor by the projection ratio, halves rounded away from zero.
s32 project_about(s32 anchor, s32 x) {
    // Doubling both terms keeps den / 2 exact for an odd ws_xden. With a ratio of 3/4, an offset
    // of 2 gives (12 + 4) / 8 = 2 and an offset of -2 gives -2, so 1.5 rounds outward on both
    // sides. The product is 64-bit to avoid overflow.
    const s64 num = static_cast<s64>(x - anchor) * ws_xnum * 2;
    const s64 den = static_cast<s64>(ws_xden) * 2;
    if (den == 0) return x;
    const s64 q = (num + (num >= 0 ? den / 2 : -den / 2)) / den;
    return anchor + static_cast<s32>(q);
}

// Expects vertices 0 and 1 on one horizontal edge and 2 and 3 on the other. Mirrored and empty
// shapes pass as well, so callers test orientation and size themselves.
bool is_axis_aligned_rect(const s32 x[4], const s32 y[4]) {
    return x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3];
}

// The widescreen transforms of a quad. For a flat quad the caller runs the full-screen test
// and the remaining transforms; the answer is whether those are skipped (a radially
// transformed quad).
bool quad_transforms(u8 op, s32 x[4], s32 y[4]) {
    // The mask keeps the shaded, quad and textured bits. Callers pass quads only, so the default
    // case is 1Ch.
    switch (op & 0x1C) {
        case 0x08: {  // flat; a screen mask first extends into the margins
            const bool radial = g_gpu_ws.nw_radial_mask_transform(x, y) & 1;
            const bool mask = g_gpu_ws.screen_mask_quad(x, y);
            if (!radial && !mask) g_gpu_ws.auto_ui_transform_quad(x, y);
            g_gpu_ws.screen_transform_quad(x);
            return radial || mask;
        }
        case 0x0C: {  // textured
            s32 anchor = 0;
            // The anchored projection comes first, so the hooks after it work on the projected x.
            if (g_gpu_ws.tagged_anchor(&anchor))
                for (int k = 0; k < 4; ++k) x[k] = project_about(anchor, x[k]);
            g_gpu_ws.auto_ui_transform_quad(x, y);
            g_gpu_ws.nw_backdrop_stretch_quad(x, y);
            g_gpu_ws.nw_hud_shift_vertices(x, 4);
            return false;
        }
        case 0x18:  // gouraud
            // A radial transform replaces the other four here. The answer is still false, since
            // the caller uses it for flat quads alone.
            if (!(g_gpu_ws.nw_radial_mask_transform(x, y) & 1)) {
                g_gpu_ws.screen_transform_quad(x);
                g_gpu_ws.auto_ui_transform_quad(x, y);
                g_gpu_ws.nw_backdrop_stretch_quad(x, y);
                g_gpu_ws.nw_hud_shift_vertices(x, 4);
            }
            return false;
        default:  // shaded textured
            g_gpu_ws.screen_transform_quad(x);
            g_gpu_ws.auto_ui_transform_quad(x, y);
            g_gpu_ws.nw_hud_shift_vertices(x, 4);
            return false;
    }
}

// A flat quad covering the screen is drawn as one rectangle; true when it was.
bool draw_fullscreen_flat_quad(const Polygon &p, const s32 x[4], const s32 y[4]) {
    if (!is_axis_aligned_rect(x, y) || x[0] >= x[1] || y[0] >= y[2]) return false;
    // The quad must reach from the origin or before it to the display size. The coordinates are
    // still without the draw offset, so this tests the size of the picture and not its place in
    // VRAM.
    if (x[0] > 0 || y[0] > 0 || x[1] < g_gpu_ws.disp_w() || y[2] < gp0::display_height_or_240()) return false;
    s32 rx = x[0], rw = x[1] - x[0];
    const s32 rh = y[2] - y[0];
    g_gpu_ws.expand_fullscreen_rect(&rx, y[0], &rw, rh);
    gr_set_semi_transparency((p.word0 & kSemiBit) ? 1 : 0, static_cast<int>(semi_transparency));
    // The offset is added here because the caller returns before its own offset step.
    gr_draw_flat_rect(rx + draw_offset_x, y[0] + draw_offset_y, rw, rh, gpu_color_555(p.word0));
    return true;
}

// Draws triangle (a, b, c) of the polygon with its precision inputs first.
void draw_triangle(const Polygon &p, int a, int b, int c) {
    const int k[3] = {a, b, c};
    const s32 xs[3] = {p.x[a], p.x[b], p.x[c]}, ys[3] = {p.y[a], p.y[b], p.y[c]};
    const u32 wi[3] = {p.vertex_index(a), p.vertex_index(b), p.vertex_index(c)};
    // This call clears the perspective weights, so the texture inputs must come after it; the
    // other way round, the weights would be lost before the draw.
    prepare_precise_triangle(wi[0], wi[1], wi[2], xs, ys);
    if (p.textured) prepare_texture_triangle(wi[0], wi[1], wi[2]);
    if (p.textured && p.shaded) {
        gr_draw_shaded_textured_triangle(xs[0], ys[0], p.u[k[0]], p.v[k[0]], p.colour[k[0]], xs[1], ys[1], p.u[k[1]],
                                         p.v[k[1]], p.colour[k[1]], xs[2], ys[2], p.u[k[2]], p.v[k[2]],
                                         p.colour[k[2]], p.clut_x, p.clut_y, p.page, (p.word0 & kRawBit) ? 1 : 0);
    } else if (p.textured) {
        gr_draw_textured_triangle(xs[0], ys[0], p.u[k[0]], p.v[k[0]], xs[1], ys[1], p.u[k[1]], p.v[k[1]], xs[2],
                                  ys[2], p.u[k[2]], p.v[k[2]], p.clut_x, p.clut_y, p.page);
    } else if (p.shaded) {
        gr_draw_gouraud_triangle(xs[0], ys[0], gpu_color_555(p.colour[k[0]]), xs[1], ys[1],
                                 gpu_color_555(p.colour[k[1]]), xs[2], ys[2], gpu_color_555(p.colour[k[2]]));
    } else {
        gr_draw_flat_triangle(xs[0], ys[0], xs[1], ys[1], xs[2], ys[2], gpu_color_555(p.word0));
    }
}

// A mod texture bank names the texture of a shaded textured triangle (OpenGL only).
void draw_banked_triangle(const Polygon &p, u32 bank) {
    if (gr_backend() != GPU_RENDERER_OPENGL || !g_gpu_gl.select_texture_bank(bank)) return;
    const s32 xs[3] = {p.x[0], p.x[1], p.x[2]}, ys[3] = {p.y[0], p.y[1], p.y[2]};
    gr_set_semi_transparency((p.word0 & kSemiBit) ? 1 : 0, static_cast<int>(semi_transparency));
    // Positions of the three vertex words at a stride of 3, the only layout that reaches this
    // function.
    prepare_precise_triangle(1, 4, 7, xs, ys);
    prepare_texture_triangle(1, 4, 7);
    float q[3] = {0, 0, 0}, xy[6] = {0, 0, 0, 0, 0, 0};
    // When the hook supplies its own precision, it overrides what the two calls above set, so it
    // has to run after them. xy holds x and y in turn without the draw offset; each is offset and
    // scaled to 16.16, so 10.5 with no offset becomes 688128.
    if (g_gpu_mod_hooks.texture_packet_precision &&
        g_gpu_mod_hooks.texture_packet_precision(gp0_cmd_source_addr, q, xy)) {
        s32 f[6];
        for (int i = 0; i < 6; ++i)
            f[i] = static_cast<s32>((xy[i] + static_cast<float>(i & 1 ? draw_offset_y : draw_offset_x)) * 65536.0f);
        gr_set_precise_triangle(1, f[0], f[1], f[2], f[3], f[4], f[5]);
        gr_set_perspective_triangle(1, q[0], q[1], q[2]);
    }
    gr_draw_shaded_textured_triangle(xs[0], ys[0], p.u[0], p.v[0], p.colour[0], xs[1], ys[1], p.u[1], p.v[1],
                                     p.colour[1], xs[2], ys[2], p.u[2], p.v[2], p.colour[2], p.clut_x, p.clut_y,
                                     p.page, (p.word0 & kRawBit) ? 1 : 0);
    // Bank 0 means no bank, so later draws use their ordinary texture again.
    g_gpu_gl.select_texture_bank(0);
}

// A textured quad laid out as a rectangle; true when it was drawn as one. raw_x/raw_y are
// the vertices before the draw offset.
bool draw_textured_quad_as_rect(const Polygon &p, const s32 raw_x[4], const s32 raw_y[4]) {
    const s32 *x = raw_x, *y = raw_y;
    if (!is_axis_aligned_rect(x, y) || x[0] == x[1] || y[0] == y[2]) return false;
    // U must be constant down each side and V along the top and bottom. A quad whose texture is
    // turned by 90 degrees fails this and is drawn as triangles.
    if (p.u[0] != p.u[2] || p.u[1] != p.u[3] || p.v[0] != p.v[1] || p.v[2] != p.v[3]) return false;

    const u32 source = gp0_cmd_source_addr;
    if ((gte_geometry_correction_enabled() || s_texture_correction_enabled) && source != GP0_SOURCE_UNKNOWN) {
        int precise = 0;
        for (int k = 0; k < 4; ++k) {
            const u32 wi = p.vertex_index(k);
            if (g_gpu_ws.pgxp_probe_precise_vertex(source + 4 * wi, gp0_cmd_buf[wi], x[k], y[k]) == 2) ++precise;
        }
        // With all four vertices precise, the quad is refused so that the triangle path can use
        // the exact positions. With one to three it stays a rectangle and is merely noted.
        if (precise == 4) {
            g_gpu_ws.pgxp_note_rect_bypass(1);
            return false;
        }
        if (precise > 0) g_gpu_ws.pgxp_note_rect_bypass(0);
    }

    // Mirrored quads are allowed, so the corners are picked by position. With x[0] at 100 and x[1]
    // at 84, vertex 1 is the left one and its U becomes u_left.
    const int l = x[0] < x[1] ? 0 : 1, r = 1 - l;  // left and right vertex of the top edge
    const int t = y[0] < y[2] ? 0 : 2, b = 2 - t;  // top and bottom vertex of the left edge
    const s32 w = std::abs(x[1] - x[0]), h = std::abs(y[2] - y[0]);
    const s32 left = std::min(x[0], x[1]) + draw_offset_x, top = std::min(y[0], y[2]) + draw_offset_y;
    const int u_left = p.u[l], u_right = p.u[r], v_top = p.v[t], v_bottom = p.v[b];
    // One texel per pixel in the forward direction takes the plain call. U from 0 to 16 over 16
    // pixels qualifies; 0 to 15, or 16 down to 0, goes to the scaled call.
    if (u_right - u_left == w && v_bottom - v_top == h)
        gr_draw_textured_rect(left, top, w, h, u_left, v_top, p.clut_x, p.clut_y, p.page);
    else
        gr_draw_textured_rect_scaled(left, top, w, h, u_left, v_top, u_right, v_bottom, p.clut_x, p.clut_y, p.page);
    return true;
}

void capture_shaded_quad(const Polygon &p) {
    if (!sq_cap_armed || sq_cap_count >= GPU_SQ_CAP_RECORDS) return;
    GpuShadedQuadRecord &rec = sq_cap_buf[sq_cap_count++];
    for (int k = 0; k < 4; ++k) {
        rec.x[k] = p.x[k];
        rec.y[k] = p.y[k];
        rec.c[k] = p.colour[k];
    }
}

// A span of 1023 by 511 is still drawn; 1024 across or 512 down drops the line.
bool line_too_long(const s32 x[2], const s32 y[2]) { return std::abs(x[1] - x[0]) > 1023 || std::abs(y[1] - y[0]) > 511; }

// A recovered vertex: the GTE's precise record agrees with the clamped or plain word.
bool vertex_recoverable(u32 address, u32 word, s32 x, s32 y) {
    s32 px = 0, py = 0;
    u16 z = 0;
    if (!gte_precision_load_word(address, word, &px, &py, &z) || z == 0) return false;
    // The y must match the precise record and must not sit at either end of its range, where it
    // may be a clamped value itself. Only x is recovered.
    if ((py >> 16) != y || y == 1023 || y == -1024) return false;
    if (px < -4096 * 65536 || px > 4096 * 65536) return false;
    const s32 ix = px >> 16;  // floor
    // An x of 1023 or -1024 may stand for anything beyond that edge, so the precise x need only
    // lie at or past it. Any other x has to match exactly.
    if (x == 1023) return ix >= 1023;
    if (x == -1024) return ix <= -1024;
    return ix == x;
}

}  // namespace

extern "C" {

// Vertex 1 is fixed because both halves of a quad contain it: the halves are asked for as (0, 2)
// and (2, 3).
int gpu_triangle_rejected(const s32 *xs, const s32 *ys, u32 a, u32 b) {
    const s32 x[3] = {xs[a], xs[1], xs[b]}, y[3] = {ys[a], ys[1], ys[b]};
    const auto [x0, x1] = std::minmax({x[0], x[1], x[2]});
    const auto [y0, y1] = std::minmax({y[0], y[1], y[2]});
    // Spans are differences, so x from -512 to 511 is 1023 and passes, while -512 to 512 is 1024
    // and breaks the limit.
    if (x1 - x0 < 1024 && y1 - y0 < 512) return 0;

    const u32 source = gp0_cmd_source_addr;
    if (!s_native_wide_projection_correction || !native_wide_now() || g_gpu_ws.nw_configured_offset() <= 0 ||
        gr_backend() != GPU_RENDERER_OPENGL || source == GP0_SOURCE_UNKNOWN)
        return 1;
    const u32 w0 = gp0_cmd_buf[0];
    // Bits 26 and 28 are the textured and shaded flags, giving the same stride as decode_polygon.
    const u32 stride = 1 + ((w0 >> 26) & 1) + ((w0 >> 28) & 1);
    const u32 k[3] = {a, 1, b};
    // One vertex without a matching record rejects the triangle. The coordinates are compared with
    // the GTE's records, so they must be as decoded, before any transform or draw offset.
    for (int i = 0; i < 3; ++i) {
        const u32 index = 1 + k[i] * stride;
        if (!vertex_recoverable(source + 4 * index, gp0_cmd_buf[index & 15], x[i], y[i])) return 1;
    }
    return 0;
}

int draw_area_out_bbox(const s32 *xs, const s32 *ys, int n) {
    // Seeded from the first vertex, so n must be at least 1.
    s32 min_x = xs[0], max_x = xs[0], min_y = ys[0], max_y = ys[0];
    for (int k = 1; k < n; ++k) {
        min_x = std::min(min_x, xs[k]);
        max_x = std::max(max_x, xs[k]);
        min_y = std::min(min_y, ys[k]);
        max_y = std::max(max_y, ys[k]);
    }
    s32 left, right;
    gp0::draw_area_x_range(&left, &right);
    // The edges belong to the area, so a box that just touches one is kept. Only the horizontal
    // range carries the widescreen margin.
    return min_y > static_cast<s32>(draw_area_bottom) || min_x > right || max_y < static_cast<s32>(draw_area_top) ||
           max_x < left;
}

void gp0_exec_polygon(u8 op) {
    const bool textured = op & 0x04, quad = op & 0x08;
    // When this hook answers true, the polygon ends here, before its page reaches the drawing
    // registers.
    if (textured && g_gpu_ws.native_wide_projective_draw()) return;
    Polygon p = decode_polygon(op);
    // Stored ahead of the size limit and the cull, so a polygon that is never drawn still changes
    // the page and blend mode for what follows.
    if (p.textured) store_page(p.page);
    // The right and bottom edges are exclusive, hence the minus one: a quad from 158 to 162 is
    // offered as columns 158 to 161.
    if ((op & 0x1C) == 0x08 && is_axis_aligned_rect(p.x, p.y) && p.x[0] < p.x[1] && p.y[0] < p.y[2] &&
        g_gpu_ws.split_divider(p.x[0], p.x[1] - 1, p.y[0], p.y[2] - 1, 0))
        return;

    // Size limit, per half of a quad.
    const bool first = !gpu_triangle_rejected(p.x, p.y, 0, 2);
    const bool second = quad && !gpu_triangle_rejected(p.x, p.y, 2, 3);
    // One half may break the limit while the other is still drawn; the two flags are kept for the
    // draw at the end.
    if (!first && !second) return;

    if (!quad) {
        g_gpu_ws.auto_ui_transform_part(p.x, p.y, 3);
        g_gpu_ws.nw_hud_shift_vertices(p.x, 3);
    } else {
        const bool skip = quad_transforms(op, p.x, p.y);
        if ((op & 0x1C) == 0x08) {
            // Tested after the transforms so far but before the backdrop stretch and HUD shift,
            // which must not move a full-screen quad.
            if (draw_fullscreen_flat_quad(p, p.x, p.y)) return;
            if (!skip) {
                g_gpu_ws.nw_backdrop_stretch_quad(p.x, p.y);
                g_gpu_ws.nw_hud_shift_vertices(p.x, 4);
            }
        }
    }
    // Kept after the widescreen transforms but before the draw offset, which the rectangle path
    // adds itself.
    const s32 raw_x[4] = {p.x[0], p.x[1], p.x[2], p.x[3]}, raw_y[4] = {p.y[0], p.y[1], p.y[2], p.y[3]};

    for (int k = 0; k < p.n; ++k) {
        p.x[k] += draw_offset_x;
        p.y[k] += draw_offset_y;
    }
    // The box covers the whole polygon, including a half already dropped for its size.
    if (draw_area_out_bbox(p.x, p.y, p.n)) return;

    const bool semi = p.word0 & kSemiBit;
    if ((op & 0x1C) == 0x18) capture_shaded_quad(p);
    if ((op & 0x1C) == 0x14) {
        // A shaded textured triangle is nine words long, three per vertex with the first colour in
        // the command word.
        const u32 bank = g_gpu_mod_hooks.texture_packet_bank
                             ? g_gpu_mod_hooks.texture_packet_bank(gp0_cmd_source_addr, gp0_cmd_buf, 9)
                             : 0;
        if (bank != 0) return draw_banked_triangle(p, bank);
    }
    // Drawn as one rectangle, a blended quad has no shared diagonal where two triangles could
    // meet. An empty one draws nothing and still ends here.
    if ((op & 0x1C) == 0x08 && semi && g_gpu_ws.axis_aligned_quad(p.x, p.y)) {
        const auto [x0, x1] = std::minmax({p.x[0], p.x[1], p.x[2], p.x[3]});
        const auto [y0, y1] = std::minmax({p.y[0], p.y[1], p.y[2], p.y[3]});
        if (x1 > x0 && y1 > y0) {
            gr_set_semi_transparency(1, static_cast<int>(semi_transparency));
            gr_draw_flat_rect(x0, y0, x1 - x0, y1 - y0, gpu_color_555(p.word0));
        }
        return;
    }
    // Only unshaded textured polygons need this colour set beforehand; shaded ones pass a colour
    // with each vertex.
    if (p.textured && !p.shaded) {
        const u32 w = p.word0;
        gr_set_color_modulation(static_cast<int>(w & 0xFF), static_cast<int>((w >> 8) & 0xFF),
                                static_cast<int>((w >> 16) & 0xFF), (w & kRawBit) ? 1 : 0);
    }
    gr_set_semi_transparency(semi ? 1 : 0, static_cast<int>(semi_transparency));
    // A rectangle would cover both halves, so it is tried only when both passed the size limit.
    if ((op & 0x1C) == 0x0C && first && second && draw_textured_quad_as_rect(p, raw_x, raw_y)) return;
    if (first) draw_triangle(p, 0, 1, 2);
    if (second) draw_triangle(p, 2, 1, 3);
}

int gp0_place_line_segment(s32 x[2], s32 y[2], int flat) {
    // The size limit comes first: a segment it drops is no divider either.
    if (line_too_long(x, y)) return 0;
    // A line may run up or down, so its ends are sorted before the divider test.
    if (flat && x[0] == x[1] && g_gpu_ws.split_divider(x[0], x[0], std::min(y[0], y[1]), std::max(y[0], y[1]), 1))
        return 0;
    // The HUD shift works on guest coordinates and so comes before the draw offset, while the cull
    // below needs the final ones.
    g_gpu_ws.nw_hud_shift_vertices(x, 2);
    for (int k = 0; k < 2; ++k) {
        x[k] += draw_offset_x;
        y[k] += draw_offset_y;
    }
    return draw_area_out_bbox(x, y, 2) ? 0 : 1;
}

void gp0_exec_line(u8 op) {
    const bool shaded = op & 0x10;
    const u32 w0 = gp0_cmd_buf[0];
    s32 x[2], y[2];
    parse_vertex(static_cast<s32>(gp0_cmd_buf[1]), &x[0], &y[0]);
    // A shaded line has its second colour in word 2, which moves the second vertex to word 3.
    parse_vertex(static_cast<s32>(gp0_cmd_buf[shaded ? 3 : 2]), &x[1], &y[1]);
    if (!gp0_place_line_segment(x, y, shaded ? 0 : 1)) return;
    gr_set_semi_transparency((w0 & kSemiBit) ? 1 : 0, static_cast<int>(semi_transparency));
    if (shaded)
        gr_draw_shaded_line(x[0], y[0], gpu_color_555(w0), x[1], y[1], gpu_color_555(gp0_cmd_buf[2]));
    else
        gr_draw_line(x[0], y[0], x[1], y[1], gpu_color_555(w0));
}

void gp0_exec_copy_rect(void) {
    const u32 src = gp0_cmd_buf[1], dst = gp0_cmd_buf[2], size = gp0_cmd_buf[3];
    // A size of zero means the full extent, 1024 by 512. The masks drop higher bits first, so a
    // width of 400h also copies 1024 columns. Neither the draw offset nor the drawing area applies
    // to a copy.
    const u32 w = size & 0x3FF, h = (size >> 16) & 0x1FF;
    gr_copy_rect(static_cast<int>(src & 0x3FF), static_cast<int>((src >> 16) & 0x1FF), static_cast<int>(dst & 0x3FF),
                 static_cast<int>((dst >> 16) & 0x1FF), static_cast<int>(w ? w : 1024), static_cast<int>(h ? h : 512));
}
}
