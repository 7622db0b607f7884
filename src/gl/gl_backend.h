// The OpenGL renderer's backend tables.
#pragma once
#include "gpu/renderer.h"

extern "C" {
// The OpenGL table in force (the render-thread table while that thread runs).
const GpuRendererBackend *gl_backend_get(void);
}
