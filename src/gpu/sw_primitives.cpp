// Software rectangles, lines, fills and copies. Not drawn yet: these slots leave VRAM
// unchanged.
#include "gpu/sw_renderer.h"

extern "C" {
void sw_fill_rect(int, int, int, int, u16) {}
void sw_copy_rect(int, int, int, int, int, int) {}
void sw_draw_flat_rect(int, int, int, int, u16) {}
void sw_draw_textured_rect(int, int, int, int, int, int, int, int, int) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, int, int, int) {}
void sw_draw_line(int, int, int, int, u16) {}
void sw_draw_shaded_line(int, int, u16, int, int, u16) {}
}
