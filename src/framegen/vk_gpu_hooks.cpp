// Gives the GPU's renderer front the Vulkan table getter as the program loads. Every program
// links this file (cmake/Subsystems.cmake names vk_arm_gpu_hooks to the linker).
#include "framegen/vk_backend.h"

extern "C" void vk_arm_gpu_hooks(void) { gr_set_backend_getter(GPU_RENDERER_VULKAN, vk_backend_get); }

namespace {
[[maybe_unused]] const bool s_gpu_hooks_armed = (vk_arm_gpu_hooks(), true);
}  // namespace
