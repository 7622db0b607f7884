// Software rectangles, lines, fills and copies. Rectangles and lines are drawn into the 1x
// image, the internal-scale surface and the current wide surface like triangles; fills and
// copies are VRAM operations that ignore the drawing area and never reach the wide surfaces.
#include <cstring>

#include "gpu/sw_raster.h"
#include "gpu/sw_uv_limits.h"

namespace swr {

// Clips once, then writes whole rows. The right and bottom edges are summed in 64 bits because x +
// w - 1 can overflow an int. With x = -5, w = 10 and a clip starting at 0, columns 0 to 4 remain.
void raster_flat_rect(const RasterTarget &t, int x, int y, int w, int h, u16 colour) {
    if (w <= 0 || h <= 0) return;
    const Bounds bd = bounds_of(t);
    const int xa = std::max(x, bd.x1);
    const int xb = static_cast<int>(std::min<s64>(static_cast<s64>(x) + w - 1, bd.x2));
    const int ya = std::max(y, bd.y1);
    const int yb = static_cast<int>(std::min<s64>(static_cast<s64>(y) + h - 1, bd.y2));
    if (xa > xb || ya > yb) return;
    const PixelState ps = pixel_state(t);
    // Without blending or the mask check the old pixel is never read, so a row can be filled in
    // blocks; the set-mask bit is then merged into the colour once.
    const bool fast = !ps.semi && !ps.check_bit;
    const u16 direct = static_cast<u16>(colour | ps.set_bits);
    for (int row = ya; row <= yb; ++row) {
        u16 *p = t.pixels + static_cast<ptrdiff_t>(row) * t.width;
        bool wrote = false;
        if (fast) {
            fill_pixels(p + xa, xb + 1 - xa, direct);
            wrote = true;
        } else {
            for (int col = xa; col <= xb; ++col) wrote |= write_plain(ps, p + col, colour);
        }
        // A row counts as changed only if a pixel was stored; the mask check can reject all of
        // them.
        if (wrote) mark_row(ps, row);
    }
}

namespace {

// The unfiltered rows of a textured rectangle with its modes settled: texel u advances every
// sc pixels, by a counter instead of a division per pixel.
template <int Depth, bool Window, bool Raw, int Mode>
void textured_rect_rows(const RasterTarget &t, const PixelState &state, const TexSource &source, int x, int y,
                        int i0, int i1, int j0, int j1, int u, int v, int sc) {
    // The caller has already clipped: i0 to i1 and j0 to j1 are offsets from the rectangle's
    // corner, not surface coordinates.
    const PixelState ps = state;  // a local copy: the pixel stores cannot change it
    const TexSource ts = source;
    const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    for (int i = i0; i <= i1; ++i) {
        const int row = y + i;
        u16 *p = t.pixels + static_cast<ptrdiff_t>(row) * t.width + x;
        const int tv = (v + i / sc) & 255;
        // Starts the counter in the middle of a texel when the left side is clipped: j0 = 5 at sc
        // = 2 gives tu = u + 2 and sub = 1, so one more pixel uses that texel before tu advances.
        int tu = u + j0 / sc, sub = j0 % sc;
        bool wrote = false;
        for (int j = j0; j <= j1; ++j) {
            const u16 texel = texel_fetch_depth<Depth, Window>(ts, tu & 255, tv);
            if (++sub == sc) {
                sub = 0;
                ++tu;
            }
            // The zero test has to be here, since write_texel_as without the mask check would
            // store a transparent texel as a pixel.
            if (texel != 0) wrote |= write_texel_as<Mode, Raw>(ps, p + j, texel, mr, mg, mb);
        }
        if (wrote) mark_row(ps, row);
    }
}

}  // namespace

// Draws texels at their natural size, each covering sc x sc pixels of the target. x, y, w and h
// are in target pixels, already multiplied by the scale, while u and v stay in texels.
void raster_textured_rect(const RasterTarget &t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                          int texpage) {
    if (w <= 0 || h <= 0) return;
    const Bounds bd = bounds_of(t);
    // Clipping moves the first and last offset instead of x and w, so the texture stays anchored
    // to the unclipped corner: x = -3 starts at j0 = 3.
    const int j0 = std::max(0, bd.x1 - x), j1 = static_cast<int>(std::min<s64>(w - 1, static_cast<s64>(bd.x2) - x));
    const int i0 = std::max(0, bd.y1 - y), i1 = static_cast<int>(std::min<s64>(h - 1, static_cast<s64>(bd.y2) - y));
    if (j0 > j1 || i0 > i1) return;
    const PixelState ps = pixel_state(t);
    const TexSource ts = tex_source(texpage, clut_x, clut_y);
    const int sc = t.scale > 0 ? t.scale : 1;
    const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    const bool raw = g_raw_texture != 0;
    if (!g_texture_filter) {
        // A neutral modulation gives each texel's own colour, as raw texturing does.
        const bool plain = raw || modulation_neutral(mr, mg, mb);
        // Depth, window, raw and write mode become template constants here, so the pixel loop does
        // not branch on them. That is 3 * 2 * 2 * 6 = 72 versions of textured_rect_rows, so
        // another flag would double the number.
        with_depth(ts.depth, [&](auto D) {
            with_flag(ts.window, [&](auto W) {
                with_flag(plain, [&](auto R) {
                    with_write_mode(ps, [&](auto M) {
                        textured_rect_rows<decltype(D)::value, decltype(W)::value, decltype(R)::value,
                                           decltype(M)::value>(t, ps, ts, x, y, i0, i1, j0, j1, u, v, sc);
                    });
                });
            });
        });
        return;
    }
    // Places samples just below the middle of each target pixel: 0.484375 at scale 1, and 0.234375
    // then 0.734375 across a texel at scale 2.
    const float o = sample_offset(t.scale);
    for (int i = i0; i <= i1; ++i) {
        const int row = y + i;
        u16 *p = t.pixels + static_cast<ptrdiff_t>(row) * t.width;
        bool wrote = false;
        for (int j = j0; j <= j1; ++j) {
            const u16 texel = texel_fetch_bilinear(ts, static_cast<float>(j) / static_cast<float>(sc) + u + o,
                                                   static_cast<float>(i) / static_cast<float>(sc) + v + o);
            // Transparent texels need no test in this loop because write_textured rejects 0
            // itself.
            wrote |= write_textured(ps, p + x + j, texel, mr, mg, mb, raw);
        }
        if (wrote) mark_row(ps, row);
    }
}

// Spreads the texel range u0 to u1 over w pixels and v0 to v1 over h. The end values are
// exclusive, and an end below its start mirrors the image because du or dv turns negative.
void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage) {
    if (w <= 0 || h <= 0) return;
    const Bounds bd = bounds_of(t);
    const int j0 = std::max(0, bd.x1 - x), j1 = static_cast<int>(std::min<s64>(w - 1, static_cast<s64>(bd.x2) - x));
    const int i0 = std::max(0, bd.y1 - y), i1 = static_cast<int>(std::min<s64>(h - 1, static_cast<s64>(bd.y2) - y));
    if (j0 > j1 || i0 > i1) return;
    const PixelState ps = pixel_state(t);
    const TexSource ts = tex_source(texpage, clut_x, clut_y);
    const bool filter = g_texture_filter != 0;
    const float o = sample_offset(t.scale);
    const int mr = g_mod_r, mg = g_mod_g, mb = g_mod_b;
    const bool raw = g_raw_texture != 0;
    // 64-bit differences keep the products j * du and i * dv from overflowing an int.
    const s64 du = static_cast<s64>(u1) - u0, dv = static_cast<s64>(v1) - v0;
    const float fdu = static_cast<float>(du), fdv = static_cast<float>(dv);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    for (int i = i0; i <= i1; ++i) {
        const int row = y + i;
        u16 *p = t.pixels + static_cast<ptrdiff_t>(row) * t.width;
        // Multiplying before dividing keeps the fraction's precision: with dv = 256 and h = 320,
        // row 319 gives 255, one short of v1. The wrap to 0-255 is left to the fetch.
        const int tv = static_cast<int>(v0 + i * dv / h);
        const float fv = static_cast<float>(i) * fdv / fh + static_cast<float>(v0) + o;
        bool wrote = false;
        for (int j = j0; j <= j1; ++j) {
            const u16 texel = filter
                                  ? texel_fetch_bilinear(ts, static_cast<float>(j) * fdu / fw + static_cast<float>(u0) + o, fv)
                                  : texel_fetch(ts, static_cast<int>(u0 + j * du / w) & 255, tv & 255);
            wrote |= write_textured(ps, p + x + j, texel, mr, mg, mb, raw);
        }
        if (wrote) mark_row(ps, row);
    }
}

}  // namespace swr

