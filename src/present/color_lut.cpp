// Until the screen looks are built every table is the plain expansion of each 5-bit
// channel (c << 3) and says so, so the display read-out does without it.
#include "present/color_lut.h"

#include <cstring>
#include <memory>
#include <new>

// Indexed by the 15-bit pixel itself: 32768 entries of three bytes are 96 KB, so the table lives
// on the heap.
struct ColorLut {
    u8 rgb[32768][3];
    int passthrough;
};

extern "C" {

ColorLut *color_lut_create(const ColorLutConfig *) {
    std::unique_ptr<ColorLut> table;
    try {
        table = std::make_unique<ColorLut>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    for (u32 p = 0; p < 32768; ++p) {
        // The lowest five bits fill the first byte. A full channel of 31 becomes 248, not 255, so
        // 0x7FFF maps to 248, 248, 248.
        table->rgb[p][0] = static_cast<u8>((p & 31) << 3);
        table->rgb[p][1] = static_cast<u8>(((p >> 5) & 31) << 3);
        table->rgb[p][2] = static_cast<u8>(((p >> 10) & 31) << 3);
    }
    table->passthrough = 1;
    return table.release();
}

void color_lut_destroy(ColorLut *table) { std::unique_ptr<ColorLut> owned(table); }

int color_lut_is_passthrough(const ColorLut *table) { return table && table->passthrough ? 1 : 0; }

void color_lut_map555(const ColorLut *table, u32 pixel, u8 *r, u8 *g, u8 *b) {
    if (!table) return;
    // The mask keeps the index inside the table whatever the caller passes: 0x8001 reads entry 1.
    const u8 *c = table->rgb[pixel & 0x7FFF];
    if (r) *r = c[0];
    if (g) *g = c[1];
    if (b) *b = c[2];
}

int screen_kind_from_name(const char *name, s32 *kind) {
    // A name's position is its kind number, so the order must follow the SCREEN_KIND values.
    static constexpr const char *kNames[] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind) return 0;
    for (s32 k = 0; k < 4; ++k) {
        if (std::strcmp(name, kNames[k]) == 0) {
            *kind = k;
            return 1;
        }
    }
    return 0;
}
}
