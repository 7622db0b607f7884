// Taking the OpenGL renderer down: threads first, then the GL pixels back into the CPU
// image, then the context.
#include "content/gpu_hd_textures.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/textured/gl_textured.h"
#include "gl/hires/hiw.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/renderer_internal.h"
#include "present/present_state.h"
#include "present/render_thread.h"

extern "C" void gl_renderer_shutdown(void) {
    gl_renderer_render_thread_stop();
    s_native_surface_enabled = s_native_surface_pending = 0;
    gl_renderer_clear_hd_texture_cache();
    psx_openxr_shutdown();
    // Render-pass targets, journal and generation images (names forgotten without a context).
    pass_gl_release();
    if (s_ctx) {
        gl_banks_release();
        // The CPU image must hold everything drawn before the GL side goes away.
        ensure_cpu();
        fg_gl_release();
        if (s_raw_pbo) p_glDeleteBuffers(1, &s_raw_pbo);
        s_raw_pbo = 0;
        if (s_surface) {
            s_surface->make_current(s_win, nullptr);
            s_surface->destroy_context(s_ctx);
        }
        s_ctx = nullptr;
    } else {
        gl_banks_release();
    }
    hiw_release_queue();
    s_raster_ok = false;
    s_present_w = s_present_h = 0;
    s_depth24_skip_up = 0;
    s_d24_skip_fb.valid = 0;
    gl_renderer_forget_objects();
}
