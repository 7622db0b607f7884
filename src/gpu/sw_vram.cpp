// Pixels in and out of the 1x VRAM image, and the display area as 32-bit pixels.
// Coordinates wrap at 1024 x 512; pixels are stored exactly as passed (no mask rules).
#include <cstring>

#include "gpu/sw_renderer.h"
#include "gpu/vram_dirty.h"

namespace {

constexpr int kW = 1024, kH = 512;

inline u32 to_argb(u16 p) {
    const u32 r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

}  // namespace

extern "C" {

void sw_vram_write(int x, int y, u16 pixel) {
    if (!g_vram) return;
    const int row = y & (kH - 1);
    g_vram[row * kW + (x & (kW - 1))] = pixel;
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(static_cast<unsigned>(row));
}

u16 sw_vram_read(int x, int y) { return g_vram ? g_vram[(y & (kH - 1)) * kW + (x & (kW - 1))] : 0; }

void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (w <= 0 || h <= 0 || !pixels || !g_vram) return;
    if (x == 0 && y == 0 && w == kW && h == kH) {
        std::memcpy(g_vram, pixels, sizeof(u16) * kW * kH);
        gpu_vram_dirty_mark_all();
        return;
    }
    const int x0 = x & (kW - 1), y0 = y & (kH - 1);
    if (y0 + h <= kH && x0 + w <= kW) {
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
    auto *base = reinterpret_cast<u8 *>(out);
    for (int i = 0; i < h; ++i) {
        auto *row = reinterpret_cast<u32 *>(base + static_cast<ptrdiff_t>(i) * stride_bytes);
        const u16 *src = g_vram + ((y + i) & (kH - 1)) * kW;
        for (int j = 0; j < w; ++j) row[j] = to_argb(src[(x + j) & (kW - 1)]);
    }
    return w * h;
}

// Without an internal-scale surface the high-resolution read-out is the 1x one.
int sw_render_display_hires(u32 *out, int stride_bytes, int x, int y, int w, int h) {
    return sw_render_display(out, stride_bytes, x, y, w, h);
}
}
