// The OpenGL table in force: GL_BACKEND once the pipeline is ready (the render thread, which
// would hand out its recording table, is not built yet).
#include "gl/gl_backend.h"

#include "gl/backend/gl_backend_ops.h"
#include "gl/renderer/gl_state.h"

extern "C" const GpuRendererBackend *gl_backend_get(void) { return s_raster_ok ? &GL_BACKEND : nullptr; }
