// Frame-generation and render-pass state the OpenGL renderer reads. Neither runs in this
// build yet: no pass is ever open, no generated frame is drawn and every write is allowed.
#pragma once
#include "core/util/types.h"

extern "C" {
// A render-pass transaction is open (bit 0), with the VRAM rectangle it may draw.
extern u8 s_pass_active;
extern s32 s_pass_x, s_pass_y, s_pass_w, s_pass_h;
// Frame generation is drawing a generated frame into the GL surfaces.
extern u8 s_fg_drawing;
// Frame generation is switched on.
extern u8 s_fg_on;
// The renderer marks frame generation's history broken when the authority over VRAM changes.
extern u8 s_fg_broken;

// 1 when an open render pass refuses a VRAM write of this kind ("fill", "copy", "poke",
// "upload") over the rectangle; 0 lets it go ahead.
int pass_refuse_write(const char *kind, int x, int y, int w, int h);
// Resets the OpenXR state; answers its new generation.
u32 psx_openxr_shutdown(void);
}
