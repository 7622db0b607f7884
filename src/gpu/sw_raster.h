// Internals shared by the software rasteriser's files: the render targets, the per-pixel
// pipeline (texel fetch through the texture window and CLUT, bilinear fetch, modulation,
// blending, mask bits, dirty rows) and the coordinate rules of the scaled and wide passes.
// Everything here is inline or plain functions over stack records: nothing is allocated.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "util/types.h"
#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"

namespace swr {

constexpr int kVramW = 1024;
constexpr int kVramH = 512;

// A surface drawn into, with its inclusive clip rectangle. Pixels outside both the surface
// and the clip are never written.
struct RasterTarget {
    u16 *pixels;
    int width, height;
    int scale;
    int clip_x1, clip_y1, clip_x2, clip_y2;
};

inline RasterTarget target_1x() {
    return {g_vram, kVramW, kVramH, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2};
}

// Only meaningful while g_hr is not null.
inline RasterTarget target_hr() {
    const int s = g_scale;
    return {g_hr, g_hr_w, g_hr_h, s, s * g_clip_x1, s * g_clip_y1, s * g_clip_x2 + s - 1, s * g_clip_y2 + s - 1};
}

// Only meaningful while g_wide_cur is not null. The x clip is the view, not the drawing area.
inline RasterTarget target_wide() {
    const int s = g_scale;
    return {g_wide_cur, s * g_wide_w, kVramH * s, s, s * view_pad_left, s * g_clip_y1,
            s * (g_wide_w - view_pad_right) - 1, s * g_clip_y2 + s - 1};
}

// The clip intersected with the surface: the pixels a draw may touch.
struct Bounds {
    int x1, y1, x2, y2;  // inclusive; empty when x1 > x2 or y1 > y2
};
inline Bounds bounds_of(const RasterTarget &t) {
    return {std::max(t.clip_x1, 0), std::max(t.clip_y1, 0), std::min(t.clip_x2, t.width - 1),
            std::min(t.clip_y2, t.height - 1)};
}

// n pixels of one colour from p on: 64 pixels a step in 16-byte stores (a fill clears whole
// frame buffers, so the per-store cost is what counts), then 8 at a time, then one by one.
inline void fill_pixels(u16 *p, ptrdiff_t n, u16 colour) {
    using Lanes = u16 __attribute__((vector_size(16)));
    const Lanes v = Lanes{} + colour;
    ptrdiff_t i = 0;
    for (; i + 64 <= n; i += 64)
        for (int k = 0; k < 64; k += 8) std::memcpy(p + i + k, &v, sizeof v);
    for (; i + 8 <= n; i += 8) std::memcpy(p + i, &v, sizeof v);
    for (; i < n; ++i) p[i] = colour;
}

// Truncation toward zero that is safe for any float (values no int can hold give 0).
inline int trunc_int(float f) {
    if (!(f > -2147483520.0f && f < 2147483520.0f)) return 0;
    return static_cast<int>(f);
}

// ---- blending and pixel writes ----

inline u16 blend_pixels(u16 back, u16 front, int mode) {
    int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
    const int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
    switch (mode & 3) {
    case 0:
        br = (br + fr) >> 1;
        bg = (bg + fg) >> 1;
        bb = (bb + fb) >> 1;
        break;
    case 1:
        br = std::min(br + fr, 31);
        bg = std::min(bg + fg, 31);
        bb = std::min(bb + fb, 31);
        break;
    case 2:
        br = std::max(br - fr, 0);
        bg = std::max(bg - fg, 0);
        bb = std::max(bb - fb, 0);
        break;
    default:
        br = std::min(br + (fr >> 2), 31);
        bg = std::min(bg + (fg >> 2), 31);
        bb = std::min(bb + (fb >> 2), 31);
        break;
    }
    return static_cast<u16>(br | bg << 5 | bb << 10);
}

// The draw state every pixel write reads, taken once per primitive and target.
struct PixelState {
    u16 set_bits;   // 0x8000 with the set-mask switch, else 0
    u16 check_bit;  // 0x8000 with the check-mask switch, else 0
    bool semi;
    int mode;
    bool dirty;  // the target is the 1x image and dirty rows are tracked
};

inline PixelState pixel_state(const RasterTarget &t) {
    return {static_cast<u16>(g_mask_set_bit ? 0x8000 : 0), static_cast<u16>(g_mask_check_bit ? 0x8000 : 0),
            g_semi_trans_enabled != 0, g_semi_trans_mode & 3, t.pixels == g_vram && g_psx_vram_dirty_tracking != 0};
}

inline void mark_row(const PixelState &ps, int y) {
    if (ps.dirty) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(y));
}

