// Precision and frame generation are not built yet: no precision is wanted and frame
// generation is off.
#include "gl/gl_renderer_hooks.h"

extern "C" {
int gl_renderer_pgxp_render_wanted(void) { return 0; }
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource *const[3], const s32[3], const s32[3]) {}
}
