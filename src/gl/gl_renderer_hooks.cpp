// Frame generation as the GP0 path sees it: whether it is on, and the projection sources of
// each precise triangle, recorded for the render thread's frame recorder.
#include "gl/gl_renderer_hooks.h"

#include "framegen/fg_state.h"
#include "gl/rthread/gl_rth.h"

extern "C" {
int gl_renderer_frame_generation(void) { return s_fg_on; }

void gl_renderer_fg_source(const GteFgSource *const sources[3], const s32 xs[3], const s32 ys[3]) {
    if (!s_fg_on || !rth_record_mode()) return;
    // A vertex without a source contributes zeros, its screen position too: the frame recorder
    // pairs the record with the triangle drawn next only when all six positions agree with it,
    // so a triangle whose vertices are not all sourced takes no sources at all. A vertex's
    // identity is its hash (the projecting code and the model-space vertex), the same in every
    // frame, which is what the camera fit pairs the two frames' vertices by; the projecting
    // code's key alone is shared by every vertex it projects.
    s32 w[21] = {};
    for (int v = 0; v < 3; ++v) {
        const GteFgSource *s = sources ? sources[v] : nullptr;
        if (!s) continue;
        w[v] = static_cast<s32>(s->hash);
        w[3 + 2 * v] = xs ? xs[v] : 0;
        w[4 + 2 * v] = ys ? ys[v] : 0;
        w[9 + 3 * v] = s->x;
        w[10 + 3 * v] = s->y;
        w[11 + 3 * v] = s->z;
        w[18 + v] = static_cast<s32>(s->h);
    }
    rth_record_words(RT_OP_FG_SOURCE, 0, reinterpret_cast<const u32 *>(w), 21);
}
}
