// Inert until precise slices are built: slicing is off and every block runs compiled.
#include "core/precise_slices.h"

extern "C" {
s32 g_psx_precise_slice = 0;
s32 g_precise_mode = 0;
int psx_slice_block_impl(CPUState *, u32, u32, int) { return 0; }
}
