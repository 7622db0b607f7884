// The texture-pack session that mods configure, in a unit of its own so that tests standing in
// for the texture layer keep linking it.
#include <cstdio>

#include "content/gpu_hd_textures.h"

extern "C" {
// No texture-pack session exists yet: configuring and reloading refuse, no pack is open.
int gpu_hd_textures_configure(const char *, int, int, char *error, u32 error_size) {
    if (error != nullptr && error_size != 0) std::snprintf(error, error_size, "texture packs are not available");
    return 0;
}
void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out) {
    if (out != nullptr) out->root[0] = '\0';
}
void gpu_hd_textures_set_dump_enabled(int) {}
int gpu_hd_textures_reload(char *error, u32 error_size) {
    if (error != nullptr && error_size != 0) std::snprintf(error, error_size, "no texture pack is open");
    return 0;
}
void gpu_hd_textures_shutdown(void) {}
}
