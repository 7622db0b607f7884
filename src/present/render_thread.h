// The OpenGL render thread. Not built yet: it never runs.
#pragma once
#include "core/util/types.h"

extern "C" {
// 1 while the render thread runs.
extern u8 s_rth_on;
// 1 when the caller is the render thread.
int rt_on_render_thread(void);
// Stops the render and present threads and hands the context back to the caller.
void gl_renderer_render_thread_stop(void);
// Takes the GL context back from the render thread for the caller (reason names the caller);
// nothing while the render thread is not running.
void gl_renderer_render_thread_sync(const char *reason);
// The render thread's status keys for the debug server (no braces); the length written, 0 for
// nothing (not running).
int gl_renderer_render_thread_json(char *buf, int size);
}
