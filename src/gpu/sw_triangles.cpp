// Software triangles: flat, Gouraud, textured and Gouraud-textured. Each is drawn into the
// 1x image, then the internal-scale surface, then the current wide surface, by one edge walk
// shared by the four kinds.
//
// The edge walk is integer: 32.32 slopes rounded away from zero, positions biased just below
// the next integer, the bottom row never drawn, so that a pixel is covered when its integer
// point lies inside the triangle or on its top or left edge. Two triangles sharing an edge
// therefore neither overlap nor leave a gap. Colours, and affine texture coordinates, are the
// triangle's planes evaluated exactly at each covered pixel's integer point and floored, in
// integer steps; only the texture coordinates of perspective-weighted triangles walk float
// values down the edges and across the span. Other renderers keep the 1x image exact through
// these rules.
//
// Speed: the draw modes (depth, texture window, raw or modulated texels, blend mode) are
// settled once per primitive by choosing a span loop specialised on them, and the planes are
// stepped in 32.32 fixed point whenever the triangle is small enough for the rounding never to
// reach the floor (always at scale 1), so a pixel costs one add per attribute and no
// division; larger triangles keep the exact rational walk.
#include <cstdint>

#include "gpu/sw_raster.h"
#include "gpu/sw_span_wide.h"
#include "gpu/sw_uv_limits.h"

namespace {

using namespace swr;

enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

// What one draw interpolates, per vertex in call order.
struct TriAttrs {
    u16 colour;                // flat
    int r[3], g[3], b[3];      // channels: 5-bit (Gouraud), 8-bit (Gouraud-textured)
    float u[3], v[3];          // texture coordinates
    int iu[3], iv[3];          // the same as integers
    bool perspective;          // weights in force
    float q[3];                // perspective weights
    int mr, mg, mb;            // modulation of plain textured triangles (8-bit)
    bool raw;
    bool filter;
    TexSource tex;
};

constexpr s64 kOne = s64{1} << 32;
constexpr s64 kEdgeBias = 0xFFFFF800LL;

// 32.32 slope rounded away from zero; dy > 0.
inline s64 edge_slope(int dx, int dy) {
    const s64 bias = dx > 0 ? dy - 1 : (dx < 0 ? -(dy - 1) : 0);
    return (static_cast<s64>(dx) * kOne + bias) / dy;
}

inline int clamp31(int c) { return std::clamp(c, 0, 31); }
inline int clamp255(int c) { return std::clamp(c, 0, 255); }

// Edge values of the texture coordinates of a perspective-weighted triangle.
struct FloatEdge {
    float u, v, q, uq, vq;
};

inline FloatEdge float_edge(const TriAttrs &a, int from, int to, float f) {
    FloatEdge e{};
    e.u = a.u[from] + f * (a.u[to] - a.u[from]);
    e.v = a.v[from] + f * (a.v[to] - a.v[from]);
    if (a.perspective) {
        e.q = a.q[from] + f * (a.q[to] - a.q[from]);
        const float uq0 = a.u[from] * a.q[from], uq1 = a.u[to] * a.q[to];
        const float vq0 = a.v[from] * a.q[from], vq1 = a.v[to] * a.q[to];
        e.uq = uq0 + f * (uq1 - uq0);
        e.vq = vq0 + f * (vq1 - vq0);
    }
    return e;
}

// One attribute's plane over the triangle: a(x, y) = a0 + (nx (x - x0) + ny (y - y0)) / z with
// z > 0, all integers, so that a value at an integer point is exact.
struct Plane {
    s64 nx = 0, ny = 0, z = 1;
    int a0 = 0, x0 = 0, y0 = 0;
};

inline s64 floor_div(s64 n, s64 d) {
    const s64 q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}

inline Plane plane_of(const int xs[3], const int ys[3], const int a[3]) {
    const s64 dx1 = xs[1] - xs[0], dy1 = ys[1] - ys[0], dx2 = xs[2] - xs[0], dy2 = ys[2] - ys[0];
    const s64 da1 = a[1] - a[0], da2 = a[2] - a[0];
    Plane p;
    p.a0 = a[0];
    p.x0 = xs[0];
    p.y0 = ys[0];
    const s64 z = dx1 * dy2 - dx2 * dy1;
    if (z == 0) return p;  // no area: covers no pixel
    const s64 sign = z < 0 ? -1 : 1;
    p.z = z * sign;
    p.nx = (da1 * dy2 - da2 * dy1) * sign;
    p.ny = (da2 * dx1 - da1 * dx2) * sign;
    return p;
}

// Walks one plane along a row: the floor of the value and the remainder over z.
struct PlaneWalk {
    s64 q = 0, r = 0, qx = 0, rx = 0, z = 1;
    int a0 = 0;

