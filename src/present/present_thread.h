// The present thread's side of the OpenGL renderer. The thread itself is not built yet:
// it never runs, so framebuffer binds reach the driver unchanged.
#pragma once
#include <GL/gl.h>

#include "core/util/types.h"

extern "C" {
// 1 while the present thread runs.
extern u8 s_pt_on;
// Advanced by every swap-interval change; the present thread re-applies the interval on its
// own context when it sees a new value.
extern s32 s_pt_interval_gen;
// Stands in for glBindFramebuffer: while the present thread runs, framebuffer 0 means its
// current swap slot; otherwise the bind goes straight to the driver.
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer);
}

extern "C" {
// Swaps the window (the present thread's swap once it exists); counts every swap.
int gl_swap_now(void);
extern u64 s_swap_count;
}
