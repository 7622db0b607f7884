// Internal-resolution scale of the software rasteriser. Only the 1x image is drawn so far:
// every request leaves the rasteriser at scale 1 without a scaled surface, as an
// allocation failure would.
#include "gpu/sw_renderer.h"

extern "C" void sw_renderer_set_scale(int) {
    g_scale = 1;
    g_hr_w = 1024;
    g_hr_h = 512;
}
