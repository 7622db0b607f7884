/*
 * Packs primitives and image uploads into GP0 words, with the opcode in the top byte of the first
 * word and positions, colours and texture words after it. The setup stream puts pages and CLUTs at
 * the places the frame stream's texture words refer to, so it must be sent first. One generator
 * supplies the frame's random values in sequence, so adding or moving a draw from it changes
 * everything drawn later.
 */
#include "gl_frame_stream.h"

namespace benchframe {
namespace {

struct Rng {
    u32 s;
    u32 next() {
        s = s * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so eight are dropped and 24
        // remain.
        return s >> 8;
    }
    // Both ends are included, and hi must not be below lo: range(8, 48) picks among 41 values.
    int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<u32>(hi - lo + 1)); }
};

u32 xy(int x, int y) { return static_cast<u32>(x & 0xFFFF) | static_cast<u32>(y & 0xFFFF) << 16; }
u32 rgb(int r, int g, int b) { return static_cast<u32>(r | g << 8 | b << 16); }
// The CLUT's x counts in steps of 16 and its y starts at bit 6: (0, 480) gives 0x7800 in the upper
// half.
u32 clut_uv(int u, int v, int cx, int cy) { return static_cast<u32>(u | v << 8) | static_cast<u32>(cx / 16 | cy << 6) << 16; }
u32 page_uv(int u, int v, u32 page) { return static_cast<u32>(u | v << 8) | page << 16; }
u32 uv(int u, int v) { return static_cast<u32>(u | v << 8); }

// Each data word carries two 16-bit pixels, so width * height must be even; 64 x 256 needs 8,192
// words.
void upload(std::vector<u32> &w, int x, int y, int width, int height, u32 seed) {
    w.push_back(0xA0000000u);
    w.push_back(xy(x, y));
    w.push_back(xy(width, height));
    Rng r{seed};
    for (int i = 0; i < width * height / 2; ++i) w.push_back(r.next() * 2654435761u);
}

}  // namespace

std::vector<u32> setup_stream() {
    std::vector<u32> w = {0xE3000000u, 0xE4000000u | (239u << 10 | 319u), 0xE5000000u};
    upload(w, 512, 0, 64, 256, 1);    // 4-bit page 8
    upload(w, 640, 0, 128, 256, 2);   // 8-bit page 10
    upload(w, 0, 480, 16, 1, 3);      // 4-bit CLUT
    upload(w, 0, 481, 256, 1, 4);     // 8-bit CLUT
    return w;
}

std::vector<u32> frame_stream(u32 seed) {
    Rng r{seed};
    std::vector<u32> w;
    w.reserve(40000);
    w.insert(w.end(), {0x02000000u | rgb(20, 20, 40), xy(0, 0), xy(320, 240)});
    for (int i = 0; i < 1500; ++i) {
        const int size = r.range(8, 48);
        const int x = r.range(0, 320 - size), y = r.range(0, 240 - size);
        const bool eight = (i & 1) != 0;
        // Pages are 64 words apart, so 8 is x = 512 and 10 is x = 640; bit 7 selects 8-bit texels.
        const u32 page = eight ? (10u | 1u << 7) : 8u;
        const int cy = eight ? 481 : 480;
        // At most 200 + 24 = 224, so u cannot carry into v's byte.
        const int u = r.range(0, 200), v = r.range(0, 200);
        w.insert(w.end(), {0x24000000u | rgb(128, 128, 128), xy(x, y), clut_uv(u, v, 0, cy), xy(x + size, y + size / 3),
                           page_uv(u + size / 2, v, page), xy(x + size / 4, y + size), uv(u, v + size / 2)});
    }
    for (int i = 0; i < 300; ++i) {
        const int size = r.range(8, 40);
        const int x = r.range(0, 320 - size), y = r.range(0, 240 - size);
        // A braced list is evaluated left to right, which keeps the random colours in a fixed
        // order.
        w.insert(w.end(), {0x30000000u | (r.next() & 0xFFFFFF), xy(x, y), r.next() & 0xFFFFFF, xy(x + size, y + 3),
                           r.next() & 0xFFFFFF, xy(x + 2, y + size)});
    }
    for (int i = 0; i < 100; ++i) {
        const int size = r.range(8, 40);
        const int x = r.range(0, 320 - size), y = r.range(0, 240 - size);
        w.insert(w.end(), {0x20000000u | (r.next() & 0xFFFFFF), xy(x, y), xy(x + size, y + 5), xy(x + 4, y + size)});
    }
    // Sprites carry no page of their own, and the last textured triangle left the 8-bit page 10
    // selected.
    w.push_back(0xE1000000u | 8u);
    // Rows hold 36 sprites, so 80 make rows of 36, 36 and 8 at y = 200, 210 and 220.
    for (int i = 0; i < 80; ++i)
        w.insert(w.end(), {0x75000000u, xy(8 + (i % 36) * 8, 200 + (i / 36) * 10), clut_uv((i * 8) & 63, 0, 0, 480)});
    w.insert(w.end(), {0x2A000000u | rgb(60, 60, 160), xy(20, 20), xy(120, 20), xy(20, 80), xy(120, 80)});
    w.insert(w.end(), {0x2A000000u | rgb(160, 60, 60), xy(150, 120), xy(300, 120), xy(150, 200), xy(300, 200)});
    upload(w, 256, 0, 64, 64, seed);
    return w;
}

}  // namespace benchframe
