// Software triangles. Not drawn yet: each call only consumes the one-shot precise and
// perspective inputs, as every triangle draw does.
#include "gpu/sw_renderer.h"

namespace {
void end_triangle() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}
}  // namespace

extern "C" {
void sw_draw_flat_triangle(int, int, int, int, int, int, u16) { end_triangle(); }
void sw_draw_gouraud_triangle(int, int, u16, int, int, u16, int, int, u16) { end_triangle(); }
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int) {
    end_triangle();
}
void sw_draw_shaded_textured_triangle(int, int, int, int, u32, int, int, int, int, u32, int, int, int, int,
                                      u32, int, int, int, int) {
    end_triangle();
}
}
