// Frame generation is off. (Whether precise vertices are wanted is decided with the PGXP
// drawing switches, gl/batch/pgxp_render.cpp.)
#include "gl/gl_renderer_hooks.h"

extern "C" {
int gl_renderer_frame_generation(void) { return 0; }
void gl_renderer_fg_source(const GteFgSource *const[3], const s32[3], const s32[3]) {}
}
