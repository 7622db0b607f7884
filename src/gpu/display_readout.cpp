// The 24-bit display read-out is not built yet; the GPU already keeps its upload span.
#include "gpu/display_readout.h"

extern "C" {
s32 s_d24_upload_x1 = 0;
s32 s_d24_present_hold = 0;
}
