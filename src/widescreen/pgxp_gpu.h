// What the GPU asks of the PGXP shadows when it prepares a primitive.
#pragma once
#include "util/types.h"
#include "gpu/gpu_ws_hooks.h"  // PGXPTriangleDetail

extern "C" {

// The precise 16.16 position and depth of a vertex word read from guest address `address`
// (0xFFFFFFFF: none) that the GPU draws at (ix, iy): 2 from the memory shadow, 1 from the
// GTE's geometry-correction cache, 0 integer. x, y and z are always written.
int pgxp_get_precise_vertex(u32 address, u32 word, int ix, int iy, s32 *x, s32 *y, u16 *z);
// The same decision without statistics and outputs.
int pgxp_probe_precise_vertex(u32 address, u32 word, int ix, int iy);
// A textured rectangle drawn as triangles (non-zero) or as a rectangle despite precise vertices.
void pgxp_note_rect_bypass(int bypassed);
// A prepared triangle by its number of precise vertices.
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PGXPTriangleDetail *d);
u64 pgxp_tri_ring(PGXPTriangleDetail **ring, u32 *capacity);
}
