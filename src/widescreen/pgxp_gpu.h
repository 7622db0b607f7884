// What the GPU asks of the PGXP shadows when it prepares a primitive.
#pragma once
#include "core/util/types.h"

extern "C" {
// One prepared triangle, for the triangle ring. The GPU core fills everything but seq and pass.
struct PGXPTriangleDetail {
    u64 seq;
    u32 frame;
    u32 packet;  // guest address the GP0 command was read from
    u8 opcode;
    u8 pass;          // 1 inside a render pass (a checkpoint is open)
    u8 result[3];     // 0 integer, 1 geometry-correction cache, 2 memory shadow
    u8 word_index[3]; // position of the vertex word in the packet
    s16 ix[3], iy[3];
    u32 word[3];
    s32 px[3], py[3];  // 16.16
    u16 z[3];
};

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
