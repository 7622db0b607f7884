// Frame-generation and render-pass state the OpenGL renderer reads: whether a render pass is
// open and its rectangle (the GL side of passes is in framegen/passes/pass_gl*).
#pragma once
#include "util/types.h"
#include "framegen/passes/openxr.h"  // the OpenXR session and desktop-mirror answers the renderer asks
#include "framegen/passes/pass_stereo.h"  // the stereo pair records presentation shows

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

// The swap's view of frame generation: a generated frame is being presented, the flip
// counter, and the request to keep the real frame (copied into the real-frame surface, which
// is made at the window size) instead of swapping it.
extern u8 s_fg_presenting;
extern u64 s_fg_flips;
extern u8 s_fg_capture_real;
extern u32 s_fg_real_fbo, s_fg_real_tex;
extern s32 s_fg_real_w, s_fg_real_h;
extern u8 s_fg_real_kept;

// 1 when the current guest cycle is not before the pair's and at most 24 vblank periods after.
int render_pass_stereo_pair_fresh(u64 pair_cycle, u64 current_cycle, u64 vblank_cycles);

// 1 when an open render pass refuses a VRAM write of this kind ("fill", "copy", "poke",
// "upload") over the rectangle; 0 lets it go ahead, journaled first when it lies outside the
// pass rectangle (framegen/passes/pass_gl_journal.cpp).
int pass_refuse_write(const char *kind, int x, int y, int w, int h);
// Frame generation's render-thread tick: the next wanted tick time in ns, 0 for none.
u64 fg_tick(void *arg, u64 now_ns);
}
