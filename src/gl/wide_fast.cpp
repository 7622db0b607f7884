// The fast native-wide compositing switch. The compositor has one path in this build, so the
// switch is stored and reported but changes nothing yet.
#include "gl/wide_fast.h"

namespace {
int s_wide_fast = 0;
}

extern "C" {
void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }
}
