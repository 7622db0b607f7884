// The Vulkan renderer interface. It exists only as an interface in this build.
#pragma once
#include "gpu/renderer.h"

extern "C" {
// The Vulkan table: there is none.
const GpuRendererBackend *vk_backend_get(void);
// Gives the GPU's renderer front the getter above; runs as the program loads.
void vk_arm_gpu_hooks(void);
}
