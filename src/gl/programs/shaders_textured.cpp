// Textured primitives: texels read from raw 16-bit VRAM words (4-bit and 8-bit through a
// palette), texture windows, filtering, HD replacement, PS1 semi-transparency classes and
// the mask bit, with a dual-source output whose second colour is the destination factor.
#include "gl/programs/gl_shaders.h"

#include "gl/programs/glsl_common.h"

extern "C" {

// Draws textured primitives by decoding VRAM words in the shader. The vertex stage unpacks
// per-primitive state; the fragment stage wraps the coordinates, reads a word and, for paletted
// pages, a palette entry: at 4 bits, u = 37 reads the word 9 to the right of the page and its
// second nibble. Outside HD replacement a zero word is discarded, and bit 15 sorts texels between
// the semi-transparency passes. Colour is then modulated, dithered and only afterwards scaled for
// dual-source blending, so that dithering sees the unscaled colour. Bloom-class passes return
// before any of this colour work.
const char *const k_glsl_textured_vs = "#version 330\n" QM_GLSL_PGXP_DEPTH QM_GLSL_PLACE R"(
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
layout(location = 10) in float a_twin;
layout(location = 11) in vec4 a_hd_source;
layout(location = 12) in float a_hd_mode;
layout(location = 13) in float a_filter;
uniform int u_maskset;
noperspective out vec2 v_uv_a;
smooth out vec2 v_uv_p;
flat out int v_persp;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out int v_semi;
flat out int v_dither;
flat out int v_twin;
flat out int v_filter;
flat out int v_hd_mode;
flat out ivec4 v_limits;
flat out vec4 v_hd_source;
noperspective out vec3 v_col;
smooth out vec3 v_col_p;
flat out int v_cp;
noperspective out float v_bsrc;
noperspective out vec2 v_native;
flat out float v_mask_alpha;
int rounded(float x) { return int(x + 0.5); }
void main() {
    v_uv_a = a_uv;
    v_uv_p = a_uv;
    v_persp = a_q > 0.0 ? 1 : 0;
    v_tpage = ivec2(rounded(a_tpage.x), rounded(a_tpage.y));
    v_clut = ivec2(rounded(a_clut.x), rounded(a_clut.y));
    v_depth = rounded(a_depth);
    v_raw = rounded(a_raw);
    int semi = rounded(a_semi);
    v_dither = semi >> 3;
    v_semi = semi & 7;
    v_twin = rounded(a_twin);
    v_filter = rounded(a_filter);
    v_hd_mode = rounded(a_hd_mode);
    v_limits = ivec4(floor(a_limits + 0.5));
    v_hd_source = a_hd_source;
    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;
    // A PGXP 3D vertex stores -(sz + 65536 * cp) in the colour's alpha.
    float pz = a_col.a < 0.0 ? -a_col.a : 0.0;
    float cp = pz >= 65536.0 ? 1.0 : 0.0;
    float sz = pz - 65536.0 * cp;
    float zn = 0.0;
    if (sz > 0.5) {
        zn = pgxp_depth(sz);
        if (a_q <= 0.0 && cp > 0.5) w = sz / 1024.0;
    }
    v_col = a_col.rgb;
    v_col_p = a_col.rgb;
    v_cp = cp > 0.5 ? 1 : 0;
    v_bsrc = sz > 0.5 ? 1.0 : 0.0;
    v_native = a_pos;
    v_mask_alpha = u_maskset == 1 ? 1.0 : 0.0;
    gl_Position = vec4(place(a_pos) * w, zn * w, w);
}
)";