// The plain write of flat and Gouraud pixels; p is already known to be inside the bounds.
// Returns whether the pixel was written.
inline bool write_plain(const PixelState &ps, u16 *p, u16 colour) {
    const u16 d = *p;
    if (d & ps.check_bit) return false;
    if (ps.semi) colour = blend_pixels(d, colour, ps.mode);
    *p = static_cast<u16>(colour | ps.set_bits);
    return true;
}

// The one modulation rule of every textured path (flat or Gouraud, any target): each 5-bit
// texel channel times the 8-bit colour channel, >> 7, held at 31. 128 is neutral, as on the
// console, which blends with the 8-bit colour; cutting the colour to 5 bits first would lose
// up to two steps wherever its low three bits are set.
constexpr int kModNeutral = 128;
inline u16 modulate(u16 texel, int mr, int mg, int mb) {
    const int r = std::min(31, ((texel & 31) * mr) >> 7);
    const int g = std::min(31, (((texel >> 5) & 31) * mg) >> 7);
    const int b = std::min(31, (((texel >> 10) & 31) * mb) >> 7);
    return static_cast<u16>(r | g << 5 | b << 10);
}

// A modulation that gives every texel its own colour, as raw texturing does: 128 to 132 on
// every channel, since t * (128 + k) >> 7 is t for every 5-bit t while 31 * k < 128.
inline bool modulation_neutral(int mr, int mg, int mb) {
    auto neutral = [](int m) { return static_cast<unsigned>(m - kModNeutral) <= 4u; };
    return neutral(mr) && neutral(mg) && neutral(mb);
}

