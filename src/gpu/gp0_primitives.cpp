// Polygons, lines, rectangles and VRAM copies. Not decoded yet: the commands are counted
// and dropped.
#include "gpu/gp0_commands.h"

extern "C" {
void gp0_exec_polygon(u8) {}
void gp0_exec_line(u8) {}
void gp0_exec_rectangle(u8) {}
void gp0_exec_copy_rect(void) {}
}
