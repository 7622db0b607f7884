// The display conversion of the software rasteriser: a 15-bit pixel as 0xFFRRGGBB, each
// 5-bit channel c widened to (c << 3) | (c >> 2); the mask bit is ignored.
#pragma once
#include "util/types.h"

namespace swr {

inline u32 to_argb(u16 p) {
    const u32 r = p & 0x1F, g = (p >> 5) & 0x1F, b = (p >> 10) & 0x1F;
    return 0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
}

}  // namespace swr
