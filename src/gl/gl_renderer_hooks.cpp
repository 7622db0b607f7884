// Precision is wanted only for the bloom class (the other precision switches are not built
// yet); frame generation is off.
#include "gl/gl_renderer_hooks.h"

#include "gl/batch/gl_batch.h"

extern "C" {
s32 s_pgxp_render_wanted = 0;
int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }
void gl_renderer_pgxp_recompute(void) { s_pgxp_render_wanted = s_bcls_on ? 1 : 0; }
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource *const[3], const s32[3], const s32[3]) {}
}
