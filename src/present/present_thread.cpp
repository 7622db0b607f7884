// Framebuffer binds while no present thread exists: straight to the driver.
#include "present/present_thread.h"

#include "gl/context/gl_api.h"

extern "C" {
u8 s_pt_on = 0;
s32 s_pt_interval_gen = 0;

void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint framebuffer) {
    if (p_glBindFramebuffer_raw) p_glBindFramebuffer_raw(target, framebuffer);
}
}

#include "gl/renderer/gl_state.h"
#include "gl/renderer/renderer_internal.h"

extern "C" {
u64 s_swap_count = 0;

int gl_swap_now(void) {
    if (s_surface && s_win) s_surface->swap(s_win);
    ++s_swap_count;
    return 1;
}
}
