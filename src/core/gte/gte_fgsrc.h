// Frame-generation vertex sources: every vertex RTPS/RTPT projects, keyed by its integer
// screen cell, with the camera-space position it came from.
#pragma once
#include "util/types.h"

extern "C" {

struct GteFgSource {
    u32 hash;
    u32 source;
    s32 x, y, z;
    u32 h;
};

// On allocates the 48 MiB grid and the source ring (both or neither); off frees them.
void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
// The sources recorded for the screen word's cell: 0, 1 or 2.
int gte_fg_source_lookup(u32 sxy, GteFgSource out[2]);

}  // extern "C"
