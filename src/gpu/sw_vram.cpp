// Pixels in and out of the 1x VRAM image, mirrored into the internal-scale surface, and the
// display area as 32-bit pixels. Coordinates wrap at 1024 x 512; pixels are stored exactly
// as passed (no mask rules). Wide surfaces are not touched.
#include <cstring>

#include "gpu/sw_display.h"
#include "gpu/sw_raster.h"

namespace {

constexpr int kW = 1024, kH = 512;

using swr::to_argb;

// The s x s block of 1x pixel (x, y) on the internal-scale surface; x and y in VRAM range.
inline void hr_block(int x, int y, u16 pixel) {
    const int s = g_scale;
    for (int k = 0; k < s; ++k) {
        u16 *row = g_hr + static_cast<ptrdiff_t>(y * s + k) * g_hr_w + x * s;
        for (int l = 0; l < s; ++l) row[l] = pixel;
    }
}

// Every 1x pixel becomes an s x s block, one scaled row at a time.
void hr_rebuild() {
    const int s = g_scale;
    for (int y = 0; y < kH; ++y) {
        const u16 *src = g_vram + static_cast<ptrdiff_t>(y) * kW;
        u16 *first = g_hr + static_cast<ptrdiff_t>(y * s) * g_hr_w;
        for (int x = 0; x < kW; ++x)
            for (int l = 0; l < s; ++l) first[x * s + l] = src[x];
        for (int k = 1; k < s; ++k) std::memcpy(first + static_cast<ptrdiff_t>(k) * g_hr_w, first, sizeof(u16) * g_hr_w);
    }
}

}  // namespace

extern "C" {

void sw_vram_write(int x, int y, u16 pixel) {
    if (!g_vram) return;
    const int row = y & (kH - 1);
    const int col = x & (kW - 1);
    g_vram[row * kW + col] = pixel;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(row));
    if (g_hr) hr_block(col, row, pixel);
}

u16 sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & (kH - 1)) * kW + (x & (kW - 1))] : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (w <= 0 || h <= 0 || !pixels || !g_vram) return;
    if (x == 0 && y == 0 && w == kW && h == kH) {
        std::memcpy(g_vram, pixels, sizeof(u16) * kW * kH);
        gpu_vram_dirty_mark_all();
        if (g_hr && g_scale >= 2) hr_rebuild();
        return;
    }
    const int x0 = x & (kW - 1), y0 = y & (kH - 1);
    if (y0 + h <= kH && x0 + w <= kW && !g_hr) {
        for (int i = 0; i < h; ++i)
            std::memcpy(g_vram + (y0 + i) * kW + x0, pixels + static_cast<size_t>(i) * w, sizeof(u16) * w);
        gpu_vram_dirty_mark_rect(x0, static_cast<unsigned>(y0), w, h);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const int row = (y + i) & (kH - 1);
        u16 *dst = g_vram + row * kW;
        const u16 *src = pixels + static_cast<size_t>(i) * w;
        for (int j = 0; j < w; ++j) dst[(x + j) & (kW - 1)] = src[j];
        if (g_hr)
            for (int j = 0; j < w; ++j) hr_block((x + j) & (kW - 1), row, src[j]);
        if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(row));
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, u16 *out) {
    if (w <= 0 || h <= 0 || !out || !g_vram) return;
    if (x == 0 && y == 0 && w == kW && h == kH) {
        std::memcpy(out, g_vram, sizeof(u16) * kW * kH);
        return;
    }
    for (int i = 0; i < h; ++i) {
        const u16 *src = g_vram + ((y + i) & (kH - 1)) * kW;
        u16 *dst = out + static_cast<size_t>(i) * w;
        for (int j = 0; j < w; ++j) dst[j] = src[(x + j) & (kW - 1)];
    }
}

int sw_render_display(u32 *out, int stride_bytes, int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !out || !g_vram) return 0;
    // Rows may start at any byte (a caller's pitch need not be a multiple of 4).
    auto *base = reinterpret_cast<u8 *>(out);
    for (int i = 0; i < h; ++i) {
        u8 *row = base + static_cast<ptrdiff_t>(i) * stride_bytes;
        const u16 *src = g_vram + ((y + i) & (kH - 1)) * kW;
        for (int j = 0; j < w; ++j) {
            const u32 v = to_argb(src[(x + j) & (kW - 1)]);
            std::memcpy(row + 4 * static_cast<ptrdiff_t>(j), &v, 4);
        }
    }
    return w * h;
}

// Without an internal-scale surface the high-resolution read-out is the 1x one.
int sw_render_display_hires(u32 *out, int stride_bytes, int x, int y, int w, int h) {
    const int s = g_scale;
    if (!g_hr || s <= 1) return sw_render_display(out, stride_bytes, x, y, w, h);
    if (w <= 0 || h <= 0 || !out) return 0;
    const int ow = w * s, oh = h * s;
    const int x0 = static_cast<int>(((static_cast<s64>(x) * s) % g_hr_w + g_hr_w) % g_hr_w);
    const int y0 = static_cast<int>(((static_cast<s64>(y) * s) % g_hr_h + g_hr_h) % g_hr_h);
    auto *base = reinterpret_cast<u8 *>(out);
    for (int i = 0; i < oh; ++i) {
        u8 *row = base + static_cast<ptrdiff_t>(i) * stride_bytes;
        const u16 *src = g_hr + static_cast<ptrdiff_t>((y0 + i) % g_hr_h) * g_hr_w;
        int col = x0;
        for (int j = 0; j < ow; ++j) {
            const u32 v = to_argb(src[col]);
            std::memcpy(row + 4 * static_cast<ptrdiff_t>(j), &v, 4);
            if (++col == g_hr_w) col = 0;
        }
    }
    return oh * s * w;
}
}
