// Untextured primitives. The vertex colour's alpha carries a packed code:
// a = mask + 2 * (sz + 65536 * cp) (+ 2 * 131072 when dither-eligible), with sz the PGXP depth
// and cp perspective-correct colour; a negative a marks a depth-clear vertex.
#include "gl/programs/gl_shaders.h"

#include "gl/programs/glsl_common.h"

extern "C" {

// Draws untextured primitives, with one packed alpha carrying the mask bit, depth, colour mode and
// dither flag from the vertex to both stages. The vertex stage unpacks it, and the fragment stage
// either picks the flat or perspective colour and dithers it, or runs a bloom-class pass that
// writes zeros.
const char *const k_glsl_geometry_vs = "#version 330\n" QM_GLSL_PGXP_DEPTH QM_GLSL_PLACE R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
noperspective out vec4 v_col;
smooth out vec3 v_col_p;
flat out int v_cp;
noperspective out float v_bsrc;
noperspective out vec2 v_native;
flat out int v_dither;
void main() {
    float a = a_col.a;
    float code = floor(a / 2.0);
    float mask = a - 2.0 * code;
    int dither = 0;
    if (a >= 0.0 && code >= 131072.0) {
        dither = 1;
        code -= 131072.0;
    }
    float cp = code >= 65536.0 ? 1.0 : 0.0;
    float sz = code - 65536.0 * cp;
    float zn = 0.0;
    float w = 1.0;
    if (a < 0.0) {
        // Depth clear: just inside the far plane, never clipped.
        mask = 0.0;
        zn = 0.9999;
        sz = 0.0;
        cp = 0.0;
    } else if (sz > 0.5) {
        zn = pgxp_depth(sz);
        if (cp > 0.5) w = sz / 1024.0;
    }
    v_col = vec4(a_col.rgb, mask);
    v_col_p = a_col.rgb;
    v_cp = cp > 0.5 ? 1 : 0;
    v_bsrc = (a >= 0.0 && sz > 0.5) ? 1.0 : 0.0;
    v_native = a_pos;
    v_dither = dither;
    gl_Position = vec4(place(a_pos) * w, zn * w, w);
}
)";

// v_bsrc is interpolated, so the 0.999 test passes across a primitive only when its vertices are
// all 3D. A u_bcls other than 0 or 1 discards nothing.
const char *const k_glsl_geometry_fs = "#version 330\n" QM_GLSL_DITHER R"(
uniform int u_bcls;
uniform int u_badd;
noperspective in vec4 v_col;
smooth in vec3 v_col_p;
flat in int v_cp;
noperspective in float v_bsrc;
noperspective in vec2 v_native;
flat in int v_dither;
out vec4 frag;
void main() {
    if (u_bcls != 0) {
        // Bloom-class pass: mark 3D sources (or all of an additive batch), or clear.
        if (u_bcls == 1 && !(v_bsrc > 0.999 || u_badd != 0)) discard;
        frag = vec4(0.0);
        return;
    }
    vec4 c = v_cp != 0 ? vec4(v_col_p, v_col.a) : v_col;
    frag = vec4(psx_dither(c.rgb, v_dither, v_native), c.a);
}
)";
}
