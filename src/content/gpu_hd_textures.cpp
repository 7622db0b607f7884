// No texture pack can be opened yet: the layer is inactive and every notice is ignored.
#include "content/gpu_hd_textures.h"

extern "C" {
int gpu_hd_textures_active(void) { return 0; }
int gpu_hd_textures_dump_enabled(void) { return 0; }
void gpu_hd_textures_set_vram(const u16 *) {}
void gpu_hd_textures_invalidate(int, int, int, int) {}
void gpu_hd_textures_begin_upload(int, int, int, int) {}
void gpu_hd_textures_track_upload(int, int, int, int, const u16 *) {}
void gpu_hd_textures_begin_copy(int, int, int, int, int, int) {}
void gpu_hd_textures_end_copy(void) {}
void gpu_hd_textures_observe_draw(int, int, int, const int[4], u32, int) {}
void gpu_hd_textures_bind_vram(const u16 *) {}
void gpu_hd_textures_restage(void) {}
}
