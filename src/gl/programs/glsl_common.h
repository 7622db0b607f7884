// GLSL pieces shared by several core programs, spliced into their sources.
#pragma once

// Scanlines and gamma of the present and blend programs.
#define QM_GLSL_SCANLINE_GAMMA                                                        \
    "uniform int u_scanline;\n"                                                       \
    "uniform float u_scanline_strength;\n"                                            \
    "uniform float u_scanline_lines;\n"                                               \
    "uniform float u_scanline_scale;\n"                                               \
    "uniform float u_gamma;\n"                                                        \
    "vec3 apply_scanlines(vec3 c, float v) {\n"                                       \
    "    if (u_scanline == 0) return c;\n"                                            \
    "    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);\n"                     \
    "    if (gate <= 0.0) return c;\n"                                                \
    "    float beam = sin(3.14159265 * fract(v * u_scanline_lines));\n"               \
    "    return c * (1.0 - u_scanline_strength * gate * (1.0 - beam));\n"             \
    "}\n"                                                                             \
    "vec3 apply_gamma(vec3 c) {\n"                                                    \
    "    if (u_gamma > 0.0 && u_gamma != 1.0) return pow(max(c, vec3(0.0)), vec3(1.0 / u_gamma));\n" \
    "    return c;\n"                                                                 \
    "}\n"

// The PS1 4 x 4 ordered dither of the geometry and textured programs: on the native pixel
// grid (u_dither 1) or the output grid (2), to 5 bits per channel. The matrix
// (-4 0 -3 1 / 2 -2 3 -1 / -3 1 -4 0 / 3 -1 2 -2) is kept as nibbles of two words, each entry
// plus 4: software rasterisers index a constant array lane by lane. channel_5bit turns 5-bit
// channels into colour, k / 31 or, with accurate blending, k * 8 / 255: that is k / 31.875
// (255 / 8, exact in binary), the same real quotient and so the same rounded float, in one
// division where choosing between two results would cost both.
#define QM_GLSL_DITHER                                                                \
    "uniform int u_dither;\n"                                                         \
    "uniform int u_accurate;\n"                                                       \
    "vec3 channel_5bit(vec3 k) { return k / (u_accurate != 0 ? 31.875 : 31.0); }\n" \
    "int dither_offset(ivec2 p) {\n"                                                  \
    "    int i = p.y * 4 + p.x;\n"                                                    \
    "    uint rows = i < 8 ? 0x37265140u : 0x26374051u;\n"                            \
    "    return int((rows >> uint((i & 7) * 4)) & 15u) - 4;\n"                        \
    "}\n"                                                                             \
    "vec3 psx_dither(vec3 c, int eligible, vec2 native) {\n"                          \
    "    if (u_dither == 0 || eligible == 0) return c;\n"                             \
    "    ivec2 p = (u_dither == 2 ? ivec2(gl_FragCoord.xy) : ivec2(floor(native))) & 3;\n" \
    "    vec3 k = clamp(floor((c * 255.0 + float(dither_offset(p))) / 8.0), 0.0, 31.0);\n" \
    "    return channel_5bit(k);\n"                                                   \
    "}\n"

// Depth of a PGXP vertex (sz > 0.5): the near-biased reciprocal the geometry and textured
// programs share.
#define QM_GLSL_PGXP_DEPTH                                                            \
    "uniform float u_zbias;\n"                                                        \
    "float pgxp_depth(float sz) {\n"                                                  \
    "    return 1.0 - 512.0 / (max(sz * (1.0 - u_zbias) - (u_zbias > 0.0 ? 48.0 : 0.0), 1.0) + 256.0);\n" \
    "}\n"

// Native x stretch (negative u_xscale: edges only) and placement of a native position. The
// sample point of a pixel lands 1/64 native pixel right of its integer position but only
// 1/4096 below it, so that a point on an edge falls inside exactly under the PS1's top-left
// rule (left and top edges drawn, right and bottom not) for edges up to 64 pixels wide a row.
#define QM_GLSL_PLACE                                                                 \
    "uniform float u_shift;\n"                                                        \
    "uniform float u_xoff;\n"                                                         \
    "uniform float u_xhalf;\n"                                                        \
    "uniform float u_xscale;\n"                                                       \
    "uniform float u_xcenter;\n"                                                      \
    "float stretch_x(float x) {\n"                                                    \
    "    if (u_xscale < 0.0) {\n"                                                     \
    "        float s = -u_xscale;\n"                                                  \
    "        float h = u_xhalf / s;\n"                                                \
    "        float l = u_xcenter - h;\n"                                              \
    "        float r = u_xcenter + h;\n"                                              \
    "        if (x < l) return l + (x - l) * s;\n"                                    \
    "        if (x > r) return r + (x - r) * s;\n"                                    \
    "        return x;\n"                                                             \
    "    }\n"                                                                         \
    "    return (x - u_xcenter) * u_xscale + u_xcenter;\n"                            \
    "}\n"                                                                             \
    "vec2 place(vec2 pos) {\n"                                                        \
    "    return vec2((stretch_x(pos.x) + u_shift + u_xoff) / u_xhalf - 1.0, (pos.y + u_shift + 0.0153808594) / 256.0 - 1.0);\n" \
    "}\n"
