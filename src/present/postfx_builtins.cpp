// The built-in post-effect shaders and presets. A shader body sees v_uv (0..1 over its
// output, origin bottom left), u_rcp (1 / output size), u_size (output size), u_org (the
// window offset of a last pass's output), its samplers and uniforms, and writes o.
#include <cstring>

#include "present/postfx_preset.h"

namespace {

// Holds GLSL bodies and "pfx 1" preset texts as string constants, with two lookups that find them
// by name. A preset names a shader as builtin:<name>; the loader in postfx_preset.cpp strips that
// prefix and asks the shader lookup for the rest, so renaming a shader means changing the presets
// too. Sampler and uniform names in the presets have to match those in the bodies, because the
// parser does not compare the two.
const char *const k_fxaa = R"(uniform float u_quality;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float lum_at(vec2 uv) { return luma(texture(u_tex, uv).rgb); }
void main() {
    vec2 r = u_rcp;
    vec3 cm = texture(u_tex, v_uv).rgb;
    float m = luma(cm);
    float n = lum_at(v_uv + vec2(0.0, r.y));
    float s = lum_at(v_uv - vec2(0.0, r.y));
    float e = lum_at(v_uv + vec2(r.x, 0.0));
    float w = lum_at(v_uv - vec2(r.x, 0.0));
    float hi = max(m, max(max(n, s), max(e, w)));
    float lo = min(m, min(min(n, s), min(e, w)));
    float range = hi - lo;
    float threshold = u_quality > 0.5 ? 0.0417 : 0.0625;
    if (range < max(threshold, 0.125 * hi)) { o = vec4(cm, 1.0); return; }
    float nw = lum_at(v_uv + vec2(-r.x, r.y));
    float ne = lum_at(v_uv + vec2(r.x, r.y));
    float sw = lum_at(v_uv + vec2(-r.x, -r.y));
    float se = lum_at(v_uv + vec2(r.x, -r.y));
    float eh = abs(nw + ne - 2.0 * n) + 2.0 * abs(w + e - 2.0 * m) + abs(sw + se - 2.0 * s);
    float ev = abs(nw + sw - 2.0 * w) + 2.0 * abs(n + s - 2.0 * m) + abs(ne + se - 2.0 * e);
    bool horz = eh >= ev;
    float l1 = horz ? s : w;
    float l2 = horz ? n : e;
    float g1 = l1 - m, g2 = l2 - m;
    bool first = abs(g1) >= abs(g2);
    float step_len = horz ? r.y : r.x;
    float grad = 0.25 * max(abs(g1), abs(g2));
    float local_luma;
    if (first) { step_len = -step_len; local_luma = 0.5 * (l1 + m); } else { local_luma = 0.5 * (l2 + m); }
    vec2 start = v_uv;
    if (horz) start.y += 0.5 * step_len; else start.x += 0.5 * step_len;
    vec2 along = horz ? vec2(r.x, 0.0) : vec2(0.0, r.y);
    vec2 uv1 = start - along, uv2 = start + along;
    float e1 = lum_at(uv1) - local_luma, e2 = lum_at(uv2) - local_luma;
    bool d1 = abs(e1) >= grad, d2 = abs(e2) >= grad;
    int probes = u_quality > 0.5 ? 11 : 7;
    for (int k = 1; k <= 11; ++k) {
        if (k > probes || (d1 && d2)) break;
        float q = k == 1 ? 1.0 : (k <= 4 ? 1.5 : (k <= 7 ? 2.0 : 4.0));
        if (!d1) { uv1 -= along * q; e1 = lum_at(uv1) - local_luma; d1 = abs(e1) >= grad; }
        if (!d2) { uv2 += along * q; e2 = lum_at(uv2) - local_luma; d2 = abs(e2) >= grad; }
    }
    float dist1 = horz ? v_uv.x - uv1.x : v_uv.y - uv1.y;
    float dist2 = horz ? uv2.x - v_uv.x : uv2.y - v_uv.y;
    bool near1 = dist1 < dist2;
    float near_e = near1 ? e1 : e2;
    float edge_off = ((near_e < 0.0) == (m - local_luma >= 0.0)) ? 0.5 - min(dist1, dist2) / (dist1 + dist2) : 0.0;
    float avg = (2.0 * (n + s + e + w) + ne + nw + se + sw) / 12.0;
    float sub = clamp(abs(avg - m) / range, 0.0, 1.0);
    sub = (3.0 - 2.0 * sub) * sub * sub;
    sub = 0.75 * sub * sub;
    float f = max(edge_off, sub);
    vec2 uv = v_uv;
    if (horz) uv.y += f * step_len; else uv.x += f * step_len;
    o = vec4(texture(u_tex, uv).rgb, 1.0);
}
)";

// The mask scales the colour before the brightness test, so a partly covered pixel must be
// brighter to glow. The threshold has a soft knee 0.15 wide on both sides: with u_thr 0.55 the
// weight is 0 up to l = 0.40, about 0.07 at 0.55 (0.0375 / 0.55), and from 0.70 on it follows l -
// u_thr. The floor of 0.0001 keeps black from dividing by zero.
const char *const k_bloom_bright = R"(uniform float u_thr;
void main() {
    vec2 d = 0.25 / u_size;
    float m = 0.25 * (texture(u_mask, v_uv + vec2(d.x, d.y)).r + texture(u_mask, v_uv + vec2(-d.x, d.y)).r +
                      texture(u_mask, v_uv + vec2(d.x, -d.y)).r + texture(u_mask, v_uv + vec2(-d.x, -d.y)).r);
    vec3 c = texture(u_tex, v_uv).rgb * m;
    float l = max(c.r, max(c.g, c.b));
    const float k = 0.15;
    float s = clamp(l - u_thr + k, 0.0, 2.0 * k);
    s = s * s / (4.0 * k + 0.00001);
    float weight = max(s, l - u_thr) / max(l, 0.0001);
    o = vec4(c * weight, 1.0);
}
)";