    void start(const Plane &p, int x, int y) {
        z = p.z;
        a0 = p.a0;
        const s64 n = p.nx * (x - p.x0) + p.ny * (y - p.y0);
        q = floor_div(n, z);
        r = n - q * z;
        qx = floor_div(p.nx, z);
        rx = p.nx - qx * z;
    }
    int value() const { return a0 + static_cast<int>(q); }
    float exact() const { return static_cast<float>(a0 + q) + static_cast<float>(r) / static_cast<float>(z); }
    void next() {
        q += qx;
        r += rx;
        if (r >= z) {
            r -= z;
            ++q;
        }
    }
};

// ---- the rows of a triangle ----

// The covered rows of one triangle and each row's span clipped to the bounds: the long edge
// (top to bottom) and the short edges (top to middle, middle to bottom) walked in 32.32 by one
// add per row from a position biased just below the next integer.
struct EdgeRows {
    int y_first, y_last;
    int xT, yT, xM, yM;
    s64 k_long, k_upper, k_lower;
    int x_min, x_max;  // the bounds' x range

    template <typename Row>
    void each(Row &&row) const {
        s64 acc_long = static_cast<s64>(xT) * kOne + kEdgeBias + k_long * (y_first - yT);
        const bool starts_upper = y_first < yM;
        s64 acc_short = starts_upper ? static_cast<s64>(xT) * kOne + kEdgeBias + k_upper * (y_first - yT)
                                     : static_cast<s64>(xM) * kOne + kEdgeBias + k_lower * (y_first - yM);
        s64 k_short = starts_upper ? k_upper : k_lower;
        for (int y = y_first; y <= y_last; ++y) {
            if (y == yM && y != y_first) {
                acc_short = static_cast<s64>(xM) * kOne + kEdgeBias;
                k_short = k_lower;
            }
            const int x_long = static_cast<int>(acc_long >> 32), x_short = static_cast<int>(acc_short >> 32);
            acc_long += k_long;
            acc_short += k_short;
            const bool long_left = x_long <= x_short;
            const int xL = long_left ? x_long : x_short;
            const int xR = long_left ? x_short : x_long;
            const int xa = std::max(xL, x_min), xb = std::min(xR, x_max + 1);
            if (xa < xb) row(y, xa, xb, xL, xR, long_left);
        }
    }
};

// One plane in 32.32 fixed point from an anchor (xA, yA): value(x, y) = at + (x - xA) dx +
// (y - yA) dy. All three are the exact quantities rounded up, so a value is never below the
// exact plane and exceeds it by less than steps / 2^32 after steps - 1 unit steps from the
// anchor. An exact value is a multiple of 1 / z, at least 1 / z short of the next integer, so
// with steps * z <= 2^32 the floor is the exact one: the value the rational walk gives.
struct FixedPlane {
    s64 at = 0, dx = 0, dy = 0;

