// No render thread exists yet.
#include "present/render_thread.h"

extern "C" {
u8 s_rth_on = 0;
int rt_on_render_thread(void) { return 0; }
void gl_renderer_render_thread_stop(void) {}
void gl_renderer_render_thread_sync(const char *) {}
int gl_renderer_render_thread_json(char *buf, int size) {
    if (buf && size > 0) buf[0] = '\0';
    return 0;
}
}
