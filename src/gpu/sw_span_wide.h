// An 8-pixel-wide span loop for the software rasteriser's most common textured spans: texels
// drawn raw with the plain write and no texture window. It runs only where the CPU has AVX2
// and only for primitives whose writes cannot reach their own texture page or CLUT, so that
// reading eight texels before writing them gives the pixels the scalar loop gives.
#pragma once
#include "util/types.h"

namespace swr {

// True when this CPU runs the wide loop (asked once).
bool span_wide_available();

// What the wide loop reads: the page's first row and x, for 4-bit texels the low and high
// bytes of the CLUT's 16 entries (taken once per primitive), for 8-bit ones the CLUT's row and
// x; VRAM 4-byte aligned.
struct WideTexture {
    const u16 *page;
    int page_x;
    alignas(16) u8 clut_lo[16];
    alignas(16) u8 clut_hi[16];
    const u16 *clut_row;
    int clut_x;
    // The primitive's u and v steps, set by span_wide_steps: lane k of a group of eight starts
    // k steps past the group's first pixel, and a group is eight steps.
    alignas(32) s64 lanes_u[8];
    alignas(32) s64 lanes_v[8];
    s64 group_u, group_v;
};

// Sets the steps of tex from the per-pixel steps du and dv (32.32), once per primitive.
void span_wide_steps(WideTexture &tex, s64 du, s64 dv);

// Draws count pixels from dst at depth Depth (0 4-bit, 1 8-bit, 2 15-bit), 8 at a time: texel
// u and v in 32.32 at the first pixel (their steps are tex's), and the set-mask bits.
// Transparent texels (0) leave their pixel alone. With tail false only the first multiple of 8
// is drawn; with tail true the rest too, by one more group of 8 that reads the pixels after
// the span and writes them back unchanged (the caller makes sure they exist). Returns the
// pixels drawn; *wrote is set when any pixel was.
template <int Depth>
int span_wide_raw(u16 *dst, int count, s64 fu, s64 fv, const WideTexture &tex, u16 set_bits, bool tail, bool *wrote);

}  // namespace swr
