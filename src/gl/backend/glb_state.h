// Drawing state of the GL backend: one process-wide copy, set by the backend's setters and
// read by the batching, textured and fill/copy code. The per-triangle inputs (precise
// positions, perspective weights, PGXP depths and projected UVs) hold for the next triangle
// only; every triangle draw clears them.
#pragma once
#include "util/types.h"

extern "C" {
// Semi-transparency of the next primitives: enabled and mode 0-3.
extern s32 s_semi_on, s_semi_mode;
// Dither bit of the draw mode (GP0 E1h bit 9).
extern s32 s_dither_bit;
// GP0 E6h: set the mask bit on drawn pixels, leave pixels with the mask bit set untouched.
extern s32 s_mask_set, s_mask_check;
// Texture window in 8-pixel units (5 bits each).
extern u8 s_tw_mx, s_tw_my, s_tw_ox, s_tw_oy;
// Colour modulation (0-255) and the raw flag of textured draws.
extern s32 s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
// The drawing area, inclusive VRAM bounds, and the drawing offset.
extern s32 s_area_x1, s_area_y1, s_area_x2, s_area_y2;
extern s32 s_off_x, s_off_y;
// Texture filter 0-3 (nearest, bilinear, stable, edge-directed).
extern s32 s_tex_filter;
// Per-triangle inputs.
extern u8 s_pc_valid;  // precise sub-pixel positions
extern float s_pc_x[3], s_pc_y[3];
extern u8 s_pq_valid;  // perspective weights
extern float s_pq[3];
extern u8 s_pz_valid;  // PGXP depths
extern float s_pz[3];
extern u8 s_puv_valid;  // projected UVs
extern float s_puv_u[3], s_puv_v[3];
// Set around one primitive: a rectangle, a Gouraud-shaded primitive.
extern u8 s_prim_rect, s_prim_shaded;

// Requested internal scale, clamped to 1..32; the surfaces follow it at the next context
// creation. The software rasteriser stays at 1x under the GL renderer.
void glb_set_scale(int scale);
// The scale of the displayed picture, which can differ from the request.
int glb_scale(void);
// Clears the four per-triangle inputs.
void glb_clear_triangle_inputs(void);
// 1 when the software rasteriser must draw too: no GL pipeline, the 24-bit skip, or a mode
// in which the CPU image leads (outside render passes and generated frames).
int glb_software_needed(void);
// The texture window packed as mask x | mask y << 5 | offset x << 10 | offset y << 15.
u32 glb_texture_window_word(void);
}
