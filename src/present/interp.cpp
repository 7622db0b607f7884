// Temporal blending is not built yet (see interp.h).
#include "present/interp.h"

extern "C" {
s32 s_interp_enabled = 0;
int interp_capture(GLuint, int, int, int, int, int, int, int, int, int, int) { return 0; }
int gl_renderer_interpolation_owns_cadence(void) { return 0; }
void interp_history_reset(void) {}
void gl_renderer_set_interpolation_suspended(int) {}
}
