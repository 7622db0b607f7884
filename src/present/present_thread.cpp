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
#include "present/render_thread.h"

extern "C" {
u64 s_swap_count = 0;

int gl_swap_now(void) {
    const u64 t0 = rt_on_render_thread() ? rt_now_ns() : 0;
    if (s_surface && s_win) s_surface->swap(s_win);
    ++s_swap_count;
    // Swap time is not part of a frame's render cost.
    if (t0) s_rthf_swap_ns += rt_now_ns() - t0;
    return 1;
}
}
