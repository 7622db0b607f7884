// Out-of-line parts of the software pixel pipeline: the bilinear texel fetch, the backdrop
// stretch decision of the wide pass and the surface allocator.
#include <cstdlib>

#include "gpu/backdrop_stretch.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/sw_raster.h"

namespace swr {

u16 texel_fetch_bilinear(const TexSource &ts, float u, float v) {
    const float fu = std::floor(u), fv = std::floor(v);
    // Fractions count in 1/256 texel with 128 as the texel's centre: u = 10.25 gives fx = 64, so
    // the neighbour is texel 9 and wx = 64, a split of 192 to 64.
    const int fx = trunc_int((u - fu) * 256.0f), fy = trunc_int((v - fv) * 256.0f);
    int iu = trunc_int(fu) & 255, iv = trunc_int(fv) & 255;
    int nu = (fx < 128 ? iu - 1 : iu + 1) & 255;
    int nv = (fy < 128 ? iv - 1 : iv + 1) & 255;
    // With a window set, texel_fetch folds u and v itself; without one, these limits stop a
    // neighbour from being read outside the primitive's own range.
    if (!ts.window) {
        iu = std::clamp(iu, ts.lim[0], ts.lim[2]);
        nu = std::clamp(nu, ts.lim[0], ts.lim[2]);
        iv = std::clamp(iv, ts.lim[1], ts.lim[3]);
        nv = std::clamp(nv, ts.lim[1], ts.lim[3]);
    }
    const u16 t00 = texel_fetch(ts, iu, iv);
    if (t00 == 0) return 0;
    const u16 t10 = texel_fetch(ts, nu, iv), t01 = texel_fetch(ts, iu, nv), t11 = texel_fetch(ts, nu, nv);
    const int wx = std::min(std::abs(fx - 128), 128), wy = std::min(std::abs(fy - 128), 128);
    const u16 texels[4] = {t00, t10, t01, t11};
    int weights[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    int sum = 0, r = 0, g = 0, b = 0, masked = 0;
    for (int i = 0; i < 4; ++i) {
        // A transparent neighbour leaves both the colour sums and the divisor, so edges are not
        // darkened toward black.
        if (texels[i] == 0) weights[i] = 0;
        const int w = weights[i];
        sum += w;
        r += w * (texels[i] & 31);
        g += w * ((texels[i] >> 5) & 31);
        b += w * ((texels[i] >> 10) & 31);
        if (texels[i] & 0x8000) masked += w;
    }
    // sum >= 128 * 128: the sample's own texel always counts.
    u16 out = static_cast<u16>(r / sum | (g / sum) << 5 | (b / sum) << 10);
    // Bit 15 goes by weight: it is set when texels carrying it hold at least half of sum.
    if (2 * masked >= sum) out |= 0x8000;
    return out;
}

Stretch backdrop_stretch() {
    Stretch st{false, 1.0f, 0.0f};
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return st;
    if (!g_gpu_ws.prim_in_backdrop()) return st;
    const int span = g_wide_w - 2 * g_wide_off;
    if (span <= 0) return st;
    st.on = true;
    // With g_wide_w = 400 and g_wide_off = 40 the span is 320 and the automatic factor 1.25;
    // around centre 160, x = 0 moves to -40 and x = 320 to 360.
    st.factor = g_ws_bd_stretch_pct > 0 ? static_cast<float>(g_ws_bd_stretch_pct) / 100.0f
                                        : static_cast<float>(g_wide_w) / static_cast<float>(span);
    st.centre = static_cast<float>(g_wide_cur_base) + static_cast<float>(span) * 0.5f;
    return st;
}

u16 *alloc_surface(size_t pixels) { return static_cast<u16 *>(std::calloc(pixels, sizeof(u16))); }

void free_surface(u16 *p) { std::free(p); }

}  // namespace swr
