// GP0 command execution: counting, the opcode switch and the per-kind handlers. Each
// handler reads the complete command from gp0_cmd_buf.
#pragma once
#include "core/types.h"

extern "C" {
void gp0_execute_command(void);
void gp0_dispatch_command(u8 opcode);

// Fill (02h) and the drawing environment (E1h, E3h, E4h, E5h).
void gp0_exec_fill_rect(void);
void gp0_exec_draw_mode(void);
void gp0_exec_draw_area_tl(void);
void gp0_exec_draw_area_br(void);
void gp0_exec_draw_offset(void);

// Primitives: polygons (20h-3Fh), lines (40h-47h, 50h-57h), rectangles (60h-7Fh) and
// VRAM-to-VRAM copies (80h-9Fh).
void gp0_exec_polygon(u8 opcode);
void gp0_exec_line(u8 opcode);
void gp0_exec_rectangle(u8 opcode);
void gp0_exec_copy_rect(void);
}