namespace {

using namespace swr;

// Scratch of a copy: one source row at 1x and, with an internal-scale surface, the s rows of
// s * w pixels under it. Kept here rather than allocated per call.
u16 s_copy_line[kVramW];
// Room for g_scale up to 4: four rows of 4 * 1024 pixels. A larger scale needs a larger buffer.
// Both buffers are shared by all calls, so two copies must not run at the same time.
u16 s_copy_block[4 * 4 * kVramW];

// The s x s block at (bx, by) of one scaled target, each pixel inside the target's clip taking
// the plain pixel write.
void put_block(const RasterTarget &t, const PixelState &ps, s64 bx, s64 by, int s, u16 colour) {
    // Block coordinates are 64-bit and each pixel is tested, so a block may lie partly or wholly
    // outside the target.
    const Bounds bd = bounds_of(t);
    for (s64 yy = by; yy < by + s; ++yy) {
        if (yy < bd.y1 || yy > bd.y2) continue;
        u16 *p = t.pixels + static_cast<ptrdiff_t>(yy) * t.width;
        bool wrote = false;
        for (s64 xx = bx; xx < bx + s; ++xx)
            if (xx >= bd.x1 && xx <= bd.x2) wrote |= write_plain(ps, p + xx, colour);
        if (wrote) mark_row(ps, static_cast<int>(yy));
    }
}

// Takes the targets and pixel states once for a whole line instead of once per point. It copies
// pointers and switches from the globals, so it must not outlive a change to them.
struct LinePlotter {
    RasterTarget t1, thr, twide;
    PixelState p1, phr, pwide;
    bool hr, wide;
    int s, shift;

