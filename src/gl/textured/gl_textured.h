// Textured drawing: textured triangles, quads and sprites into the textured batch, the GL
// passes that reproduce PS1 semi-transparency and the mask bit, the texture settings, the
// retained texture banks and the GL cache of HD replacement textures.
#pragma once
#include "util/types.h"
#include "gl/gl_renderer_hooks.h"
#include "gpu/gpu_gl_hooks.h"

extern "C" {

// The stencil's bit 0 matches the mask bits of the surface (cleared when a batch writes mask
// bits the stencil does not record; rebuilt before check-mask needs it).
extern s32 s_stencil_valid;

// One textured triangle: positions, texel coordinates, nine colour floats (r, g, b per vertex,
// 0..1), page word, CLUT position, raw flag, semi mode or -1, optional inclusive texel bounds
// (u min, v min, u max, v max; null derives them).
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                           const float colours[9], u32 texpage, int clut_x, int clut_y, int raw, int semi,
                           const int *bounds);
// A textured rectangle as two triangles; end coordinates are the texels at the right and bottom
// edges (an unscaled sprite passes u + width, v + height).
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                       u32 texpage, int semi);
// Uses a variant of the textured program (TEX_VARIANT_*, a fuller one when it is not built)
// for the passes below; its uniform locations.
struct GlTexturedUniforms;
const GlTexturedUniforms *tex_use_program(int variant);
// Binds a textured draw's sources: VRAM on unit 0, palette on 1, the HD texture (none when 0:
// the programs sample it only for HD batches) on 2; unit 0 stays active.
void tex_bind_sources(u32 vram_tex, u32 palette_tex, u32 hd_tex);
// The passes of one bound textured batch.
void tex_draw_passes_ex(int count, int key, int mask_set, int mask_check, int track_stencil, int b3d);

// Projected triangle (GlProjectedVertex: gpu/gpu_gl_hooks.h).
int gl_renderer_draw_projected_triangle(const GlProjectedVertex v[3], u32 texpage, int clut_x, int clut_y,
                                        int raw, int semi, int perspective);
int gl_renderer_projective_supported(void);

// Settings.
void gl_renderer_set_texture_lod(int on, int anisotropy);
int gl_renderer_texture_lod(void);
void gl_renderer_set_accurate_blending(int on);
int gl_renderer_accurate_blending(void);
void gl_renderer_set_dithering(int mode);
int gl_renderer_dithering(void);
void gl_renderer_set_texture_window_batching(int on);
int gl_renderer_get_texture_window_batching(void);
// Applies the anisotropy, accurate-blending and dithering uniforms to new programs.
void gl_textured_apply_settings(void);

// Retained texture banks.
// The selected bank's texture (0 none) and whether it reads its palette from live VRAM.
extern u32 s_selected_bank_tex;
extern s32 s_selected_bank_live_clut;
// Deletes every bank texture and forgets the table (shutdown).
void gl_banks_release(void);

// HD replacement textures.
int gl_renderer_hd_texture_cached(u64 key, u64 generation, int *width, int *height);
}
