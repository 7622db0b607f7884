// HD texture replacement: what the GPU tells the texture-pack layer about VRAM.
#pragma once
#include "core/util/types.h"

extern "C" {
int gpu_hd_textures_active(void);
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_set_vram(const u16 *vram);
void gpu_hd_textures_invalidate(int x, int y, int w, int h);
void gpu_hd_textures_begin_upload(int x, int y, int w, int h);
void gpu_hd_textures_track_upload(int x, int y, int w, int h, const u16 *pixels);
void gpu_hd_textures_begin_copy(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, const int rect[4],
                                  u32 texture_window, int semi);
// The 1x image the layer reads when the OpenGL renderer switches between VRAM images.
void gpu_hd_textures_bind_vram(const u16 *vram);
// The texture-pack session mods configure. diag.root is empty while no pack is open.
struct GpuHdTexturesDiag {
    char root[4096];
};
int gpu_hd_textures_configure(const char *pack_root, int replacements, int dump, char *error, u32 error_size);
void gpu_hd_textures_get_diag(GpuHdTexturesDiag *out);
void gpu_hd_textures_set_dump_enabled(int enabled);
int gpu_hd_textures_reload(char *error, u32 error_size);
void gpu_hd_textures_shutdown(void);
// Re-tracks every remembered upload from the VRAM image after a state load.
void gpu_hd_textures_restage(void);
}
