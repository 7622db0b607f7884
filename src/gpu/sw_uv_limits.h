// Texel limits of a textured primitive: the rectangle of texels the primitive can sample.
// They bound the bilinear fetch of the software rasteriser and the texel rectangle the HD
// texture dumper observes.
#pragma once
#include "util/types.h"

extern "C" {
// Triangle rule. Without perspective, a coordinate that grows along exactly one screen axis
// loses its last texel on the growing side. out = {umin, vmin, umax, vmax}.
void sw_uv_limits_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3],
                           int perspective, int out[4]);
// Pair rule of rectangles: each axis is given as its start and end texel.
void sw_uv_limits_pairs(int u_a, int u_b, int v_a, int v_b, int out[4]);
}
