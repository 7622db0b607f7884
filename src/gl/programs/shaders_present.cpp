// Present, temporal blend and the full-viewport triangle.
#include "gl/programs/gl_shaders.h"

#include "gl/programs/glsl_common.h"

extern "C" {

// Draws whole-viewport passes: the present vertex stage supplies texture coordinates, and the
// fragment stages sample one frame or mix two, then apply scanlines and gamma in that order. Both
// vertex stages work from gl_VertexID alone, so a draw needs three vertices and no attributes. The
// present fragment stage resolves its sampling mode first and smooths chroma before the scanlines
// darken the result.
const char *const k_glsl_full_viewport_vs = "#version 330\n" R"(
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Inside the viewport p runs from 0 to 1, so v_uv spans exactly u_uv_rect; the corners beyond it
// extrapolate. The 1.0 - p.y puts the rectangle's y at the top of the viewport and its w at the
// bottom: for (0,0,1,1) the three vertices get (0,1), (2,1) and (0,-1). Swapping two ends of the
// rectangle mirrors the picture, which is why the fragment stage takes the min and max before
// clamping.
const char *const k_glsl_present_vs = "#version 330\n" R"(
uniform vec4 u_uv_rect;
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));
    gl_Position = vec4(2.0 * p - 1.0, 0.0, 1.0);
}
)";

// Built as it stands it takes every choice from its uniforms. Software rasterisers such as
// llvmpipe run every branch of a fragment program, whichever way the uniforms point, so lean
// variants are also built: PRESENT_SHARP fixes the sampling (0 plain, 1 sharp bilinear, 2
// bicubic, 3 area) and PRESENT_EXTRAS 0 leaves out chroma smoothing, scanlines and gamma;
// each gives the pixels the full program gives for those uniform values.
const char *const k_glsl_present_fs = "#version 330\n" QM_GLSL_SCANLINE_GAMMA R"(
#ifndef PRESENT_SHARP
#define PRESENT_SHARP -1
#endif
#ifndef PRESENT_EXTRAS
#define PRESENT_EXTRAS 1
#endif
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
uniform int u_sharp;
uniform int u_chroma;
in vec2 v_uv;
out vec4 frag;

vec4 bicubic(vec2 uv, vec2 size) {
    vec2 sp = uv * size;
    vec2 t1 = floor(sp - 0.5) + 0.5;
    vec2 f = sp - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 p[3] = vec2[3]((t1 - 1.0) / size, (t1 + w2 / w12) / size, (t1 + 2.0) / size);
    vec2 w[3] = vec2[3](w0, w12, w3);
    vec4 c = vec4(0.0);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) c += texture(u_tex, vec2(p[i].x, p[j].y)) * (w[i].x * w[j].y);
    return c;
}

vec4 area_resolve(vec2 uv, vec2 size, vec2 lo, vec2 hi) {
    vec2 fp = 1.0 / max(u_sharp_scale, vec2(1e-6));
    ivec2 nf = ivec2(clamp(ceil(fp * 0.5), 1.0, 8.0));
    vec2 st = fp / vec2(nf);
    vec2 base = uv * size - 0.5 * fp + 0.5 * st;
    vec4 c = vec4(0.0);
    for (int j = 0; j < 8; ++j) {
        if (j >= nf.y) break;
        for (int i = 0; i < 8; ++i) {
            if (i >= nf.x) break;
            c += texture(u_tex, clamp((base + vec2(i, j) * st) / size, lo, hi));
        }
    }
    return c / float(nf.x * nf.y);
}

vec4 sharp_bilinear(vec2 uv, vec2 size, vec2 lo, vec2 hi) {
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 texel = uv * size;
    vec2 tf = floor(texel);
    vec2 cd = texel - tf - 0.5;
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    return texture(u_tex, clamp((tf + f) / size, lo, hi));
}

void main() {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw);
    vec2 hi = max(u_uv_rect.xy, u_uv_rect.zw);
    vec2 size = u_tex_size;
    vec4 c;
#if PRESENT_SHARP < 0
    if (u_sharp == 2) c = bicubic(v_uv, size);
    else if (u_sharp == 3) c = area_resolve(v_uv, size, lo, hi);
    else if (u_sharp == 1) c = sharp_bilinear(v_uv, size, lo, hi);
    else c = texture(u_tex, v_uv);
#elif PRESENT_SHARP == 2
    c = bicubic(v_uv, size);
#elif PRESENT_SHARP == 3
    c = area_resolve(v_uv, size, lo, hi);
#elif PRESENT_SHARP == 1
    c = sharp_bilinear(v_uv, size, lo, hi);
#else
    c = texture(u_tex, v_uv);
#endif
#if PRESENT_EXTRAS
    if (u_chroma != 0) {
        // Smooth the chroma of a movie frame over the 3 x 3 texels around this one.
        vec2 centre = floor(v_uv * size) + 0.5;
        float cb = 0.0, cr = 0.0;
        for (int j = -1; j <= 1; ++j)
            for (int i = -1; i <= 1; ++i) {
                vec3 s = texture(u_tex, clamp((centre + vec2(i, j)) / size, lo, hi)).rgb;
                float w = float((2 - abs(i)) * (2 - abs(j)));
                cb += w * dot(s, vec3(-0.168736, -0.331264, 0.5));
                cr += w * dot(s, vec3(0.5, -0.418688, -0.081312));
            }
        cb /= 16.0;
        cr /= 16.0;
        float y = dot(c.rgb, vec3(0.299, 0.587, 0.114));
        c.rgb = clamp(vec3(y + 1.402 * cr, y - 0.344136 * cb - 0.714136 * cr, y + 1.772 * cb), 0.0, 1.0);
    }
    frag = vec4(apply_gamma(apply_scanlines(c.rgb, v_uv.y)), c.a);
#else
    frag = c;
#endif
}
)";

// Needs a vertex stage that writes v_uv, as k_glsl_present_vs does. In mode 1 the largest channel
// difference decides: up to 0.08 the plain mix stays, from 0.20 on alpha becomes 0 or 1, and
// between them it slides. With u_alpha 0.3 and a difference of 0.14, safe is 0.5 and alpha 0.15. A
// u_alpha of exactly 0.5 snaps to the current frame. Other modes mix evenly across the picture.
const char *const k_glsl_blend_fs = "#version 330\n" QM_GLSL_SCANLINE_GAMMA R"(
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform float u_alpha;
uniform int u_blend_mode;
uniform vec4 u_uv_rect;
in vec2 v_uv;
out vec4 frag;
void main() {
    vec4 prev = texture(u_prev, v_uv);
    vec4 curr = texture(u_curr, v_uv);
    float alpha = u_alpha;
    if (u_blend_mode == 1) {
        // Strongly changed pixels snap to the nearer frame instead of ghosting.
        vec3 d = abs(prev.rgb - curr.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        alpha = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec4 c = mix(prev, curr, alpha);
    frag = vec4(apply_gamma(apply_scanlines(c.rgb, v_uv.y)), c.a);
}
)";
}
