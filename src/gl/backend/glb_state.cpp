#include "gl/backend/glb_state.h"

#include <algorithm>

#include "gl/renderer/gl_state.h"
#include "gpu/sw_renderer.h"

extern "C" {
s32 s_area_x1 = 0, s_area_y1 = 0, s_area_x2 = 1023, s_area_y2 = 511;
u8 s_pc_valid = 0;

void glb_set_scale(int scale) {
    s_req_scale = std::clamp(scale, 1, 32);
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return s_out_scale; }
}