    // t1 is declared before p1, and members are initialised in declaration order; p1 depends on
    // that because it is computed from t1. The hr and wide members stay zeroed when their surface
    // does not exist.
    LinePlotter() : t1(target_1x()), thr{}, twide{}, p1(pixel_state(t1)), phr{}, pwide{} {
        s = g_scale;
        hr = g_hr != nullptr;
        wide = g_wide_cur != nullptr;
        if (hr) {
            thr = target_hr();
            phr = pixel_state(thr);
        }
        if (wide) {
            twide = target_wide();
            pwide = pixel_state(twide);
            shift = wide_shift();
        } else {
            shift = 0;
        }
    }

    // One plotted line point at 1x (inside VRAM and the drawing area only), then its blocks on
    // the internal-scale and wide surfaces.
    void plot(int x, int y, u16 colour) const {
        // This test guards the 1x write only. A point left or right of the drawing area can still
        // show on the wide surface, whose x clip is the view.
        if (x >= 0 && x < kVramW && y >= 0 && y < kVramH && x >= g_clip_x1 && x <= g_clip_x2 && y >= g_clip_y1 &&
            y <= g_clip_y2) {
            if (write_plain(p1, t1.pixels + y * kVramW + x, colour)) mark_row(p1, y);
        }
        if (hr) hr_put_block_opaque(x, y, colour);
        wide_put_block_opaque(x, y, colour);
    }

    // The point's s x s block on the internal-scale surface, clipped to the scaled drawing area.
    void hr_put_block_opaque(int x, int y, u16 colour) const {
        put_block(thr, phr, static_cast<s64>(x) * s, static_cast<s64>(y) * s, s, colour);
    }

