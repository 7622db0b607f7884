// No render thread exists yet.
#include "present/render_thread.h"

extern "C" {
u8 s_rth_on = 0;
void gl_renderer_render_thread_stop(void) {}
void gl_renderer_render_thread_sync(const char *) {}
}
