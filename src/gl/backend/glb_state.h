// Drawing state of the GL backend that the rest of the renderer reads. The backend's
// operations are not built yet; the scale setter is, since context creation follows it.
#pragma once
#include "core/util/types.h"

extern "C" {
// The drawing area, inclusive VRAM bounds.
extern s32 s_area_x1, s_area_y1, s_area_x2, s_area_y2;
// The next triangle carries precise sub-pixel vertices.
extern u8 s_pc_valid;

// Requested internal scale, clamped to 1..32; the surfaces follow it at the next context
// creation. The software rasteriser stays at 1x under the GL renderer.
void glb_set_scale(int scale);
// The scale of the displayed picture, which can differ from the request.
int glb_scale(void);
}