    // The point's s x s block on the current wide surface, shifted into it and clipped to its
    // view; nothing without a wide surface.
    void wide_put_block_opaque(int x, int y, u16 colour) const {
        if (!wide) return;
        // The shift is added before scaling because it counts 1x pixels. Only x is shifted; rows
        // match those of the 1x image.
        put_block(twide, pwide, static_cast<s64>(s) * (static_cast<s64>(x) + shift), static_cast<s64>(y) * s, s, colour);
    }
};

// The integer Bresenham walk over all octants; visit(k, x, y) for the k-th point.
template <typename Visit>
void bresenham(int x0, int y0, int x1, int y1, Visit visit) {
    // Coordinate differences, and twice the error term below, must fit an int.
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    // Both end points are visited, max(dx, dy) + 1 points in all, so the last k equals the longer
    // side. A line of zero length gives one visit with k = 0.
    for (int k = 0;; ++k) {
        visit(k, x, y);
        if (x == x1 && y == y1) break;
        // Both tests use the error from before either step, so both can pass and give a diagonal
        // move. Reading err again for the second test would change the path.
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

}  // namespace

extern "C" {

// Stores the colour as given: neither mask switch is consulted, and the rectangle wraps around the
// edges of VRAM.
void sw_fill_rect(int x, int y, int w, int h, u16 colour) {
    if (w <= 0 || h <= 0 || !g_vram) return;
    // Repeating a wrapped column or row writes the same colour again; once is enough.
    const int cw = std::min(w, kVramW), ch = std::min(h, kVramH);
    // The masks also wrap negative positions: x = -16 becomes 1008.
    const int x0 = x & (kVramW - 1), y0 = y & (kVramH - 1);
    // Splits each row at the right edge: x0 = 1000 with cw = 100 fills 24 pixels there and the
    // remaining 76 from column 0. Without a wrap the second count is 0 and that fill does nothing.
    const int first = std::min(cw, kVramW - x0);
    for (int i = 0; i < ch; ++i) {
        u16 *row = g_vram + static_cast<ptrdiff_t>((y0 + i) & (kVramH - 1)) * kVramW;
        fill_pixels(row + x0, first, colour);
        fill_pixels(row, cw - first, colour);
    }
    gpu_vram_dirty_mark_rect(x0, static_cast<unsigned>(y0), w, h);
    if (!g_hr) return;
    const int s = g_scale;
    // Scaled in 64 bits, then cut to the surface size so that no pixel is filled twice.
    const int sw = static_cast<int>(std::min<s64>(static_cast<s64>(w) * s, g_hr_w));
    const int sh = static_cast<int>(std::min<s64>(static_cast<s64>(h) * s, g_hr_h));
    const int sx0 = x0 * s, sy0 = y0 * s;
    const int sfirst = std::min(sw, g_hr_w - sx0);
    for (int i = 0; i < sh; ++i) {
        u16 *row = g_hr + static_cast<ptrdiff_t>((sy0 + i) % g_hr_h) * g_hr_w;
        fill_pixels(row + sx0, sfirst, colour);
        fill_pixels(row, sw - sfirst, colour);
    }
}

// Copies row by row, top to bottom. Each source row is buffered whole before its destination row
// is written, so overlap within a row does no harm, but a later row reads what earlier rows have
// already stored.
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (w <= 0 || h <= 0 || !g_vram) return;
    // The limits also keep a row within s_copy_line, which holds kVramW pixels.
    w = std::min(w, kVramW);
    h = std::min(h, kVramH);
    const int s = g_scale;
    const bool hr = g_hr != nullptr && s >= 2;
    const int bw = s * w;  // block row length
    // With the switch off check is 0, so the test in the pixel loop never skips a pixel.
    const u16 check = g_mask_check_bit ? 0x8000 : 0;
    const u16 set = g_mask_set_bit ? 0x8000 : 0;
    for (int i = 0; i < h; ++i) {
        const int sy = (src_y + i) & (kVramH - 1), dy = (dst_y + i) & (kVramH - 1);
        const u16 *src = g_vram + static_cast<ptrdiff_t>(sy) * kVramW;
        for (int j = 0; j < w; ++j) s_copy_line[j] = src[(src_x + j) & (kVramW - 1)];
        // The scaled rows are buffered before any write for the same reason as the 1x row. They
        // are packed bw pixels apart, and the write loop below must use the same stride.
        if (hr) {
            const int hx0 = ((src_x & (kVramW - 1)) * s), hy0 = sy * s;
            for (int k = 0; k < s; ++k) {
                const u16 *hrow = g_hr + static_cast<ptrdiff_t>((hy0 + k) % g_hr_h) * g_hr_w;
                u16 *out = s_copy_block + k * bw;
                for (int l = 0; l < bw; ++l) out[l] = hrow[(hx0 + l) % g_hr_w];
            }
        }
        u16 *dst = g_vram + static_cast<ptrdiff_t>(dy) * kVramW;
        for (int j = 0; j < w; ++j) {
            const int dx = (dst_x + j) & (kVramW - 1);
            // The 1x pixel's mask bit decides for its whole s x s block; the mask bits of the
            // scaled pixels are not tested.
            if (dst[dx] & check) continue;
            dst[dx] = static_cast<u16>(s_copy_line[j] | set);
            if (!hr) continue;
            for (int k = 0; k < s; ++k) {
                // Unlike the read above, this address is not wrapped, so the scaled surface must
                // hold at least s * 1024 by s * 512 pixels.
                u16 *hrow = g_hr + static_cast<ptrdiff_t>(dy * s + k) * g_hr_w + dx * s;
                const u16 *in = s_copy_block + k * bw + j * s;
                for (int l = 0; l < s; ++l) hrow[l] = static_cast<u16>(in[l] | set);
            }
        }
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(dy));
    }
}

// Repeats the rectangle on up to three surfaces, each clipped by its own target. The 1x draw does
// not depend on the other two.
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour) {
    if (!g_vram) return;
    raster_flat_rect(target_1x(), x, y, w, h, colour);
    const int s = g_scale;
    if (g_hr) raster_flat_rect(target_hr(), x * s, y * s, w * s, h * s, colour);
    if (!g_wide_cur) return;
    const RasterTarget tw = target_wide();
    const int span = g_wide_w - 2 * g_wide_off;
    // With a base of 0 and a span of 320, x = 0 and w = 320 qualify and are drawn across all
    // g_wide_w columns, while x = 8 and w = 312 take the ordinary path.
    if (span > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= span) {
        // Covers the framebuffer's whole 4:3 area: the margins are part of it.
        raster_flat_rect(tw, 0, y * s, g_wide_w * s, h * s, colour);
        return;
    }
    const int shift = wide_shift();
    const Stretch st = backdrop_stretch();
    if (st.on) {
        // Both edges are stretched and the width is their difference, so neighbouring rectangles
        // keep a common edge. At factor 1.25 around 160, tiles at 0 and 10, each 10 wide, become
        // 12 and 13 wide and meet at -28. Scaling w by itself could leave gaps or overlaps.
        const int xa = st.apply(x), xb = st.apply(x + w);
        raster_flat_rect(tw, s * (xa + shift), y * s, s * (xb - xa), h * s, colour);
    } else {
        raster_flat_rect(tw, s * (x + shift), y * s, w * s, h * s, colour);
    }
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, int clut_x, int clut_y, int texpage) {
    if (!g_vram) return;
    // Must come before the first raster call, because tex_source copies g_uv_lim into each
    // TexSource. Only the bilinear fetch uses these limits.
    if (g_texture_filter) sw_uv_limits_pairs(u, u + w, v, v + h, g_uv_lim);
    raster_textured_rect(target_1x(), x, y, w, h, u, v, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr) raster_textured_rect(target_hr(), x * s, y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
    if (!g_wide_cur) return;
    const RasterTarget tw = target_wide();
    const int shift = wide_shift();
    const Stretch st = backdrop_stretch();
    if (st.on) {
        const int xa = st.apply(x), xb = st.apply(x + w);
        // A stretched width is in general no whole multiple of the texel count, so the range u to
        // u + w is spread over it by the scaled routine.
        raster_textured_rect_scaled(tw, s * (xa + shift), y * s, s * (xb - xa), h * s, u, v, u + w, v + h, clut_x,
                                    clut_y, texpage);
    } else {
        raster_textured_rect(tw, s * (x + shift), y * s, w * s, h * s, u, v, clut_x, clut_y, texpage);
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                                  int texpage) {
    // Tested here as well as in the raster function, so an empty rectangle leaves g_uv_lim
    // unchanged.
    if (w <= 0 || h <= 0 || !g_vram) return;
    if (g_texture_filter) sw_uv_limits_pairs(u0, u1, v0, v1, g_uv_lim);
    raster_textured_rect_scaled(target_1x(), x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    const int s = g_scale;
    if (g_hr) raster_textured_rect_scaled(target_hr(), x * s, y * s, w * s, h * s, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (!g_wide_cur) return;
    const int shift = wide_shift();
    const Stretch st = backdrop_stretch();
    // Without stretching the edges stay x and x + w, so one call serves both cases.
    const int xa = st.on ? st.apply(x) : x, xb = st.on ? st.apply(x + w) : x + w;
    raster_textured_rect_scaled(target_wide(), s * (xa + shift), y * s, s * (xb - xa), h * s, u0, v0, u1, v1, clut_x,
                                clut_y, texpage);
}

void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour) {
    if (!g_vram) return;
    // Built after the g_vram test, since the plotter takes that pointer for its 1x target.
    const LinePlotter plot;
    bresenham(x0, y0, x1, y1, [&](int, int x, int y) { plot.plot(x, y, colour); });
}

// Walks the same points as sw_draw_line and derives each colour from the point's index k, not from
// an accumulated step, so rounding errors do not build up.
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    if (!g_vram) return;
    const LinePlotter plot;
    // n is the index of the last point, so the line ends exactly on the channels of c1. The
    // minimum of 1 avoids a division by zero for a single point.
    const int n = std::max(std::max(std::abs(x1 - x0), std::abs(y1 - y0)), 1);
    const int r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int dr = (c1 & 31) - r0, dg = ((c1 >> 5) & 31) - g0, db = ((c1 >> 10) & 31) - b0;
    bresenham(x0, y0, x1, y1, [&](int k, int x, int y) {
        // Division truncates toward zero, so channels stay between the two end values and cannot
        // spill into each other: over n = 10, k = 5 gives 15 going from 0 to 31 and 16 going from
        // 31 to 0.
        const int r = r0 + k * dr / n, g = g0 + k * dg / n, b = b0 + k * db / n;
        // Bit 15 of c0 and c1 is dropped; the stored pixel gets it only from the set-mask switch.
        plot.plot(x, y, static_cast<u16>(r | g << 5 | b << 10));
    });
}
}
