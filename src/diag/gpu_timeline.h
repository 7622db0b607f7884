// The GPU timeline ring: vblanks, display starts, drawing-area changes, fills.
#pragma once
#include "core/util/types.h"

extern "C" {
// kind: 1 vblank, 2 display start, 3 drawing area, 9 fill, ...
void gpu_timeline_note(u8 kind, u32 a, u32 b);
}