// One direction of a separable blur in five reads. The weights add up to 1 (0.227 + 2 * 0.316 + 2
// * 0.070), so brightness is kept; change one and the others must follow. The offsets fall between
// texels so that linear filtering blends two texels per read, which needs the pass's default
// linear filter.
const char *const k_blur = R"(uniform vec2 u_dir;
void main() {
    vec2 d = u_dir * u_rcp;
    vec3 s = texture(u_tex, v_uv).rgb * 0.2270270;
    s += (texture(u_tex, v_uv + 1.3846154 * d).rgb + texture(u_tex, v_uv - 1.3846154 * d).rgb) * 0.3162162;
    s += (texture(u_tex, v_uv + 3.2307692 * d).rgb + texture(u_tex, v_uv - 3.2307692 * d).rgb) * 0.0702703;
    o = vec4(s, 1.0);
}
)";

// Subtracting u_org turns window pixels into mask pixels, so the exact mask texel is read without
// filtering. Pixels below 0.5 are discarded, which stops the blurred glow from spilling past the
// marked primitives.
const char *const k_bloom_composite = R"(uniform float u_strength;
void main() {
    if (texelFetch(u_mask, ivec2(gl_FragCoord.xy) - u_org, 0).r < 0.5) discard;
    o = vec4(clamp(texture(u_bloom, v_uv).rgb * u_strength, 0.0, 1.0), 0.0);
}
)";

// Quality 0 skips pixels whose contrast is below 0.0625 and makes up to 7 probes along the edge,
// reaching 12.5 pixels each way (1 + 1 + 3 * 1.5 + 3 * 2).
const char *const k_preset_fxaa = "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 0\n";
// Quality 1 lowers the contrast floor to 0.0417 and allows 11 probes, four more of 4 pixels,
// reaching 28.5. Where the brightest neighbour is 0.5 or more, the relative limit of 0.125 * hi
// decides in both modes.
const char *const k_preset_fxaa_hq =
    "pfx 1\npass fxaa\n  shader builtin:fxaa\n  input u_tex source\n  uniform u_quality 1\n";

// Scale and format are repeated in each blur because a new pass starts at scale 1 and rgba8. A dir
// of "3 0" moves the reads to about 4.2 and 9.7 texels, widening the blur without extra reads.
#define QM_PFX_BLUR(name, dir)                                                                                  \
    "pass " name "\n  shader builtin:blur\n  input u_tex previous\n  scale 0.25\n  format rgba16f\n  generated " \
    "reuse\n  uniform u_dir " dir "\n"

// Order matters: "previous" links each blur to the pass above it and the composite to v3. The
// composite has to stay last, as the parser refuses screen blending elsewhere.
const char *const k_preset_bloom =
    "pfx 1\n"
    "# [video] bloom: glow from 3D and additive primitives only (the mask).\n"
    "# Smooth motion's generated frames reuse the real frame's glow (bright and\n"
    "# blur) and run only the masked composite over their own picture. Nothing\n"
    "# copies the full-size image: the bright pass reads it already scaled\n"
    "# down and the composite blends onto the window.\n"
    "pass bright\n  shader builtin:bloom_bright\n  input u_tex source_down\n  input u_mask mask\n  scale 0.25\n"
    "  format rgba16f\n  uniform u_thr 0.55\n  generated reuse\n" QM_PFX_BLUR("h1", "1 0") QM_PFX_BLUR("v1", "0 1")
        QM_PFX_BLUR("h2", "2 0") QM_PFX_BLUR("v2", "0 2") QM_PFX_BLUR("h3", "3 0") QM_PFX_BLUR("v3", "0 3")
    "pass composite\n  shader builtin:bloom_composite\n  input u_bloom previous\n  input u_mask mask\n"
    "  blend screen\n  uniform u_strength 1.0\n";

#undef QM_PFX_BLUR

}  // namespace

// Takes the name without "builtin:" and matches it exactly, case included. The result is a
// constant string the caller must not free, or null for a null or unknown name.
const char *pfx_builtin_shader(const char *name) {
    if (!name) return nullptr;
    if (!std::strcmp(name, "fxaa")) return k_fxaa;
    if (!std::strcmp(name, "bloom_bright")) return k_bloom_bright;
    if (!std::strcmp(name, "blur")) return k_blur;
    if (!std::strcmp(name, "bloom_composite")) return k_bloom_composite;
    return nullptr;
}

const char *pfx_builtin_preset(const char *name) {
    if (!name) return nullptr;
    if (!std::strcmp(name, "bloom")) return k_preset_bloom;
    if (!std::strcmp(name, "fxaa")) return k_preset_fxaa;
    if (!std::strcmp(name, "fxaa_hq")) return k_preset_fxaa_hq;
    return nullptr;
}
