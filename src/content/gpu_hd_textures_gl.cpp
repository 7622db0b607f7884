// No texture pack can be opened yet: no draw has a replacement.
#include "content/gpu_hd_textures_gl.h"

extern "C" {
int gpu_hd_textures_acquire_gl_draw(u32, int, int, const int[4], u32, int, GpuHdTextureImage *) { return 0; }
void gpu_hd_textures_note_applied(void) {}
void gpu_hd_textures_note_gl_cache(int) {}
void gpu_hd_textures_release_image(GpuHdTextureImage *image) {
    if (image) *image = GpuHdTextureImage{};
}
}
