// The OpenGL table in force: the recording table while the render thread runs, else
// GL_BACKEND once the pipeline is ready.
#include "gl/gl_backend.h"

#include "gl/backend/gl_backend_ops.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "present/render_thread.h"

extern "C" const GpuRendererBackend *gl_backend_get(void) {
    if (s_rth_on) return &GL_RT_BACKEND;
    return s_raster_ok ? &GL_BACKEND : nullptr;
}