    s64 start(int kx, int ky) const { return at + static_cast<s64>(kx) * dx + static_cast<s64>(ky) * dy; }
};

inline s64 ceil_div(s64 n, s64 d) { return -floor_div(-n, d); }

// False when the plane cannot be stepped exactly (or without overflow) over steps - 1 unit
// steps from the anchor: the caller then keeps the rational walk.
inline bool fixed_plane(const Plane &p, int xA, int yA, s64 steps, FixedPlane *out) {
    constexpr s64 kBound = s64{1} << 60;
    // The bounds over steps as products (z < 2^31, steps < 2^21, |dx|, |dy| < 2^63): the same
    // integer tests as against kOne / steps and kBound / steps, without two divisions.
    if (p.z >= (s64{1} << 31) || p.z * steps > kOne) return false;
    if (std::abs(p.nx) >= (s64{1} << 30) || std::abs(p.ny) >= (s64{1} << 30)) return false;
    const s64 ax = static_cast<s64>(xA) - p.x0, ay = static_cast<s64>(yA) - p.y0;
    if (std::abs(ax) >= (s64{1} << 24) || std::abs(ay) >= (s64{1} << 24)) return false;
    const s64 n = p.nx * ax + p.ny * ay;
    const s64 q = floor_div(n, p.z), r = n - q * p.z;
    const s64 base = p.a0 + q;
    if (std::abs(base) >= (s64{1} << 28)) return false;
    out->at = base * kOne + ceil_div(r * kOne, p.z);
    out->dx = ceil_div(p.nx * kOne, p.z);
    out->dy = ceil_div(p.ny * kOne, p.z);
    using Wide = unsigned __int128;
    const Wide limit = static_cast<Wide>(kBound), n_steps = static_cast<Wide>(steps);
    return static_cast<Wide>(std::abs(out->dx)) * n_steps <= limit && static_cast<Wide>(std::abs(out->dy)) * n_steps <= limit;
}

inline int plane_int(s64 f) { return static_cast<int>(f >> 32); }

// What the fixed-point loops read: the rows, the anchor and the planes.
struct FastTri {
    EdgeRows rows;
    int xA, yA;
    int x_reach;       // no span reaches past it
    FixedPlane pl[5];  // u, v, r, g, b
};

// Whether drawing the triangle into t can change a texel or CLUT entry it reads: only the 1x
// image holds textures, and only where the drawn box meets the page or the CLUT.
bool reads_what_it_draws(const RasterTarget &t, const FastTri &ft, const TexSource &ts) {
    if (t.pixels != g_vram) return false;
    const int x1 = ft.xA, x2 = ft.x_reach, y1 = ft.rows.y_first, y2 = ft.rows.y_last;
    auto meets = [&](int bx1, int by1, int bx2, int by2) { return x1 <= bx2 && bx1 <= x2 && y1 <= by2 && by1 <= y2; };
    const int page_y = static_cast<int>((ts.page - g_vram) / kVramW);
    const int page_w = ts.depth == 0 ? 64 : ts.depth == 1 ? 128 : 256;
    // A page that wraps past x 1023 counts as the whole row band.
    const bool page = ts.page_x + page_w > kVramW ? meets(0, page_y, kVramW - 1, page_y + 255)
                                                  : meets(ts.page_x, page_y, ts.page_x + page_w - 1, page_y + 255);
    const int clut_y = static_cast<int>((ts.clut_row - g_vram) / kVramW);
    const int clut_x = static_cast<int>(ts.clut - ts.clut_row);
    const int clut_w = ts.depth == 0 ? 16 : 256;
    const bool clut = ts.depth < 2 && (clut_x + clut_w > kVramW ? meets(0, clut_y, kVramW - 1, clut_y)
                                                                : meets(clut_x, clut_y, clut_x + clut_w - 1, clut_y));
    return page || clut;
}

template <int Mode>
void flat_rows(const RasterTarget &t, const PixelState &state, const EdgeRows &er, u16 colour) {
    const PixelState ps = state;  // a local copy: the pixel stores cannot change it
    er.each([&](int y, int xa, int xb, int, int, bool) {
        u16 *row = t.pixels + static_cast<ptrdiff_t>(y) * t.width;
        bool wrote = false;
        for (int x = xa; x < xb; ++x) wrote |= write_plain_as<Mode>(ps, row + x, colour);
        if (wrote) mark_row(ps, y);
    });
}

template <int Mode>
void gouraud_rows(const RasterTarget &t, const PixelState &state, const FastTri &ft) {
    const PixelState ps = state;
    ft.rows.each([&](int y, int xa, int xb, int, int, bool) {
        u16 *row = t.pixels + static_cast<ptrdiff_t>(y) * t.width;
        const int kx = xa - ft.xA, ky = y - ft.yA;
        s64 fr = ft.pl[2].start(kx, ky), fg = ft.pl[3].start(kx, ky), fb = ft.pl[4].start(kx, ky);
        const s64 dr = ft.pl[2].dx, dg = ft.pl[3].dx, db = ft.pl[4].dx;
        bool wrote = false;
        for (int x = xa; x < xb; ++x, fr += dr, fg += dg, fb += db) {
            const u16 c = static_cast<u16>(clamp31(plane_int(fr)) | clamp31(plane_int(fg)) << 5 |
                                           clamp31(plane_int(fb)) << 10);
            wrote |= write_plain_as<Mode>(ps, row + x, c);
        }
        if (wrote) mark_row(ps, y);
    });
}

// The shortest span worth the wide loop.
constexpr int kWideMin = 4;

// Plain textured (Shaded false: one modulation for the primitive) and Gouraud-textured
// (Shaded: the colour planes) triangles with affine coordinates and no filtering.
template <bool Shaded, int Depth, bool Window, bool Raw, int Mode>
void textured_rows(const RasterTarget &t, const PixelState &state, const FastTri &ft, const TriAttrs &a) {
    const PixelState ps = state;
    const TexSource ts = a.tex;
    // The common raw span runs 8 pixels wide when the CPU can and the triangle cannot change
    // its own texels or CLUT (a 4-bit CLUT's 16 entries are then taken once).
    constexpr bool kWideKind = !Shaded && !Window && Raw && Mode == kPlain;
    bool wide = false;
    WideTexture wt{};
    if constexpr (kWideKind) {
        wide = ft.x_reach - ft.xA >= kWideMin && span_wide_available() &&
               (reinterpret_cast<std::uintptr_t>(g_vram) & 3) == 0 && !reads_what_it_draws(t, ft, ts);
        if (wide) {
            wt.page = ts.page;
            wt.page_x = ts.page_x;
            wt.clut_row = ts.clut_row;
            wt.clut_x = ts.clut_x & (kVramW - 1);
            span_wide_steps(wt, ft.pl[0].dx, ft.pl[1].dx);
            if constexpr (Depth == 0) {
                for (int i = 0; i < 16; ++i) {
                    wt.clut_lo[i] = static_cast<u8>(ts.clut[i]);
                    wt.clut_hi[i] = static_cast<u8>(ts.clut[i] >> 8);
                }
            }
        }
    }
    ft.rows.each([&](int y, int xa, int xb, int, int, bool) {
        u16 *row = t.pixels + static_cast<ptrdiff_t>(y) * t.width;
        const int kx = xa - ft.xA, ky = y - ft.yA;
        s64 fu = ft.pl[0].start(kx, ky), fv = ft.pl[1].start(kx, ky);
        const s64 du = ft.pl[0].dx, dv = ft.pl[1].dx;
        s64 fr = 0, fg = 0, fb = 0, dr = 0, dg = 0, db = 0;
        if constexpr (Shaded && !Raw) {
            fr = ft.pl[2].start(kx, ky);
            fg = ft.pl[3].start(kx, ky);
            fb = ft.pl[4].start(kx, ky);
            dr = ft.pl[2].dx;
            dg = ft.pl[3].dx;
            db = ft.pl[4].dx;
        }
        bool wrote = false;
        if constexpr (kWideKind) {
            if (wide && xb - xa >= kWideMin) {
                // The last group may reach 8 pixels past the span when the surface goes on.
                const bool tail = xb + 8 <= t.width;
                const int done =
                    span_wide_raw<Depth>(row + xa, xb - xa, fu, fv, wt, ps.set_bits, tail, &wrote);
                xa += done;
                fu += done * du;
                fv += done * dv;
            }
        }
        for (int x = xa; x < xb; ++x) {
            const u16 texel =
                texel_fetch_depth<Depth, Window, Depth == 0>(ts, plane_int(fu) & 255, plane_int(fv) & 255);
            fu += du;
            fv += dv;
            int mr = a.mr, mg = a.mg, mb = a.mb;
            if constexpr (Shaded && !Raw) {
                mr = clamp255(plane_int(fr));
                mg = clamp255(plane_int(fg));
                mb = clamp255(plane_int(fb));
                fr += dr;
                fg += dg;
                fb += db;
            }
            if (texel == 0) continue;
            wrote |= write_texel_as<Mode, Raw>(ps, row + x, texel, mr, mg, mb);
        }
        if (wrote) mark_row(ps, y);
    });
}

template <Kind K>
void raster_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const TriAttrs &a) {
    // Stable sort of the vertex indices by y.
    int iT = 0, iM = 1, iB = 2;
    if (ys[iM] < ys[iT]) std::swap(iT, iM);
    if (ys[iB] < ys[iM]) std::swap(iM, iB);
    if (ys[iM] < ys[iT]) std::swap(iT, iM);
    const int xT = xs[iT], yT = ys[iT], xM = xs[iM], yM = ys[iM], xB = xs[iB], yB = ys[iB];
    if (yB == yT) return;
    const Bounds bd = bounds_of(t);
    const int y_first = std::max(yT, bd.y1), y_last = std::min(yB - 1, bd.y2);
    if (bd.x1 > bd.x2 || y_first > y_last) return;

    EdgeRows er;
    er.y_first = y_first;
    er.y_last = y_last;
    er.xT = xT;
    er.yT = yT;
    er.xM = xM;
    er.yM = yM;
    er.k_long = edge_slope(xB - xT, yB - yT);
    er.k_upper = yM > yT ? edge_slope(xM - xT, yM - yT) : 0;
    er.k_lower = yB > yM ? edge_slope(xB - xM, yB - yM) : 0;
    er.x_min = bd.x1;
    er.x_max = bd.x2;

    const PixelState ps = pixel_state(t);
    if constexpr (K == Kind::Flat) {
        if (!ps.semi && !ps.check_bit) {
            const u16 colour = static_cast<u16>(a.colour | ps.set_bits);
            er.each([&](int y, int xa, int xb, int, int, bool) {
                u16 *row = t.pixels + static_cast<ptrdiff_t>(y) * t.width;
                fill_pixels(row + xa, xb - xa, colour);
                mark_row(ps, y);
            });
        } else {
            with_write_mode(ps, [&](auto B) { flat_rows<decltype(B)::value>(t, ps, er, a.colour); });
        }
        return;
    }

    const bool affine = K == Kind::Gouraud || !a.perspective;
    Plane pl[5];  // u, v, r, g, b
    if (affine) {
        if constexpr (K == Kind::Textured || K == Kind::ShadedTextured) {
            pl[0] = plane_of(xs, ys, a.iu);
            pl[1] = plane_of(xs, ys, a.iv);
        }
    }
    // Colours are never perspective-corrected: their planes serve weighted triangles too.
    if constexpr (K == Kind::Gouraud || K == Kind::ShadedTextured) {
        pl[2] = plane_of(xs, ys, a.r);
        pl[3] = plane_of(xs, ys, a.g);
        pl[4] = plane_of(xs, ys, a.b);
    }

    // The fixed-point loops: affine, unfiltered, every plane exact over the triangle's spans, a
    // 4-bit CLUT inside its row (as every GPU command's is).
    const bool clut_in_row = a.tex.depth != 0 || (a.tex.clut_x >= 0 && a.tex.clut_x <= kVramW - 16);
    if (affine && !a.filter && (K == Kind::Gouraud || clut_in_row)) {
        // The anchor is the top row's leftmost point a span can start at: an edge position,
        // slope rounded away from zero and biased below the next integer, never falls left of
        // the edge's left end, nor more than one pixel right of its right end.
        FastTri ft;
        ft.rows = er;
        ft.xA = std::max(bd.x1, std::min({xs[0], xs[1], xs[2]}));
        ft.yA = y_first;
        const int x_reach = std::min(bd.x2, std::max({xs[0], xs[1], xs[2]}) + 1);
        ft.x_reach = x_reach;
        const s64 steps = static_cast<s64>(std::max(x_reach - ft.xA, 0)) + (y_last - y_first) + 1;
        const int first = K == Kind::Gouraud ? 2 : 0, last = K == Kind::Textured ? 1 : 4;
        bool exact = true;
        for (int i = first; i <= last && exact; ++i) exact = fixed_plane(pl[i], ft.xA, ft.yA, steps, &ft.pl[i]);
        if (exact) {
            if constexpr (K == Kind::Gouraud) {
                with_write_mode(ps, [&](auto B) { gouraud_rows<decltype(B)::value>(t, ps, ft); });
            } else {
                const bool raw = a.raw || (K == Kind::Textured && modulation_neutral(a.mr, a.mg, a.mb));
                constexpr bool kShaded = K == Kind::ShadedTextured;
                with_depth(a.tex.depth, [&](auto D) {
                    with_flag(a.tex.window, [&](auto W) {
                        with_flag(raw, [&](auto R) {
                            with_write_mode(ps, [&](auto B) {
                                textured_rows<kShaded, decltype(D)::value, decltype(W)::value, decltype(R)::value,
                                              decltype(B)::value>(t, ps, ft, a);
                            });
                        });
                    });
                });
            }
            return;
        }
    }

    // The general loops: perspective weights, filtering, or planes too large for fixed point.
    const float h_long = static_cast<float>(yB - yT);
    const float h_upper = static_cast<float>(yM > yT ? yM - yT : 1);
    const float h_lower = static_cast<float>(yB > yM ? yB - yM : 1);
    const float offset = sample_offset(t.scale);
    er.each([&](int y, int xa, int xb, int xL, int xR, bool long_left) {
        const bool upper = y < yM;
        u16 *row = t.pixels + static_cast<ptrdiff_t>(y) * t.width;
        bool wrote = false;
        if constexpr (K == Kind::Gouraud) {
            PlaneWalk wr, wg, wb;
            wr.start(pl[2], xa, y);
            wg.start(pl[3], xa, y);
            wb.start(pl[4], xa, y);
            for (int x = xa; x < xb; ++x, wr.next(), wg.next(), wb.next()) {
                const u16 c = static_cast<u16>(clamp31(wr.value()) | clamp31(wg.value()) << 5 |
                                               clamp31(wb.value()) << 10);
                wrote |= write_plain(ps, row + x, c);
            }
        } else if (affine) {
            PlaneWalk wu, wv, wr, wg, wb;
            wu.start(pl[0], xa, y);
            wv.start(pl[1], xa, y);
            if constexpr (K == Kind::ShadedTextured) {
                wr.start(pl[2], xa, y);
                wg.start(pl[3], xa, y);
                wb.start(pl[4], xa, y);
            }
            for (int x = xa; x < xb; ++x) {
                const u16 texel = a.filter ? texel_fetch_bilinear(a.tex, wu.exact() + offset, wv.exact() + offset)
                                           : texel_fetch(a.tex, wu.value() & 255, wv.value() & 255);
                wu.next();
                wv.next();
                if constexpr (K == Kind::ShadedTextured) {
                    wrote |= write_textured(ps, row + x, texel, clamp255(wr.value()), clamp255(wg.value()),
                                            clamp255(wb.value()), a.raw);
                    wr.next();
                    wg.next();
                    wb.next();
                } else {
                    wrote |= write_textured(ps, row + x, texel, a.mr, a.mg, a.mb, a.raw);
                }
            }
        } else {
            const float f_long = static_cast<float>(y - yT) / h_long;
            const float f_short = upper ? static_cast<float>(y - yT) / h_upper : static_cast<float>(y - yM) / h_lower;
            const int s_from = upper ? iT : iM, s_to = upper ? iM : iB;
            const FloatEdge el = float_edge(a, iT, iB, f_long), es = float_edge(a, s_from, s_to, f_short);
            const FloatEdge &L = long_left ? el : es, &R = long_left ? es : el;
            const float span = static_cast<float>(xR == xL ? 1 : xR - xL);
            PlaneWalk wr, wg, wb;
            if constexpr (K == Kind::ShadedTextured) {
                wr.start(pl[2], xa, y);
                wg.start(pl[3], xa, y);
                wb.start(pl[4], xa, y);
            }
            for (int x = xa; x < xb; ++x) {
                const float tt = static_cast<float>(x - xL) / span;
                float u = L.u + tt * (R.u - L.u);
                float v = L.v + tt * (R.v - L.v);
                if (a.perspective) {
                    const float q = L.q + tt * (R.q - L.q);
                    if (q > 1e-12f) {
                        u = (L.uq + tt * (R.uq - L.uq)) / q;
                        v = (L.vq + tt * (R.vq - L.vq)) / q;
                    }
                }
                const u16 texel = a.filter ? texel_fetch_bilinear(a.tex, u + offset, v + offset)
                                           : texel_fetch(a.tex, trunc_int(u) & 255, trunc_int(v) & 255);
                if constexpr (K == Kind::ShadedTextured) {
                    wrote |= write_textured(ps, row + x, texel, clamp255(wr.value()), clamp255(wg.value()),
                                            clamp255(wb.value()), a.raw);
                    wr.next();
                    wg.next();
                    wb.next();
                } else {
                    wrote |= write_textured(ps, row + x, texel, a.mr, a.mg, a.mb, a.raw);
                }
            }
        }
        if (wrote) mark_row(ps, y);
    });
}