// Software rasterisers such as llvmpipe run every branch of a fragment program, so batches
// that need less draw with lighter variants built from this source: TEX_PLAIN leaves out the
// stable, edge-directed, level-of-detail and HD paths; TEX_NEAREST also the bilinear and
// perspective paths; TEX_SIMPLE also dithering, texture windows, the bounds test of smaller
// (bank) textures and every pass but the one opaque pass (semi-transparency passes, bloom
// classes). Each draws the full program's pixels for the batches it is used for.
const char *const k_glsl_textured_fs = "#version 330\n" QM_GLSL_DITHER R"(
uniform usampler2D u_vram;
uniform usampler2D u_palette;
uniform sampler2D u_hd_texture;
uniform int u_aniso;
uniform float u_shift;
uniform int u_semipass;
uniform int u_semimode;
uniform int u_bcls;
noperspective in vec2 v_uv_a;
smooth in vec2 v_uv_p;
flat in int v_persp;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in int v_semi;
flat in int v_dither;
flat in int v_twin;
flat in int v_filter;
flat in int v_hd_mode;
flat in ivec4 v_limits;
flat in vec4 v_hd_source;
noperspective in vec3 v_col;
smooth in vec3 v_col_p;
flat in int v_cp;
noperspective in float v_bsrc;
noperspective in vec2 v_native;
flat in float v_mask_alpha;
out vec4 frag;
out vec4 blend_factor;

// A texel's word, sampled at its centre: the textures have one level and nearest filters, so
// this reads the word texelFetch reads, but a software rasteriser (llvmpipe) fetches it without
// choosing a mipmap level lane by lane (its texelFetch takes a level for every pixel).
uint word_at(usampler2D s, int x, int y) {
    ivec2 p = ivec2(x & 1023, y & 511);
#ifdef TEX_SIMPLE
    // VRAM itself, 1024 x 512 words.
    return texture(s, (vec2(p) + 0.5) * vec2(1.0 / 1024.0, 1.0 / 512.0)).r;
#else
    ivec2 size = textureSize(s, 0);
    if (p.x >= size.x || p.y >= size.y) return 0u;
    return texture(s, (vec2(p) + 0.5) / vec2(size)).r;
#endif
}

bool window_on() { return (v_twin & 1023) != 0; }

// Texel coordinates after the texture window, or clamped into the primitive's bounds.
ivec2 wrap_uv(ivec2 uv) {
    uv &= 255;
#ifdef TEX_SIMPLE
    return clamp(uv, v_limits.xy, v_limits.zw);
#endif
    int mx = v_twin & 31;
    int my = (v_twin >> 5) & 31;
    if (mx != 0 || my != 0) {
        int ox = (v_twin >> 10) & 31;
        int oy = (v_twin >> 15) & 31;
        uv.x = (uv.x & ~(mx * 8)) | ((ox & mx) * 8);
        uv.y = (uv.y & ~(my * 8)) | ((oy & my) * 8);
        return uv;
    }
    return clamp(uv, v_limits.xy, v_limits.zw);
}

// One word read and, for 4- and 8-bit pages, one palette read: the depths share the reads (a
// software rasteriser runs every branch, so a branch a depth would cost every depth's reads).
// The wrapped coordinates are never negative, so shifts divide as the divisions did.
uint texel_at(ivec2 uv) {
    uv = wrap_uv(uv);
    int shift = v_depth == 0 ? 2 : v_depth == 1 ? 1 : 0;
    uint w = word_at(u_vram, v_tpage.x + (uv.x >> shift), v_tpage.y + uv.y);
    if (shift == 0) return w;
    int bits = 16 >> shift;
    int index = int((w >> uint((uv.x & ((1 << shift) - 1)) * bits)) & ((1u << uint(bits)) - 1u));
    return word_at(u_palette, v_clut.x + index, v_clut.y);
}

// Without a window the position is clamped before the wrap, so a footprint left of u = 0
// cannot wrap round to 255.
uint stable_texel(ivec2 p) {
    if (!window_on()) p = clamp(p, v_limits.xy, v_limits.zw);
    return texel_at(p);
}

vec3 texel_rgb(uint t) {
    vec3 k = vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u));
    return channel_5bit(k);
}

int texel_stp(uint t) { return int((t >> 15) & 1u); }

