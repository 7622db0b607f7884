// Programs that move VRAM between surfaces: blits (uploads, copies), the pack into raw
// 15-bit words and the mask-bit stencil copy.
#include "gl/programs/gl_shaders.h"

extern "C" {

const char *const k_glsl_blit_vs = "#version 330\n" R"(
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() {
    gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

const char *const k_glsl_blit_hi_vs = "#version 330\n" R"(
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
void main() {
    gl_Position = vec4((a_pos.x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
)";

// u_src_div is the target's scale for a 1x source and 1 for a source at the target's scale;
// u_stp_pass 1 keeps texels whose mask bit is clear, 2 those whose mask bit is set. With
// BLIT_RAW the source holds raw VRAM words, whose 5-bit channels k become the 8-bit k * 8.
const char *const k_glsl_blit_fs = "#version 330\n" R"(
#ifdef BLIT_RAW
uniform usampler2D u_src;
#else
uniform sampler2D u_src;
#endif
uniform int u_stp_pass;
uniform int u_maskset;
uniform int u_src_div;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 at = ivec2(gl_FragCoord.xy) / u_src_div + u_src_off;
#ifdef BLIT_RAW
    uint p = texelFetch(u_src, at, 0).r;
    vec4 c = vec4(vec3(uvec3(p, p >> 5u, p >> 10u) & 31u) * 8.0 / 255.0, (p & 0x8000u) != 0u ? 1.0 : 0.0);
#else
    vec4 c = texelFetch(u_src, at, 0);
#endif
    bool stp = c.a >= 0.5;
    if (u_stp_pass == 1 && stp) discard;
    if (u_stp_pass == 2 && !stp) discard;
    frag = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);
}
)";

// Each 1x pixel takes the top-left texel of its block, not an average, so that packing is
// exact for pixels drawn at 1x.
const char *const k_glsl_pack_fs = "#version 330\n" R"(
uniform sampler2D u_hr;
uniform int u_scale;
out uint frag;
void main() {
    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);
    uvec3 k = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
    frag = k.r | (k.g << 5u) | (k.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);
}
)";

const char *const k_glsl_stencil_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform ivec2 u_off;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy) - u_off, 0).a < 0.5) discard;
    frag = vec4(0.0);
}
)";

const char *const k_glsl_dyn_snapshot_fs = "#version 330\n" R"(
uniform sampler2D u_hr;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";

const char *const k_glsl_dyn_seed_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform int u_s;
out vec4 frag;
void main() { frag = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";

const char *const k_glsl_dyn_rescale_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 frag;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    frag = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";
}
