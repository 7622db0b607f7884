// A typical 3D frame as a GP0 stream, from a fixed generator: a full-screen fill, 1,500
// textured triangles of 8 to 48 pixels on 4- and 8-bit pages, 300 Gouraud and 100 flat
// triangles, 80 8 x 8 text sprites, 2 semi-transparent quads and one 64 x 64 upload, with the
// texture pages and CLUTs uploaded first (the setup stream).
#pragma once
#include <vector>

#include "util/types.h"

namespace benchframe {

// Pages, CLUTs and the drawing environment: sent once before the frames.
std::vector<u32> setup_stream();
// One frame; the same seed gives the same words.
std::vector<u32> frame_stream(u32 seed);

}  // namespace benchframe
