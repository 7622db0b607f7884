// Software wide surfaces for native widescreen: up to four 16-bit images wider than a 4:3
// framebuffer, one per framebuffer x in VRAM. While one is current every triangle, rectangle
// and line is drawn into it a third time, shifted so that the framebuffer's 4:3 area sits
// between two margins. Surfaces are made on first use and kept until the width or the
// internal scale changes.
#include <cstring>

#include "gpu/sw_display.h"
#include "gpu/sw_raster.h"

extern "C" {
// Both are in 1x pixels and get multiplied by g_scale where used; a width of 0 turns the surfaces
// off.
int g_wide_w = 0, g_wide_off = 0;
// These slots own their surfaces; null marks a free slot.
u16 *g_wide_surf[4] = {};
int g_wide_base[4] = {-1, -1, -1, -1};
// Borrowed from one of the slots, so it must be reset whenever they are freed.
u16 *g_wide_cur = nullptr;
int g_wide_cur_base = 0;
int view_enabled = 0, view_shift = 0, view_pad_left = 0, view_pad_right = 0;
}

namespace {

constexpr int kSlots = 4;

// Scale counts twice, once per axis. The result follows the current width and scale, so surfaces
// allocated under older values must be released before either changes.
size_t surface_pixels() { return static_cast<size_t>(g_wide_w) * g_scale * swr::kVramH * g_scale; }

// The existing surface of base_x, never creating one.
u16 *find_surface(int base_x) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < kSlots; ++i)
        if (g_wide_surf[i] && g_wide_base[i] == base_x) return g_wide_surf[i];
    return nullptr;
}

// Rows [max(0, y*s), min((y+h)*s, 512*s)) of a surface.
void fill_rows(u16 *surf, int y, int h, u16 colour, int col0, int cols) {
    // Rows outside the surface are clipped, not wrapped: y -8, h 16 at scale 2 fills rows 0 to 15.
    // Columns are already scaled and are not clipped, so callers must keep col0 + cols within W.
    const int s = g_scale, W = g_wide_w * s;
    const s64 top = std::max<s64>(0, static_cast<s64>(y) * s);
    const s64 bottom = std::min<s64>((static_cast<s64>(y) + h) * s, static_cast<s64>(swr::kVramH) * s);
    for (s64 r = top; r < bottom; ++r) {
        u16 *row = surf + r * W + col0;
        std::fill(row, row + cols, colour);
    }
}

}  // namespace

