// The GL side of stereo eyes and local views: both open through the render-pass begin (the pass
// rectangle backed up); a stereo eye's end copies the rectangle's hi-res colour into the staging
// pair's target of that eye, a local view's end may keep what it drew (see pass_stereo.h).
#include "framegen/fg_state.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_stereo.h"
#include "gl/batch/gl_batch.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"

namespace {

// Eye targets are RGBA8; with the pair's two records that is 16 bytes a pixel at most.
constexpr u64 kEyeByteLimit = 268435456;

}  // namespace

extern "C" {

int gl_renderer_stereo_begin(u16 x, u16 y, u16 w, u16 h, int reuse) {
    gl_rth_acquire("stereo_begin");
    return transaction_begin(x, y, w, h, 0, 0, reuse, 1);
}

int gl_renderer_stereo_end(int eye, int commit) {
    gl_rth_acquire("stereo_end");
    if (!(s_pass_active & 1)) return 0;
    pass_flush_pending(GL_SITE_STEREO_END);
    const int scale = s_hr_scale;
    const int w = scale * s_pass_w, h = scale * s_pass_h;
    if ((eye == 0 || eye == 1) && commit && static_cast<u64>(h) * static_cast<u64>(w) * 16 <= kEyeByteLimit) {
        StereoPair &p = s_stereo_pair[(s_stereo_current & 1) ^ 1];
        if (pass_make_color_fbo(&p.texture[eye], nullptr, &p.framebuffer[eye], &p.width[eye], &p.height[eye], w, h,
                                GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            gl_drain_errors();
            pass_blit(s_hr_fbo, p.framebuffer[eye], scale * s_pass_x, scale * s_pass_y, 0, 0, w, h,
                      GL_COLOR_BUFFER_BIT);
            if (glGetError() == GL_NO_ERROR) {
                p.staged |= 1u << eye;
                transaction_restore_ex(0);
                return 1;
            }
        }
    }
    transaction_restore_ex(0);
    return commit ? 0 : 1;
}

int gl_renderer_local_view_begin(u16 x, u16 y, u16 w, u16 h) {
    gl_rth_acquire("local_view_begin");
    return transaction_begin(x, y, w, h, 0, 0, 0, 2);
}

int gl_renderer_local_view_end(int commit) {
    gl_rth_acquire("local_view_end");
    if (!(s_pass_active & 1) || !s_pass_local) return 0;
    pass_flush_pending(GL_SITE_LOCAL_VIEW_END);
    transaction_restore_ex(commit ? 1 : 0);
    if (commit) ++s_local_commits;
    return 1;
}

}  // extern "C"
