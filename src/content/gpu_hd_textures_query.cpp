// The draw description both packs match against: a draw's texture page, CLUT and the texel
// bounds it samples after the texture window; the hand-over of observed draws to dump
// authoring; rectangles copied out of VRAM.
#include "content/gpu_hd_textures_internal.h"
#include "content/out_of_memory.h"

namespace hd_front {

namespace {

// The smallest and largest of (t AND NOT(mask * 8)) OR ((offset AND mask) * 8) over first..last.
void window_range(int first, int last, u32 mask, u32 offset, int &lo, int &hi) {
    if (mask == 0) {
        lo = first;
        hi = last;
        return;
    }
    const int clear = ~static_cast<int>(mask * 8), set = static_cast<int>((offset & mask) * 8);
    lo = 255;
    hi = 0;
    for (int t = first; t <= last; ++t) {
        const int m = (t & clear) | set;
        lo = m < lo ? m : lo;
        hi = m > hi ? m : hi;
    }
}

}  // namespace

void copy_rect(const u16 *vram, u32 x, u32 y, u32 w, u32 h, u16 *out) {
    for (u32 row = 0; row < h; ++row) {
        const u16 *line = vram + size_t{(y + row) % kVramHeight} * kVramWidth;
        for (u32 col = 0; col < w; ++col) *out++ = line[(x + col) % kVramWidth];
    }
}

bool build_query(u32 texpage, u16 clut_x, u16 clut_y, const int bounds[4], u32 window, HdTextureDrawQuery &q) {
    const u32 depth = (texpage >> 7) & 3;
    if (!g_front.native_vram || !bounds || depth == 3) return false;
    const int us = bounds[0], vs = bounds[1], ue = bounds[2], ve = bounds[3];
    if (us < 0 || us > ue || ue > 255 || vs < 0 || vs > ve || ve > 255) return false;
    int u_min, u_max, v_min, v_max;
    window_range(us, ue, window & 0x1F, (window >> 10) & 0x1F, u_min, u_max);
    window_range(vs, ve, (window >> 5) & 0x1F, (window >> 15) & 0x1F, v_min, v_max);
    q = HdTextureDrawQuery{};
    q.page_x = static_cast<u16>((texpage & 0xF) * 64);
    q.page_y = static_cast<u16>((texpage & 0x10) * 16);
    q.depth = static_cast<u8>(depth);
    q.u_min = static_cast<u8>(u_min);
    q.u_max = static_cast<u8>(u_max);
    q.v_min = static_cast<u8>(v_min);
    q.v_max = static_cast<u8>(v_max);
    q.clut_x = clut_x;
    q.clut_y = clut_y;
    q.vram = g_front.native_vram;
    q.vram_words = kVramWords;
    return true;
}

void dump_draw(Session &s, const HdTextureDrawQuery &q, int semi) {
    if (!s.dump || s.dump_failed || g_front.dumps_suppressed) return;
    char message[kMessageSize] = "";
    const int r = duck_texture_pack_dump_draw(s.duck.get(), &q, semi, message, sizeof message);
    if (r == 1) {
        ++s.dump_count;
    } else if (r < 0) {
        // Runs on the render thread inside a draw: a message that cannot be kept still stops
        // dumping, with the failure's text shown instead.
        s.dump_failed = true;
        content::store_text(s.error_text, message);
    }
}

}  // namespace hd_front