// The raster functions of the four kinds: one triangle into one target, by the shared walk.
void raster_flat_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const TriAttrs &a) {
    raster_triangle<Kind::Flat>(t, xs, ys, a);
}
void raster_gouraud_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const TriAttrs &a) {
    raster_triangle<Kind::Gouraud>(t, xs, ys, a);
}
void raster_textured_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const TriAttrs &a) {
    raster_triangle<Kind::Textured>(t, xs, ys, a);
}
void raster_shaded_textured_triangle(const RasterTarget &t, const int xs[3], const int ys[3], const TriAttrs &a) {
    raster_triangle<Kind::ShadedTextured>(t, xs, ys, a);
}

using RasterFn = void (*)(const RasterTarget &, const int[3], const int[3], const TriAttrs &);

void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

// The three passes of one triangle; the one-shot inputs are consumed by the caller.
template <RasterFn Raster>
void draw_passes(const int xs[3], const int ys[3], const TriAttrs &a) {
    Raster(target_1x(), xs, ys, a);
    const int s = g_scale;
    if (g_hr) {
        int sx[3], sy[3];
        for (int i = 0; i < 3; ++i) {
            sx[i] = g_precise_valid ? precise_scaled(g_precise_x16[i], s) : s * xs[i];
            sy[i] = g_precise_valid ? precise_scaled(g_precise_y16[i], s) : s * ys[i];
        }
        Raster(target_hr(), sx, sy, a);
    }
    if (g_wide_cur) {
        const int shift = wide_shift();
        int wx[3], wy[3];
        if (g_precise_valid) {
            for (int i = 0; i < 3; ++i) {
                wx[i] = precise_scaled(g_precise_x16[i], s) + s * shift;
                wy[i] = precise_scaled(g_precise_y16[i], s);
            }
        } else {
            const Stretch st = backdrop_stretch();
            for (int i = 0; i < 3; ++i) {
                wx[i] = s * ((st.on ? st.apply(xs[i]) : xs[i]) + shift);
                wy[i] = s * ys[i];
            }
        }
        Raster(target_wide(), wx, wy, a);
    }
}

