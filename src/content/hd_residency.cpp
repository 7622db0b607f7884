// No hash-named pack session exists yet, so there is never a residency block to keep or take.
#include "content/hd_residency.h"

extern "C" {
int gpu_hd_textures_residency_save(void **out_block, size_t *out_size) {
    if (out_block) *out_block = nullptr;
    if (out_size) *out_size = 0;
    return 0;
}
int gpu_hd_textures_residency_load(const void *, size_t) { return 0; }
}
