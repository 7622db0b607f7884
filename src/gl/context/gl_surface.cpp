// The host surface in use.
#include "gl/context/gl_surface.h"

namespace {
const GlSurfaceOps *s_ops = &GL_SURFACE_SDL;
}

extern "C" {
void gl_surface_use(const GlSurfaceOps *ops) { s_ops = ops ? ops : &GL_SURFACE_SDL; }
const GlSurfaceOps *gl_surface_ops(void) { return s_ops; }
}