// Bilinear over the four texels around uv, counting only opaque texels of the given class:
// (weighted colour sum, weight sum).
vec4 stable_bilinear(vec2 uv, int stp) {
    vec2 q = uv - 0.5;
    vec2 b = floor(q);
    vec2 f = q - b;
    vec4 acc = vec4(0.0);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) {
            uint t = stable_texel(ivec2(b) + ivec2(i, j));
            float w = (i == 0 ? 1.0 - f.x : f.x) * (j == 0 ? 1.0 - f.y : f.y);
            if (t != 0u && texel_stp(t) == stp) acc += vec4(texel_rgb(t) * w, w);
        }
    return acc;
}

vec4 hd_texel(vec2 uv) {
    vec2 ip = floor(uv);
    vec2 pos = vec2(wrap_uv(ivec2(ip))) + (uv - ip);
    vec2 t = (pos - v_hd_source.xy) / v_hd_source.zw;
    ivec2 size = textureSize(u_hd_texture, 0);
    ivec2 p = clamp(ivec2(floor(t * vec2(size))), ivec2(0), size - 1);
    return texelFetch(u_hd_texture, p, 0);
}

// Level-of-detail average over the footprint: up to u_aniso taps along the longer
// derivative, each a k x k box of stable texels of the same class.
vec3 lod_sample(vec2 uv, vec2 dx, vec2 dy, int stp, vec3 base) {
    float lx = length(dx);
    float ly = length(dy);
    vec2 axis = lx >= ly ? dx : dy;
    float major = max(lx, ly);
    float minor = max(min(lx, ly), 1.0);
    if (major <= 1.0) return base;
    int n = int(clamp(ceil(major / minor), 1.0, float(max(u_aniso, 1))));
    float box = max(minor, major / float(n));
    int k = int(clamp(ceil(box), 1.0, 8.0));
    while (k > 1 && n * k * k > 64) --k;
    vec2 bx = lx > 0.0 ? normalize(dx) * box : vec2(box, 0.0);
    vec2 by = ly > 0.0 ? normalize(dy) * box : vec2(0.0, box);
    vec4 acc = vec4(0.0);
    for (int t = 0; t < 16; ++t) {
        if (t >= n) break;
        vec2 c = uv + axis * ((float(t) + 0.5) / float(n) - 0.5);
        for (int j = 0; j < 8; ++j) {
            if (j >= k) break;
            for (int i = 0; i < 8; ++i) {
                if (i >= k) break;
                vec2 p = c + bx * ((float(i) + 0.5) / float(k) - 0.5) + by * ((float(j) + 0.5) / float(k) - 0.5);
                uint tx = stable_texel(ivec2(floor(p)));
                if (tx != 0u && texel_stp(tx) == stp) acc += vec4(texel_rgb(tx), 1.0);
            }
        }
    }
    return acc.w > 0.0 ? acc.rgb / acc.w : base;
}

float colour_distance(uint a, uint b) {
    vec3 d = texel_rgb(a) - texel_rgb(b);
    float dy = dot(d, vec3(0.299, 0.587, 0.114));
    float du = dot(d, vec3(-0.169, -0.331, 0.5));
    float dv = dot(d, vec3(0.5, -0.419, -0.081));
    float r = 48.0 * abs(dy) + 7.0 * abs(du) + 6.0 * abs(dv);
    if ((a == 0u) != (b == 0u)) r += 64.0;
    return r;
}

