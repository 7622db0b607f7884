// The reprojection programs' sources: classification, warp mesh and resolve.
#include "framegen/rp_passes.h"

extern "C" {

// Classification triangles: positions in texels of the classification image.
const char *rp_glsl_depth_vs = "#version 330\n" R"(
layout(location = 0) in vec4 a_pos;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_class;
flat out float v_view;
void main() {
    v_iz = a_pos.z;
    v_class = a_pos.w;
    v_view = a_view;
    gl_Position = vec4(a_pos.xy / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char *rp_glsl_depth_fs = "#version 330\n" R"(
in float v_iz;
flat in float v_class;
flat in float v_view;
out vec4 frag;
void main() { frag = vec4(v_iz, v_class, v_view, 1.0); }
)";

// One quad per display pixel, from the vertex index alone. A cell whose corners are not all
// world surface of one view at similar depths collapses to nothing; the others move their
// corners through the view's camera motion and carry their source pixels along.
const char *rp_glsl_warp_vs = "#version 330\n" R"(
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
out vec2 v_g;

vec4 corner_texel(ivec2 g) {
    ivec2 t = clamp(ivec2(vec2(g) * u_zs), ivec2(0), ivec2(u_zsize) - 1);
    return texelFetch(u_z, t, 0);
}

void main() {
    int cols = int(u_grid.x) - 1;
    int cell = gl_VertexID / 6;
    int corner = gl_VertexID - cell * 6;
    ivec2 c = ivec2(cell % cols, cell / cols);
    ivec2 k = ivec2((corner == 1 || corner == 3 || corner == 4) ? 1 : 0,
                    (corner == 2 || corner == 4 || corner == 5) ? 1 : 0);
    ivec2 g = c + k;
    v_g = vec2(g);

    vec4 t0 = corner_texel(c);
    vec4 t1 = corner_texel(c + ivec2(1, 0));
    vec4 t2 = corner_texel(c + ivec2(0, 1));
    vec4 t3 = corner_texel(c + ivec2(1, 1));
    vec4 cls = vec4(t0.y, t1.y, t2.y, t3.y);
    vec4 iz = vec4(t0.x, t1.x, t2.x, t3.x);
    vec4 vw = vec4(t0.z, t1.z, t2.z, t3.z);
    bool bad = any(greaterThan(abs(cls - 1.0), vec4(0.5))) || any(lessThanEqual(iz, vec4(0.0))) ||
               any(greaterThan(abs(vw - t0.z), vec4(0.5)));
    int v = clamp(int(t0.z + 0.5), 0, 3);
    vec4 V = u_view[v];
    if (!bad) {
        vec4 z = 1.0 / iz;
        float zmin = min(min(z.x, z.y), min(z.z, z.w));
        float zmax = max(max(z.x, z.y), max(z.z, z.w));
        bad = zmax > zmin * 1.06 + 4.0 || V.w == 0.0;
    }
    if (bad) {
        gl_Position = vec4(-2.0, -2.0, -2.0, 1.0);
        return;
    }
    float Z = 1.0 / (k.y == 0 ? (k.x == 0 ? iz.x : iz.y) : (k.x == 0 ? iz.z : iz.w));
    vec2 p = vec2(g) - u_ox;
    vec3 P = vec3((p - V.xy) * Z / V.z, Z);
    vec3 Q = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w,
                  dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                  dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
    Q.z = max(Q.z, max(16.0, 0.25 * Z));
    vec2 q = V.xy + V.z * Q.xy / Q.z + u_ox;
    float depth = clamp(Q.z / 262144.0, 0.0, 1.0);
    gl_Position = vec4(q / u_size * 2.0 - 1.0, depth * 2.0 - 1.0, 1.0);
}
)";

const char *rp_glsl_warp_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_dbg;
in vec2 v_g;
out vec4 frag;
void main() {
    if (u_dbg == 1) {
        vec2 f = fract(v_g);
        frag = vec4(f.x, f.y, 1.0, 1.0);
        return;
    }
    ivec2 t = clamp(ivec2(floor((u_srcorg + v_g) * u_S)), ivec2(0), textureSize(u_src, 0) - 1);
    frag = texelFetch(u_src, t, 0);
}
)";

// Puts the unmoved image back where the classification keeps it: 2-D elements from the
// source, HUD elements from the previous image when there is one; warped pixels stay.
const char *rp_glsl_resolve_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 frag;
void main() {
    vec2 p = (gl_FragCoord.xy - u_org) / u_S;
    ivec2 zt = clamp(ivec2(floor(p * 2.0)), ivec2(0), ivec2(u_zsize) - 1);
    float cls = texelFetch(u_z, zt, 0).y;
    if (u_dbg == 2) {
        frag = vec4(cls == 0.0 ? 1.0 : 0.0, abs(cls - 1.0) < 0.5 ? 1.0 : 0.0,
                    abs(cls - 2.0) < 0.5 ? 1.0 : 0.0, 1.0);
        if (cls > 2.5) frag = vec4(1.0, 1.0, 0.0, 1.0);
        return;
    }
    if (cls > 0.5 && cls <= 2.5) discard;
    ivec2 t = ivec2(floor((u_srcorg + p) * u_S));
    if (cls > 2.5 && u_has_prev == 1)
        frag = texelFetch(u_prev, clamp(t, ivec2(0), textureSize(u_prev, 0) - 1), 0);
    else
        frag = texelFetch(u_src, clamp(t, ivec2(0), textureSize(u_src, 0) - 1), 0);
}
)";

}  // extern "C"
