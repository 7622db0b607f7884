/*
 * Answers requests for the Vulkan renderer table with a null pointer.
 */
#include "framegen/vk_backend.h"

extern "C" const GpuRendererBackend *vk_backend_get(void) { return nullptr; }
