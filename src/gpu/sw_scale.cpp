// Internal-resolution scale of the software rasteriser. Scales 2 to 4 keep a surface of
// (1024 * s) x (512 * s) pixels drawn beside the 1x image; a change of scale drops it and the
// wide surfaces, which are made again at the new scale.
#include "gpu/sw_raster.h"

extern "C" void sw_renderer_set_scale(int scale) {
    swr::free_surface(g_hr);
    g_hr = nullptr;
    swr::wide_release_all();
    const int s = scale < 2 ? 1 : std::min(scale, 4);
    g_scale = s;
    g_hr_w = swr::kVramW;
    g_hr_h = swr::kVramH;
    if (s < 2) return;
    // A new surface holds zeros until primitives, fills and transfers reach it.
    g_hr = swr::alloc_surface(static_cast<size_t>(swr::kVramW) * s * swr::kVramH * s);
    if (!g_hr) {
        g_scale = 1;
        return;
    }
    g_hr_w = swr::kVramW * s;
    g_hr_h = swr::kVramH * s;
}
