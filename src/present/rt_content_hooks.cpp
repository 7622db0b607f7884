// Gives the HD texture session the render thread's sync as the program loads, so that a change
// from the emulation thread takes the render thread first. Every program links this file
// (cmake/Subsystems.cmake names present_arm_content_hooks to the linker).
#include "content/gpu_hd_textures.h"
#include "present/render_thread.h"

extern "C" void present_arm_content_hooks(void) { gpu_hd_textures_set_render_thread_sync(gl_renderer_render_thread_sync); }

namespace {
[[maybe_unused]] const bool s_content_hooks_armed = (present_arm_content_hooks(), true);
}  // namespace
