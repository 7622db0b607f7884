// The description of one textured draw that both texture-pack kinds match against: where
// its texture page lies in VRAM, its colour depth, the texel bounds it samples and its CLUT.
#pragma once
#include "util/types.h"

extern "C" {

struct HdTextureDrawQuery {
    u16 page_x;      // texture page left edge in VRAM pixels: (texpage & 0xF) * 64
    u16 page_y;      // texture page top edge: 0 or 256
    u8 depth;        // 0 4-bit, 1 8-bit, 2 15-bit
    u8 u_min;        // texel bounds inside the page; a max below its min wraps past 255 to 0
    u8 u_max;
    u8 v_min;
    u8 v_max;
    u16 clut_x;      // CLUT position: VRAM column and row
    u16 clut_y;
    const u16 *vram; // the 1024 x 512 VRAM image, row-major
    u64 vram_words;  // its size in 16-bit words (524,288)
};

}  // extern "C"