inline void split15(u16 c, int *r, int *g, int *b) {
    *r = c & 31;
    *g = (c >> 5) & 31;
    *b = (c >> 10) & 31;
}

// Gouraud-textured colours keep all 8 bits: modulation takes them as they are.
inline void split24(u32 c, int *r, int *g, int *b) {
    *r = c & 255;
    *g = (c >> 8) & 255;
    *b = (c >> 16) & 255;
}

// Textured triangles with no area draw nothing at any scale.
inline bool zero_area(const int xs[3], const int ys[3]) {
    return static_cast<s64>(xs[1] - xs[0]) * (ys[2] - ys[0]) == static_cast<s64>(xs[2] - xs[0]) * (ys[1] - ys[0]);
}

// Common set-up of the two textured kinds: limits, texture source, UVs and weights.
void textured_setup(TriAttrs &a, const int xs[3], const int ys[3], const int us[3], const int vs[3], int clut_x,
                    int clut_y, int texpage) {
    a.filter = g_texture_filter != 0;
    if (a.filter) sw_tri_uv_limits(xs, ys, us, vs);
    a.tex = tex_source(texpage, clut_x, clut_y);
    a.perspective = g_perspective_valid != 0;
    for (int i = 0; i < 3; ++i) {
        a.iu[i] = us[i];
        a.iv[i] = vs[i];
        a.u[i] = static_cast<float>(us[i]);
        a.v[i] = static_cast<float>(vs[i]);
        a.q[i] = g_perspective_q[i];
    }
}

}  // namespace

