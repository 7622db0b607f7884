// Helpers shared by the GP0 command files.
#pragma once
#include "util/types.h"

namespace gp0 {

// The displayed picture as the drawing commands need it: position, visible size, 24-bit
// and disabled flags.
struct DisplayGeometry {
    s32 x, y, width, height;
    bool depth24, disabled;
};
DisplayGeometry display_geometry();
// The display height the widescreen tests compare against: 240 when there is none.
inline s32 display_height_or_240() {
    const s32 h = display_geometry().height;
    return h ? h : 240;
}

inline s32 sign_extend(u32 v, int bits) {
    const u32 m = 1u << (bits - 1);
    v &= (1u << bits) - 1;
    return static_cast<s32>((v ^ m) - m);
}

// The drawing area's left and right, widened by the native-wide margin.
void draw_area_x_range(s32 *left, s32 *right);

}  // namespace gp0
