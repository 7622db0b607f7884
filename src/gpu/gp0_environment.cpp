// Fill and drawing-environment commands. Not executed yet: the registers they set keep
// their values and nothing is filled.
#include "gpu/gp0_commands.h"

extern "C" {
void gp0_exec_fill_rect(void) {}
void gp0_exec_draw_mode(void) {}
void gp0_exec_draw_area_tl(void) {}
void gp0_exec_draw_area_br(void) {}
void gp0_exec_draw_offset(void) {}
}
