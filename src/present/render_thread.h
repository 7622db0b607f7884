// The OpenGL render thread. Not built yet: it never runs.
#pragma once
#include "core/util/types.h"
#include "present/rt_ring.h"

extern "C" {
// 1 while the render thread runs.
extern u8 s_rth_on;
// Stops the render and present threads and hands the context back to the caller.
void gl_renderer_render_thread_stop(void);
// Takes the GL context back from the render thread for the caller (reason names the caller);
// nothing while the render thread is not running.
void gl_renderer_render_thread_sync(const char *reason);
}
