// Levers for the tests and benchmarks of framegen/: switches read again, a checkpoint made to
// fail, and readings of the passes' last state. The program never calls these; they are kept
// out of the subsystem's own headers, which declare only its interface.
#pragma once

#include "framegen/passes/pass_gl.h"

extern "C" {

// The record of the last begin, as it was written.
void gl_renderer_pass_begin_record(PassGlBeginDiag *out);
// The slot the last generation was opened in (-1 none).
int gl_renderer_pass_write_slot(void);
// Forgets the cached PSX_RENDER_PASS_VERIFY and PSX_RENDER_PASS_REFUSE.
void pass_gl_forget_env(void);

// Makes the next checkpoint_save fail at a step ("checkpoint_ram", "checkpoint_dma",
// "checkpoint_gpu"); null clears it.
void render_pass_checkpoint_force_failure(const char *step);
// Forgets the render-pass transactions' cached environment switches.
void render_pass_forget_env(void);

// The classification passes' switches as read at the last build.
int rp_gl_debug_mode(void);
int rp_gl_no_prev(void);

}  // extern "C"