// The textured write: 0x0000 is transparent, a texel's bit 15 makes it semi-transparent and
// is written into VRAM with the pixel, as the console does (the set-mask switch sets it too).
inline bool write_textured(const PixelState &ps, u16 *p, u16 texel, int mr, int mg, int mb, bool raw) {
    if (texel == 0) return false;
    const u16 d = *p;
    if (d & ps.check_bit) return false;
    u16 f = raw ? static_cast<u16>(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
    if ((texel & 0x8000) && ps.semi) f = blend_pixels(d, f, ps.mode);
    *p = static_cast<u16>(f | (texel & 0x8000) | ps.set_bits);
    return true;
}

// put_textured with the target's own bounds test, for single pixels.
inline bool put_textured(const RasterTarget &t, int x, int y, u16 texel, int mr, int mg, int mb, int raw) {
    if (x < 0 || x >= t.width || y < 0 || y >= t.height) return false;
    if (x < t.clip_x1 || x > t.clip_x2 || y < t.clip_y1 || y > t.clip_y2) return false;
    const PixelState ps = pixel_state(t);
    if (!write_textured(ps, t.pixels + static_cast<ptrdiff_t>(y) * t.width + x, texel, mr, mg, mb, raw != 0))
        return false;
    mark_row(ps, y);
    return true;
}

// ---- writes settled per primitive ----

// How a loop writes its pixels, settled per primitive: kPlain with neither semi-transparency
// nor the check-mask switch, 0-3 the blend mode in force without the check, kChecked the
// general write (the check-mask switch on, any blending).
constexpr int kPlain = -1;
constexpr int kChecked = 4;

template <int Mode>
inline bool write_plain_as(const PixelState &ps, u16 *p, u16 colour) {
    if constexpr (Mode == kChecked) {
        return write_plain(ps, p, colour);
    } else if constexpr (Mode == kPlain) {
        *p = static_cast<u16>(colour | ps.set_bits);
        return true;
    } else {
        *p = static_cast<u16>(blend_pixels(*p, colour, Mode) | ps.set_bits);
        return true;
    }
}

// write_textured for a texel other than 0.
template <int Mode, bool Raw>
inline bool write_texel_as(const PixelState &ps, u16 *p, u16 texel, int mr, int mg, int mb) {
    if constexpr (Mode == kChecked) {
        return write_textured(ps, p, texel, mr, mg, mb, Raw);
    } else {
        u16 f = Raw ? static_cast<u16>(texel & 0x7FFF) : modulate(texel, mr, mg, mb);
        if constexpr (Mode != kPlain) {
            if (texel & 0x8000) f = blend_pixels(*p, f, Mode);
        }
        *p = static_cast<u16>(f | (texel & 0x8000) | ps.set_bits);
        return true;
    }
}

// Calls fn with the settled modes as integral constants.
template <typename Fn>
void with_write_mode(const PixelState &ps, Fn &&fn) {
    if (ps.check_bit) return fn(std::integral_constant<int, kChecked>{});
    if (!ps.semi) return fn(std::integral_constant<int, kPlain>{});
    switch (ps.mode) {
    case 0: return fn(std::integral_constant<int, 0>{});
    case 1: return fn(std::integral_constant<int, 1>{});
    case 2: return fn(std::integral_constant<int, 2>{});
    default: return fn(std::integral_constant<int, 3>{});
    }
}

template <typename Fn>
void with_depth(int depth, Fn &&fn) {
    switch (depth) {
    case 2: return fn(std::integral_constant<int, 2>{});
    case 1: return fn(std::integral_constant<int, 1>{});
    default: return fn(std::integral_constant<int, 0>{});
    }
}

template <typename Fn>
void with_flag(bool on, Fn &&fn) {
    if (on) return fn(std::true_type{});
    return fn(std::false_type{});
}

// ---- texel fetch ----

// The texture state of one primitive: page, depth, CLUT and window, taken once.
struct TexSource {
    const u16 *page;  // the page's first row
    int page_x;
    int depth;  // 0 4-bit, 1 8-bit, 2 15-bit
    const u16 *clut_row;
    int clut_x;
    const u16 *clut;  // clut_row + clut_x, read directly when the entries stay inside the row
    u8 u_and, u_or, v_and, v_or;  // the texture window as AND and OR masks
    bool window;                  // any window mask set
    int lim[4];                   // bilinear clamp: umin, vmin, umax, vmax
};

inline TexSource tex_source(int texpage, int clut_x, int clut_y) {
    TexSource ts;
    ts.page = g_vram + ((texpage & 0x10) ? 256 * kVramW : 0);
    ts.page_x = (texpage & 15) * 64;
    const int d = (texpage >> 7) & 3;
    ts.depth = d >= 2 ? 2 : d;
    ts.clut_row = g_vram + static_cast<ptrdiff_t>(clut_y & (kVramH - 1)) * kVramW;
    ts.clut_x = clut_x;
    ts.clut = ts.clut_row + (clut_x & (kVramW - 1));
    ts.u_and = static_cast<u8>(~(g_tw_mask_x * 8));
    ts.u_or = static_cast<u8>((g_tw_off_x & g_tw_mask_x) * 8);
    ts.v_and = static_cast<u8>(~(g_tw_mask_y * 8));
    ts.v_or = static_cast<u8>((g_tw_off_y & g_tw_mask_y) * 8);
    ts.window = (g_tw_mask_x | g_tw_mask_y) != 0;
    std::copy(g_uv_lim, g_uv_lim + 4, ts.lim);
    return ts;
}

// u and v in 0-255; Depth is the source's depth and Window whether a texture window may be set
// (for loops that settle both once per primitive: without a window u and v are used as they are).
// The page's row never wraps (row 0 or 256 plus v below 256), nor does a 4-bit page's word
// (page_x at most 960 plus u / 4 below 64). ClutInRow: the caller knows that the 16 entries of
// a 4-bit CLUT lie inside its row (clut_x at most 1008), so they are read without wrapping.
template <int Depth, bool Window = true, bool ClutInRow = false>
inline u16 texel_fetch_depth(const TexSource &ts, int u, int v) {
    if constexpr (Window) {
        u = (u & ts.u_and) | ts.u_or;
        v = (v & ts.v_and) | ts.v_or;
    }
    const u16 *row = ts.page + static_cast<ptrdiff_t>(v) * kVramW;
    if constexpr (Depth == 2) {
        return row[(ts.page_x + u) & (kVramW - 1)];
    } else if constexpr (Depth == 1) {
        const u16 word = row[(ts.page_x + u / 2) & (kVramW - 1)];
        const int index = (word >> (8 * (u & 1))) & 255;
        return ts.clut_row[(ts.clut_x + index) & (kVramW - 1)];
    } else {
        const u16 word = row[static_cast<unsigned>(ts.page_x) + static_cast<unsigned>(u) / 4];
        const int index = (word >> (4 * (u & 3))) & 15;
        if constexpr (ClutInRow) return ts.clut[index];
        return ts.clut_row[(ts.clut_x + index) & (kVramW - 1)];
    }
}

// u and v in 0-255.
inline u16 texel_fetch(const TexSource &ts, int u, int v) {
    switch (ts.depth) {
    case 2: return texel_fetch_depth<2>(ts, u, v);
    case 1: return texel_fetch_depth<1>(ts, u, v);
    default: return texel_fetch_depth<0>(ts, u, v);
    }
}

// Four-texel fetch around (u, v), transparent neighbours weighted 0; transparent when the
// sample's own texel is.
u16 texel_fetch_bilinear(const TexSource &ts, float u, float v);

// The half-texel offset bilinear samples are taken at on a target of this scale.
inline float sample_offset(int scale) { return scale > 0 ? 0.5f / static_cast<float>(scale) - 0.015625f : 0.484375f; }

// ---- coordinate rules of the scaled and wide passes ----

// A 16.16 precise coordinate at scale s, rounded half away from zero.
inline int precise_scaled(s32 v16, int s) {
    const s64 p = static_cast<s64>(s) * v16;
    return p >= 0 ? static_cast<int>((p + 32768) >> 16) : -static_cast<int>((32768 - p) >> 16);
}

// How far the wide pass moves a VRAM x before scaling.
inline int wide_shift() { return view_shift + g_wide_off - g_wide_cur_base; }

// The backdrop stretch of the wide pass: about the centre of the framebuffer's 4:3 area.
struct Stretch {
    bool on;
    float factor, centre;
    int apply(int x) const {
        const float f = (static_cast<float>(x) - centre) * factor + centre;
        return trunc_int(f + (f >= 0.0f ? 0.5f : -0.5f));
    }
};
// Asks the widescreen layer about the current primitive only when stretching is possible.
Stretch backdrop_stretch();

// ---- raster functions (targets built by the caller) ----

void raster_flat_rect(const RasterTarget &t, int x, int y, int w, int h, u16 colour);
void raster_textured_rect(const RasterTarget &t, int x, int y, int w, int h, int u, int v, int clut_x, int clut_y,
                          int texpage);
void raster_textured_rect_scaled(const RasterTarget &t, int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                 int clut_x, int clut_y, int texpage);

// Allocation of zero-filled surfaces (null on failure) and their release.
u16 *alloc_surface(size_t pixels);
void free_surface(u16 *p);

// Frees the four wide surfaces, frees their slots and deselects the current one.
void wide_release_all();

}  // namespace swr