// Edge-directed magnification: blends towards the neighbour across a diagonal edge.
vec3 edge_sample(vec2 uv, vec2 dx, vec2 dy, vec3 nearest) {
    vec2 fw = abs(dx) + abs(dy);
    if (max(fw.x, fw.y) >= 0.5) return nearest;
    ivec2 e = ivec2(floor(uv));
    vec2 f = fract(uv);
    ivec2 s = ivec2(f.x < 0.5 ? -1 : 1, f.y < 0.5 ? -1 : 1);
    vec2 l = vec2(s.x > 0 ? f.x : 1.0 - f.x, s.y > 0 ? f.y : 1.0 - f.y);
    uint E = stable_texel(e);
    uint F = stable_texel(e + ivec2(1, 0) * s);
    uint H = stable_texel(e + ivec2(0, 1) * s);
    if (E == F || E == H) return nearest;
    uint I = stable_texel(e + ivec2(1, 1) * s);
    uint B = stable_texel(e + ivec2(0, -1) * s);
    uint C = stable_texel(e + ivec2(1, -1) * s);
    uint D = stable_texel(e + ivec2(-1, 0) * s);
    uint G = stable_texel(e + ivec2(-1, 1) * s);
    uint F4 = stable_texel(e + ivec2(2, 0) * s);
    uint I4 = stable_texel(e + ivec2(2, 1) * s);
    uint H5 = stable_texel(e + ivec2(0, 2) * s);
    uint I5 = stable_texel(e + ivec2(1, 2) * s);
    float we = colour_distance(E, C) + colour_distance(E, G) + colour_distance(I, H5) + colour_distance(I, F4) +
               4.0 * colour_distance(H, F);
    float wi = colour_distance(H, D) + colour_distance(H, I5) + colour_distance(F, I4) + colour_distance(F, B) +
               4.0 * colour_distance(E, I);
    if (!(we < wi)) return nearest;
    uint partner = colour_distance(E, F) <= colour_distance(E, H) ? F : H;
    if (partner == 0u) return nearest;
    return mix(texel_rgb(E), texel_rgb(partner), clamp((l.x + l.y - 1.5) / max(fw.x + fw.y, 0.001) + 0.5, 0.0, 1.0));
}

