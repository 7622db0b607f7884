// The OpenGL renderer is not built yet, so no OpenGL table can be offered.
#include "gl/gl_backend.h"

extern "C" const GpuRendererBackend *gl_backend_get(void) { return nullptr; }
