// Gives the GPU the content layer's VRAM and draw listeners as the program loads: HD texture
// replacement and dumping, and text translation. Every program links this file
// (cmake/Subsystems.cmake names content_arm_gpu_hooks to the linker).
#include "content/gpu_hd_textures.h"
#include "content/text_xlate.h"
#include "gpu/gpu_content_hooks.h"

namespace {

constexpr GpuContentHooks kContent = {
    .hd_active = gpu_hd_textures_active,
    .hd_dump_enabled = gpu_hd_textures_dump_enabled,
    .hd_set_vram = gpu_hd_textures_set_vram,
    .hd_invalidate = gpu_hd_textures_invalidate,
    .hd_begin_upload = gpu_hd_textures_begin_upload,
    .hd_track_upload = gpu_hd_textures_track_upload,
    .hd_begin_copy = gpu_hd_textures_begin_copy,
    .hd_end_copy = gpu_hd_textures_end_copy,
    .hd_observe_draw = gpu_hd_textures_observe_draw,
    .text_vram_upload = text_xlate_vram_upload,
};

}  // namespace

extern "C" void content_arm_gpu_hooks(void) { gpu_set_content_hooks(&kContent); }

namespace {
[[maybe_unused]] const bool s_gpu_hooks_armed = (content_arm_gpu_hooks(), true);
}  // namespace
