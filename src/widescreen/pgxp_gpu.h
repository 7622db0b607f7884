// What the GPU asks of the PGXP shadows when it prepares a primitive.
#pragma once
#include "core/util/types.h"

extern "C" {
// One prepared triangle, for the triangle ring.
struct PgxpTriangleDetail {
    u32 word_index[3];
    u8 found[3];
    u8 opcode;
    s32 x[3], y[3];    // decoded vertex words
    s32 px[3], py[3];  // 16.16 positions used
    u16 z[3];
    u32 frame;
    u32 source;
};

// The precise 16.16 position and depth of a vertex word; 0 when none.
int pgxp_get_precise_vertex(u32 address, u32 word, s32 x, s32 y, s32 *px, s32 *py, u16 *z);
// The same lookup without statistics; 2 for a precise vertex from the memory shadow.
int pgxp_probe_precise_vertex(u32 address, u32 word, s32 x, s32 y);
// A textured rectangle drawn as triangles (1) or as a rectangle despite precise vertices (0).
void pgxp_note_rect_bypass(int bypassed);
// A prepared triangle by its number of precise vertices.
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PgxpTriangleDetail *detail);
}