extern "C" {

void sw_tri_uv_limits(const int xs[3], const int ys[3], const int us[3], const int vs[3]) {
    sw_uv_limits_triangle(xs, ys, us, vs, g_perspective_valid, g_uv_lim);
}

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour) {
    if (g_vram) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        TriAttrs a{};
        a.colour = colour;
        draw_passes<raster_flat_triangle>(xs, ys, a);
    }
    end_triangle();
}

void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    if (g_vram) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        const u16 cs[3] = {c0, c1, c2};
        TriAttrs a{};
        for (int i = 0; i < 3; ++i) split15(cs[i], &a.r[i], &a.g[i], &a.b[i]);
        draw_passes<raster_gouraud_triangle>(xs, ys, a);
    }
    end_triangle();
}

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, int clut_x, int clut_y, int texpage) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    if (g_vram && !zero_area(xs, ys)) {
        const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        TriAttrs a{};
        textured_setup(a, xs, ys, us, vs, clut_x, clut_y, texpage);
        a.mr = g_mod_r;
        a.mg = g_mod_g;
        a.mb = g_mod_b;
        a.raw = g_raw_texture != 0;
        draw_passes<raster_textured_triangle>(xs, ys, a);
    }
    end_triangle();
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1,
                                      u32 c1, int x2, int y2, int u2, int v2, u32 c2, int clut_x, int clut_y,
                                      int texpage, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    if (g_vram && !zero_area(xs, ys)) {
        const int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const u32 cs[3] = {c0, c1, c2};
        TriAttrs a{};
        textured_setup(a, xs, ys, us, vs, clut_x, clut_y, texpage);
        for (int i = 0; i < 3; ++i) split24(cs[i], &a.r[i], &a.g[i], &a.b[i]);
        a.raw = raw != 0;
        draw_passes<raster_shaded_textured_triangle>(xs, ys, a);
    }
    end_triangle();
}
}
