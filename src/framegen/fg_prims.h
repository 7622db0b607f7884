// Recorded primitives of a real frame: one plain record per drawn triangle with its screen
// vertices and, for projected vertices, the camera-space point and projection identity behind
// them. The frame-generation driver keeps one list per recorded frame; the camera fit, HUD
// matching and vertex placement read them. Plain data: other threads read them without locks.
#pragma once
#include "util/types.h"

extern "C" {

// One recorded triangle, 28 words in this order.
struct FgPrim {
    u32 draw_index;  // recorded draw in the frame's draw log
    u32 key;         // fg_hash of the view rectangle seeded with the draw's shape hash
    u32 view;        // fg_hash of the view rectangle seeded with FG_VIEW_SEED
    float area[4];   // view rectangle x1, y1, x2, y2 relative to the display origin
    u32 src[3];      // per vertex: projection identity, 0 = 2-D vertex
    float sx[3];     // per vertex: screen x relative to the display origin
    float sy[3];
    float pos[3][3];  // per vertex: camera-space x, y, z before the perspective divide
    float h[3];       // per vertex: projection distance (pixels per unit of x/z)
};

// A growable array of primitives; the list owns its storage.
struct FgPrimList {
    FgPrim *items;
    u32 count;
    u32 capacity;
};

enum : u32 { FG_VIEW_SEED = 0x811C9DC5u };

// Empties the list, keeping its storage.
void fg_prims_reset(FgPrimList *list);
// Frees the storage.
void fg_prims_free(FgPrimList *list);
// Appends a copy; 0 when the list could not grow (the list is then unchanged).
int fg_prims_add(FgPrimList *list, const FgPrim *prim);

// FNV-1a 32-bit continued from seed over the words' bytes, lowest byte first.
u32 fg_hash(u32 seed, const u32 *words, u32 count);

}  // extern "C"

static_assert(sizeof(FgPrim) == 28 * 4, "FgPrim is 28 words");
