// What the GP0 path asks of the OpenGL renderer beside its backend table: texture banks,
// precision wishes and frame-generation sources.
#pragma once
#include "core/gte/gte_fgsrc.h"
#include "util/types.h"

extern "C" {
// Retained texture banks for the following textured draws (0 deselects); 0 on failure.
int gl_renderer_select_texture_bank(u32 bank);
int gl_renderer_select_texture_bank_live_clut(u32 bank);
int gl_renderer_texture_banks_supported(void);
// Empties the GL cache of HD replacement textures.
void gl_renderer_clear_hd_texture_cache(void);
// Level-of-detail anisotropy, 1 to 16.
int gl_renderer_anisotropy(void);
// 1 when the renderer wants precise vertices and depths: PGXP depth, perspective-correct
// colour, seams, or the bloom class (which tells 3D primitives by their depths).
int gl_renderer_pgxp_render_wanted(void);
extern s32 s_pgxp_render_wanted;
// Recomputes s_pgxp_render_wanted after s_bcls_on changed.
void gl_renderer_pgxp_recompute(void);
// Counts whether the next triangle is drawn by native-wide triangle recovery.
void gl_renderer_note_wide_triangle_recovery(int recovered);
// Whether frame generation is on.
int gl_renderer_frame_generation(void);
// The projection sources chosen for a triangle's vertices (null: none) and its final screen
// positions.
void gl_renderer_fg_source(const GteFgSource *const sources[3], const s32 xs[3], const s32 ys[3]);
}