void main() {
    int fmode = v_filter & 15;
#ifdef TEX_NEAREST
    // Its batches have neither perspective texels nor perspective colour.
    vec2 uv = v_uv_a;
#else
    vec2 uv = v_persp != 0 ? v_uv_p : v_uv_a;
#endif
    vec2 dx = dFdx(uv);
    vec2 dy = dFdy(uv);
    vec3 col;
    int stp;
#ifdef TEX_NEAREST
    uint t = texel_at(ivec2(floor(uv)));
    if (t == 0u) discard;
    col = texel_rgb(t);
    stp = texel_stp(t);
#else
#ifndef TEX_PLAIN
    if (v_hd_mode != 0) {
        vec4 h = hd_texel(uv);
        col = h.rgb;
        if (v_hd_mode == 1) {
            if (h.a == 0.0) discard;
            uint t = texel_at(ivec2(floor(uv)));
            if (t == 0u) discard;
            stp = texel_stp(t);
        } else if (v_hd_mode == 2) {
            if (h.a < 128.0 / 255.0) discard;
            stp = 0;
        } else if (v_hd_mode == 4) {
            if (h.a == 0.0) discard;
            stp = h.a < 1.0 ? 1 : 0;
        } else {
            stp = h.a <= 242.0 / 255.0 ? 1 : 0;
            if (h == vec4(0.0) || (stp == 0 && h.rgb == vec3(0.0))) discard;
        }
    } else
#endif
    if (fmode == 0) {
        uint t = texel_at(ivec2(floor(uv)));
        if (t == 0u) discard;
        col = texel_rgb(t);
        stp = texel_stp(t);
#ifndef TEX_PLAIN
    } else if (fmode == 3) {
        uint t = stable_texel(ivec2(floor(uv)));
        if (t == 0u) discard;
        stp = texel_stp(t);
        col = edge_sample(uv, dx, dy, texel_rgb(t));
    } else if (fmode == 2) {
        vec2 su = uv + u_shift;
        uint t = stable_texel(ivec2(floor(su)));
        if (t == 0u) discard;
        stp = texel_stp(t);
        vec2 sdx = dx * min(1.0, 8.0 / max(length(dx), 0.001));
        vec2 sdy = dy * min(1.0, 8.0 / max(length(dy), 0.001));
        int nx = int(clamp(ceil(length(sdx)), 1.0, 4.0));
        int ny = int(clamp(ceil(length(sdy)), 1.0, 4.0));
        vec4 acc = vec4(0.0);
        for (int y = 0; y < 4; ++y) {
            if (y >= ny) break;
            for (int x = 0; x < 4; ++x) {
                if (x >= nx) break;
                acc += stable_bilinear(su + sdx * ((float(x) + 0.5) / float(nx) - 0.5) +
                                           sdy * ((float(y) + 0.5) / float(ny) - 0.5),
                                       stp);
            }
        }
        col = acc.w > 0.00001 ? acc.rgb / acc.w : texel_rgb(t);
#endif
    } else {
        vec2 su = uv + u_shift;
        ivec2 b = ivec2(floor(su));
        uint t = texel_at(b);
        if (t == 0u) discard;
        float fx = su.x - floor(su.x) - 0.5;
        float fy = su.y - floor(su.y) - 0.5;
        ivec2 sg = ivec2(fx < 0.0 ? -1 : 1, fy < 0.0 ? -1 : 1);
        uint tx = texel_at(b + ivec2(sg.x, 0));
        uint ty = texel_at(b + ivec2(0, sg.y));
        uint txy = texel_at(b + sg);
        float ax = abs(fx);
        float ay = abs(fy);
        float w0 = (1.0 - ax) * (1.0 - ay);
        float w1 = tx != 0u ? ax * (1.0 - ay) : 0.0;
        float w2 = ty != 0u ? (1.0 - ax) * ay : 0.0;
        float w3 = txy != 0u ? ax * ay : 0.0;
        float ws = w0 + w1 + w2 + w3;
        col = (texel_rgb(t) * w0 + texel_rgb(tx) * w1 + texel_rgb(ty) * w2 + texel_rgb(txy) * w3) / ws;
        float sm = (float(texel_stp(t)) * w0 + float(texel_stp(tx)) * w1 + float(texel_stp(ty)) * w2 +
                    float(texel_stp(txy)) * w3) / ws;
        stp = sm >= 0.5 ? 1 : 0;
    }
#endif
#ifndef TEX_PLAIN
    if ((v_filter & 16) != 0 && v_hd_mode == 0) col = lod_sample(uv, dx, dy, stp, col);
#endif
#ifndef TEX_SIMPLE
    if (u_bcls != 0) {
        if (u_bcls == 1 && !(v_bsrc > 0.999 || ((v_semi == 2 || v_semi == 4) && stp == 1))) discard;
        if (u_bcls == 2 && v_semi != 0 && stp == 1) discard;
        frag = vec4(0.0);
        blend_factor = vec4(0.0);
        return;
    }
    if (u_semipass == 1 && stp == 1) discard;
    if (u_semipass == 2 && stp == 0) discard;
#endif
#ifdef TEX_NEAREST
    if (v_raw == 0) col = clamp(col * v_col * 2.0, 0.0, 1.0);
#else
    if (v_raw == 0) col = clamp(col * (v_cp != 0 ? v_col_p : v_col) * 2.0, 0.0, 1.0);
#endif
#ifndef TEX_SIMPLE
    col = psx_dither(col, v_dither, v_native);
#endif
    float factor = 0.0;
#ifndef TEX_SIMPLE
    if (u_semimode == 4 && v_semi != 0 && stp == 1) {
        // One dual-source pass for PS1 modes 0, 1 and 3: the source is pre-scaled and the
        // destination weighted by the second output.
        if (v_semi == 1) {
            col *= 0.5;
            factor = 0.5;
        } else if (v_semi == 4) {
            col *= 0.25;
            factor = 1.0;
        } else {
            factor = 1.0;
        }
    }
#endif
    // As the console does (and the software rasteriser, which keeps the 1x image): the texel's
    // bit 15 is written with the pixel, and the set-mask switch sets it for every pixel.
    frag = vec4(col, (v_mask_alpha > 0.5 || stp == 1) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
)";
}
