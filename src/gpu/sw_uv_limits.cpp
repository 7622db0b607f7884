/*
 * Finds, separately for u and v, the lowest and highest texel a textured primitive can reach.
 * Triangles use the sign of the gradient and pairs the order of their two ends to decide which end
 * texel to drop. Dropping comes before wrapping: 240 to 256 trimmed to 255 stays in one page,
 * while untrimmed it would widen to 0 to 255.
 */
#include "gpu/sw_uv_limits.h"

#include <algorithm>

namespace {

// Wrap the limits into one 256-texel page; a range that spans pages covers everything.
void finish(int lo, int hi, int *out_lo, int *out_hi) {
    if ((lo ^ hi) > 255) {
        *out_lo = 0;
        *out_hi = 255;
    } else {
        *out_lo = lo & 255;
        *out_hi = hi & 255;
    }
}

void triangle_axis(const int xs[3], const int ys[3], const int t[3], int perspective, int *out_lo,
                   int *out_hi) {
    int lo = std::min({t[0], t[1], t[2]});
    int hi = std::max({t[0], t[1], t[2]});
    if (!perspective) {
        const s64 x0 = xs[0], y0 = ys[0], x1 = xs[1], y1 = ys[1], x2 = xs[2], y2 = ys[2];
        const s64 area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
        // Area times the gradient of t along x and along y.
        const s64 gx = t[1] * (y2 - y0) + t[0] * (y1 - y2) - t[2] * (y1 - y0);
        const s64 gy = t[2] * (x1 - x0) + t[0] * (x2 - x1) + t[1] * (x0 - x2);
        // Stays zero when t changes along both axes, so neither end is trimmed.
        s64 d = gx == 0 ? gy : (gy == 0 ? gx : 0);
        // Reversed winding negates area and both products, so the sign is turned back here.
        if (area == 0) d = 0;
        else if (area < 0) d = -d;
        // Corners (0,0), (16,0), (0,16) with t 0, 16, 0 give gx 256 and gy 0, so 0 to 16 becomes 0
        // to 15.
        if (d > 0 && lo < hi) --hi;
        if (d < 0 && lo < hi) ++lo;
    }
    finish(lo, hi, out_lo, out_hi);
}

void pair_axis(int a, int b, int *out_lo, int *out_hi) {
    int hi = std::max(a, b);
    if (b > a) --hi;
    int lo = std::min(a, b);
    if (b < a && lo < hi) ++lo;
    finish(lo, hi, out_lo, out_hi);
}

}  // namespace

extern "C" void sw_uv_limits_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                                      int perspective, int out[4]) {
    triangle_axis(xs, ys, us, perspective, &out[0], &out[2]);
    triangle_axis(xs, ys, vs, perspective, &out[1], &out[3]);
}

extern "C" void sw_uv_limits_pairs(int u_a, int u_b, int v_a, int v_b, int out[4]) {
    pair_axis(u_a, u_b, &out[0], &out[2]);
    pair_axis(v_a, v_b, &out[1], &out[3]);
}
