// The full-VRAM high-resolution surface at context creation, with a retry one scale lower
// whenever the driver cannot allocate it.
#include <cstdio>

#include "framegen/fg_gl_objects.h"
#include "gl/renderer/gl_state.h"
#include "gl/renderer/renderer_internal.h"

namespace {

constexpr int kScratchStart = 64;

void delete_attempt() {
    if (s_scratch_fbo) p_glDeleteFramebuffers(1, &s_scratch_fbo);
    if (s_hr_fbo) p_glDeleteFramebuffers(1, &s_hr_fbo);
    if (s_hr_rb) p_glDeleteRenderbuffers(1, &s_hr_rb);
    if (s_scratch_tex) glDeleteTextures(1, &s_scratch_tex);
    if (s_hr_tex) glDeleteTextures(1, &s_hr_tex);
    s_scratch_fbo = s_hr_fbo = s_hr_rb = s_scratch_tex = s_hr_tex = 0;
    s_scratch_w = s_scratch_h = 0;
    s_hr_alloc = 0;
}

bool attempt(int s) {
    gl_drain_errors();
    s_hr_tex = make_tex(GL_RGBA8, 1024 * s, 512 * s, GL_RGBA, GL_UNSIGNED_BYTE);
    // The scratch grows to what its users ask for (a software driver clears every texture it
    // allocates, so a full-VRAM one would cost its size at once).
    s_scratch_w = s_scratch_h = kScratchStart;
    s_scratch_tex = make_tex(GL_RGBA8, s_scratch_w, s_scratch_h, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &s_hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, s_hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 1024 * s, 512 * s);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (glGetError() != GL_NO_ERROR) return false;
    if (!make_fbo(&s_hr_fbo, s_hr_tex, s_hr_rb)) return false;
    if (!make_fbo(&s_scratch_fbo, s_scratch_tex, 0)) return false;
    return glGetError() == GL_NO_ERROR;
}

}  // namespace

extern "C" int hr_surface_allocate(void) {
    for (;;) {
        const int s = s_hr_scale;
        if (attempt(s)) {
            s_hr_alloc = s;
            return 1;
        }
        delete_attempt();
        gl_drain_errors();
        if (s < 2) return 0;
        std::printf("quillmere: GL hr surface %dx%d (%dx) failed to allocate; retrying at %dx\n", 1024 * s, 512 * s,
                    s, s - 1);
        s_hr_scale = s_out_scale = s - 1;
        ++s_scale_alloc_retries;
    }
}
