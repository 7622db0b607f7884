// The OpenGL renderer's backend tables.
#pragma once
#include "gpu/renderer.h"

extern "C" {
// The OpenGL table in force (the render-thread table while that thread runs).
const GpuRendererBackend *gl_backend_get(void);
// Gives the GPU the getter above and its OpenGL table (gpu/gpu_gl_hooks.h); runs as the program
// loads.
void gl_arm_gpu_hooks(void);
}
