// HD texture residency for save-state side files: the pack's tracking state bound to the
// VRAM image it was taken with.
#pragma once
#include <cstddef>

extern "C" {
// On success a block allocated with malloc (the caller frees it) and its size, result 1.
// 0 with a null block and size 0 when there is nothing to keep.
int gpu_hd_textures_residency_save(void **out_block, size_t *out_size);
// 1 when the block matched the pack and VRAM and the tracking was restored.
int gpu_hd_textures_residency_load(const void *block, size_t size);
}
