// Dynamic resolution inside the OpenGL renderer: moving the internal scale between 1x and a
// ceiling while the game runs. A step drains the pending work, keeps a 1x snapshot of VRAM
// and, at high resolution, the displayed picture and the drawing area, reallocates the
// full-VRAM surface at the new level, reseeds it and rescales the native-wide surfaces.
#pragma once
#include <atomic>

#include "util/types.h"
#include "gl/context/gl_api.h"

extern "C" {
// Dynamic resolution switched on.
extern s32 s_dyn_on;
// A level to apply at the end of the next present (0 none).
extern s32 s_dyn_pending;
// The display rectangle that came with a recorded step (disabled flag, x, y, width, height),
// valid only while the render thread applies it.
extern s32 s_dyn_rth_disp[5];
extern s32 s_dyn_rth_disp_valid;

// Builds the step programs and the 1x snapshot surface; 1 when ready.
int dyn_resources(void);
// Forgets the step resources (context creation; their objects end with the context).
void dyn_forget_resources(void);
// 1 when the step was recorded for the render thread (or is already on its way), 0 when the
// caller applies it directly.
int dyn_record_step(int level);
// Applies a level on the thread that owns the context: 1 when the level is in force.
int dyn_apply(int level);
// Draws a rectangle of w x h VRAM pixels held at old_scale in src (its top-left texel at
// src_x, src_y) into fbo at (x, y) at new_scale, each pixel's block rescaled by nearest.
void dyn_rescale_rect(GLuint src, int src_x, int src_y, int old_scale, GLuint fbo, int x, int y, int w, int h,
                      int new_scale);
// Applies the pending level, if any, on a thread that owns the context (end of a present).
void dyn_apply_pending(void);

// Host ledger entries, added to by the presenting thread and read by the host frame.
enum : int {
    DYN_LEDGER_IDLE = 0,
    DYN_LEDGER_PASS = 1,
    DYN_LEDGER_PRESENT = 2,
    DYN_LEDGER_SWAP = 3,
    DYN_LEDGER_PRESENTS = 4,
    DYN_LEDGER_SWAPS = 5,
};
extern std::atomic<u64> s_dyn_ledger[6];
// The ticks of the last swap (present costs are counted beyond it).
extern std::atomic<u64> s_dyn_last_swap_ticks;
// Adds to one ledger counter while dynamic resolution is on.
void dyn_ledger_add(int index, u64 value);
}
