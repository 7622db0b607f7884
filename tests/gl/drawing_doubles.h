// Doubles of the HD texture layer's GL draw query and of the mod runtime's texture banks,
// linked into the GL tests in place of the product's placeholders.
#pragma once
#include <vector>

#include "util/types.h"

namespace gldouble {

struct Hd {
    bool offer = false;       // acquire answers with the image below
    std::vector<u8> pixels;   // RGBA8
    int width = 0, height = 0;
    u64 key = 1, generation = 1;
    int uploads = 0, evictions = 0, applied = 0, acquires = 0;
};
extern Hd g_hd;

struct Banks {
    int batchable = 0;
    std::vector<u16> pixels;  // bank 1..n: all the same image
    int width = 0, height = 0;
};
extern Banks g_banks;

void reset();

}  // namespace gldouble