namespace swr {

// The width is kept, so the next wide_surf_for call allocates afresh.
void wide_release_all() {
    for (int i = 0; i < kSlots; ++i) {
        free_surface(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

}  // namespace swr

extern "C" {

// Reuses the surface of base_x or allocates one in the first free slot. Returns null when the
// width is 0, allocation fails or four other bases hold the slots; nothing is evicted.
u16 *wide_surf_for(int base_x) {
    if (g_wide_w <= 0) return nullptr;
    if (u16 *found = find_surface(base_x)) return found;
    for (int i = 0; i < kSlots; ++i) {
        if (g_wide_surf[i]) continue;
        u16 *surf = swr::alloc_surface(surface_pixels());
        if (!surf) return nullptr;
        g_wide_surf[i] = surf;
        g_wide_base[i] = base_x;
        return surf;
    }
    return nullptr;
}

int sw_wide_width(void) { return g_wide_w; }

void sw_wide_configure(int width, int off) {
    // An unchanged width keeps the pixels and the current target, since the offset does not affect
    // the surface size.
    if (width > 0 && width == g_wide_w) {
        g_wide_off = off;
        return;
    }
    swr::wide_release_all();
    g_wide_w = width > 0 ? width : 0;
    g_wide_off = width > 0 ? off : 0;
}

// Disabling zeroes the shift and pads, so no stale values remain.
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    view_enabled = enabled;
    view_shift = enabled ? shift : 0;
    view_pad_left = enabled ? pad_left : 0;
    view_pad_right = enabled ? pad_right : 0;
}

// The base is recorded even when no surface could be had; a null result leaves no current target.
u16 *sw_wide_set_target(int base_x) {
    g_wide_cur = wide_surf_for(base_x);
    g_wide_cur_base = base_x;
    return g_wide_cur;
}

// The surface keeps its slot and pixels and can be selected again.
void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

void sw_wide_clear(int base_x, int y, int h, u16 colour) {
    u16 *surf = wide_surf_for(base_x);
    if (!surf) return;
    fill_rows(surf, y, h, colour, 0, g_wide_w * g_scale);
}

// Bit 0 of sides selects the left margin, bit 1 the right. With width 420, offset 50 and scale 2,
// these are columns 0 to 99 and 740 to 839.
void sw_wide_clear_margins(int base_x, int y, int h, u16 colour, int sides) {
    const int m = g_wide_off * g_scale, W = g_wide_w * g_scale;
    // Tested before the lookup, so a layout without margins or without a middle allocates nothing.
    if (m <= 0 || 2 * m >= W) return;
    u16 *surf = wide_surf_for(base_x);
    if (!surf) return;
    if (sides & 1) fill_rows(surf, y, h, colour, 0, m);
    if (sides & 2) fill_rows(surf, y, h, colour, W - m, m);
}

int sw_render_wide_display(u32 *out, int stride_bytes, int base_x, int y, int h) {
    // Reading out never creates a surface; a base not yet drawn to yields 0.
    const u16 *surf = find_surface(base_x);
    if (!surf || !out || h <= 0) return 0;
    const int s = g_scale, W = g_wide_w * s, H = swr::kVramH * s;
    auto *base = reinterpret_cast<u8 *>(out);
    for (int i = 0; i < h * s; ++i) {
        // Rows past the surface repeat its last row rather than wrapping.
        const s64 r = std::clamp<s64>(static_cast<s64>(y) * s + i, 0, H - 1);
        const u16 *src = surf + r * W;
        auto *row = reinterpret_cast<u32 *>(base + static_cast<ptrdiff_t>(i) * stride_bytes);
        for (int j = 0; j < W; ++j) row[j] = swr::to_argb(src[j]);
    }
    return W * h * s;
}

int sw_wide_dump_full(u32 *out, int capacity_pixels, int *w, int *h, int base_x) {
    const u16 *surf = find_surface(base_x);
    if (!surf || !out) return 0;
    const s64 count = static_cast<s64>(surface_pixels());
    // All or nothing: when the buffer is too small, neither the pixels nor the sizes are written.
    if (capacity_pixels < count) return 0;
    for (s64 i = 0; i < count; ++i) out[i] = swr::to_argb(surf[i]);
    if (w) *w = g_wide_w * g_scale;
    if (h) *h = swr::kVramH * g_scale;
    return static_cast<int>(count);
}

// Draws one 16 x 16 tile into the current wide surface. The colour and blend globals it sets are
// not restored afterwards.
void sw_wide_emit_tile(int top_y, int x, int y, int u, int v, int clut_x, int clut_y, int texpage, u32 colour24,
                       int semi, int mode, int raw) {
    if (!g_wide_cur || !g_vram) return;
    g_mod_r = static_cast<u8>(colour24);
    g_mod_g = static_cast<u8>(colour24 >> 8);
    g_mod_b = static_cast<u8>(colour24 >> 16);
    g_raw_texture = raw != 0;
    g_semi_trans_enabled = semi != 0;
    g_semi_trans_mode = mode & 3;
    const int s = g_scale;
    // Rows are limited to 240 lines from top_y: with top_y 0 and scale 2, rows 0 to 479.
    const swr::RasterTarget t{g_wide_cur, g_wide_w * s, swr::kVramH * s, s, 0, top_y * s, g_wide_w * s - 1,
                              s * (top_y + 240) - 1};
    swr::raster_textured_rect(t, s * (x + swr::wide_shift()), y * s, 16 * s, 16 * s, u, v, clut_x, clut_y, texpage);
}
}
