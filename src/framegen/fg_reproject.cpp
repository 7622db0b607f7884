// Reprojection: the newer real frame's captured image warped with the fitted camera motion in
// three passes. A depth pass classifies the frame at twice its resolution (inverse depth,
// class, view) from the recorded triangles; a warp pass moves an attribute-less grid mesh, one
// cell per display pixel, through each view's motion at the phase; a resolve pass puts back
// the unmoved capture (or the previous capture, for HUD pixels) where nothing may move.
#include "framegen/fg_reproject.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framegen/fg_capture.h"
#include "framegen/fg_gl_objects.h"
#include "framegen/fg_hud.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "framegen/fg_view_motion.h"
#include "gl/programs/gl_programs.h"
#include "gl/renderer/gl_state.h"
#include "platform/env.h"
#include "present/rt_ring.h"

namespace {

const char *const k_depth_vs = "#version 330\n" R"(
layout(location = 0) in vec4 a_pos;
layout(location = 1) in float a_view;
uniform vec2 u_size;
out float v_iz;
flat out float v_cls;
flat out float v_view;
void main() {
    v_iz = a_pos.z;
    v_cls = a_pos.w;
    v_view = a_view;
    gl_Position = vec4(a_pos.x / u_size.x * 2.0 - 1.0, a_pos.y / u_size.y * 2.0 - 1.0, 0.0, 1.0);
}
)";

const char *const k_depth_fs = "#version 330\n" R"(
in float v_iz;
flat in float v_cls;
flat in float v_view;
out vec4 o;
void main() { o = vec4(v_iz, v_cls, v_view, 1.0); }
)";

const char *const k_warp_vs = "#version 330\n" R"(
uniform sampler2D u_z;
uniform vec2 u_zsize;
uniform float u_zs;
uniform vec2 u_grid;
uniform vec2 u_size;
uniform vec2 u_ox;
uniform vec4 u_view[4];
uniform vec4 u_M[12];
uniform vec2 u_srcorg;
uniform float u_S;
out vec2 v_src;
out vec2 v_grid;
const vec2 k_corner[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(1, 1), vec2(0, 1));
vec4 depth_at(vec2 g) {
    ivec2 t = ivec2(clamp(g * u_zs, vec2(0.0), u_zsize - 1.0));
    return texelFetch(u_z, t, 0);
}
bool warped(vec4 t, float view) { return abs(t.y - 1.0) < 0.5 && t.x > 0.0 && abs(t.z - view) < 0.5; }
void main() {
    int cell = gl_VertexID / 6;
    int w = int(u_grid.x) - 1;
    vec2 c = vec2(float(cell % w), float(cell / w));
    vec2 g = c + k_corner[gl_VertexID % 6];
    v_grid = g;
    v_src = (u_srcorg + g) * u_S;
    vec4 a = depth_at(c), b = depth_at(c + vec2(1, 0)), d = depth_at(c + vec2(0, 1)), e = depth_at(c + vec2(1, 1));
    bool bad = !warped(a, a.z) || !warped(b, a.z) || !warped(d, a.z) || !warped(e, a.z);
    if (!bad) {
        float z0 = 1.0 / a.x, z1 = 1.0 / b.x, z2 = 1.0 / d.x, z3 = 1.0 / e.x;
        float zmin = min(min(z0, z1), min(z2, z3)), zmax = max(max(z0, z1), max(z2, z3));
        bad = zmax > zmin * 1.06 + 4.0;
    }
    if (bad) {
        gl_Position = vec4(0.0, 0.0, -2.0, 1.0);  // outside the near plane: the cell is dropped
        return;
    }
    vec4 t = depth_at(g);
    int v = int(a.z + 0.5);
    vec4 V = u_view[v];
    float Z = 1.0 / t.x;
    vec2 p = g - u_ox;
    vec3 P = vec3((p.x - V.x) * Z / V.z, (p.y - V.y) * Z / V.z, Z);
    vec3 m = vec3(dot(u_M[3 * v].xyz, P) + u_M[3 * v].w, dot(u_M[3 * v + 1].xyz, P) + u_M[3 * v + 1].w,
                  dot(u_M[3 * v + 2].xyz, P) + u_M[3 * v + 2].w);
    float mz = max(m.z, max(16.0, 0.25 * Z));
    vec2 q = V.xy + V.z * m.xy / mz + u_ox;
    gl_Position = vec4(q / u_size * 2.0 - 1.0, clamp(mz / 262144.0, 0.0, 1.0) * 2.0 - 1.0, 1.0);
}
)";

const char *const k_warp_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform int u_dbg;
in vec2 v_src;
in vec2 v_grid;
out vec4 o;
void main() {
    if (u_dbg == 1) {
        o = vec4(fract(v_grid / 8.0), 0.5, 1.0);
        return;
    }
    o = texture(u_src, v_src / vec2(textureSize(u_src, 0)));
}
)";

const char *const k_resolve_vs = "#version 330\n" R"(
void main() {
    vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    gl_Position = vec4(p, 0.0, 1.0);
}
)";

const char *const k_resolve_fs = "#version 330\n" R"(
uniform sampler2D u_src;
uniform sampler2D u_z;
uniform sampler2D u_prev;
uniform vec2 u_zsize;
uniform vec2 u_org;
uniform vec2 u_srcorg;
uniform float u_S;
uniform int u_has_prev;
uniform int u_dbg;
out vec4 o;
void main() {
    vec2 px = gl_FragCoord.xy - u_org;
    vec2 p = px / u_S;
    ivec2 zt = ivec2(clamp(floor(p * 2.0), vec2(0.0), u_zsize - 1.0));
    float cls = texelFetch(u_z, zt, 0).y;
    ivec2 at = ivec2(floor(px + u_srcorg * u_S));
    if (u_dbg == 2) {
        o = vec4(cls > 2.5 ? 1.0 : 0.0, abs(cls - 1.0) < 0.5 ? 1.0 : 0.0, abs(cls - 2.0) < 0.5 ? 1.0 : 0.0, 1.0);
        return;
    }
    if (cls > 2.5) {
        o = u_has_prev != 0 ? texelFetch(u_prev, at, 0) : texelFetch(u_src, at, 0);
        return;
    }
    if (cls > 0.5) discard;
    o = texelFetch(u_src, at, 0);
}
)";

struct WarpUniforms {
    GLint z, zsize, zs, grid, size, ox, view, M, src, srcorg, S, dbg;
};
struct ResolveUniforms {
    GLint src, z, zsize, org, srcorg, S, prev, has_prev, dbg;
};

// The depth target, the mesh buffers, the three programs and the CPU-side arrays.
GLuint s_rp_depth_fbo = 0, s_rp_depth_tex = 0;
s32 s_rp_depth_w = 0, s_rp_depth_h = 0;
u64 s_rp_depth_key = 0;
GLuint s_rp_vbo = 0, s_rp_vao[2] = {};  // depth-pass layout, empty
GLuint s_rp_prog[3] = {};               // depth, warp, resolve
GLint s_rp_depth_size = -1;
WarpUniforms s_rp_wu{};
ResolveUniforms s_rp_ru{};
s32 s_rp_dbg = 0, s_rp_noprev = 0;
float *s_rp_cpu = nullptr;  // 5 floats per vertex
u32 s_rp_cpu_cap = 0;       // floats
u8 *s_rp_needle = nullptr;
u32 s_rp_needle_n = 0, s_rp_needle_cap = 0;

void drop_fbo(GLuint &fbo, GLuint &tex) {
    if (fbo) p_glDeleteFramebuffers(1, &fbo);
    if (tex) glDeleteTextures(1, &tex);
    fbo = tex = 0;
}

void release_programs() {
    if (s_rp_vbo) p_glDeleteBuffers(1, &s_rp_vbo);
    s_rp_vbo = 0;
    for (GLuint &v : s_rp_vao) {
        if (v) p_glDeleteVertexArrays(1, &v);
        v = 0;
    }
    for (GLuint &p : s_rp_prog) {
        if (p) p_glDeleteProgram(p);
        p = 0;
    }
}

GLint at(GLuint prog, const char *name) { return p_glGetUniformLocation(prog, name); }

// Appends one vertex; false when the array cannot grow.
bool push(u32 &n, float x, float y, float iz, float cls, float view) {
    if (5 * (n + 1) > s_rp_cpu_cap) {
        u32 cap = s_rp_cpu_cap ? s_rp_cpu_cap : 0x50000u;
        while (cap < 5 * (n + 1)) cap *= 2;
        void *grown = std::realloc(s_rp_cpu, cap * sizeof(float));
        if (!grown) return false;
        s_rp_cpu = static_cast<float *>(grown);
        s_rp_cpu_cap = cap;
    }
    float *v = s_rp_cpu + 5 * n;
    v[0] = x;
    v[1] = y;
    v[2] = iz;
    v[3] = cls;
    v[4] = view;
    ++n;
    return true;
}

float area_of(const float a[4]) { return std::max(0.0f, a[2] - a[0]) * std::max(0.0f, a[3] - a[1]); }

s32 word(const u8 *p, int i) {
    s32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}

bool is_triangle(u16 op) { return (op >= 9 && op <= 12) || op == 28; }
bool is_rect(u16 op) { return op >= 13 && op <= 15; }

template <typename F>
void each_record(const FgLogEntry *e, F f) {
    for (s32 i = 0; i < e->count; ++i) {
        const u8 *rec = e->bytes + e->index[i];
        u16 op;
        std::memcpy(&op, rec, 2);
        f(i, op, rec + 8);
    }
}

bool has_ids(const FgPrim &p) { return p.src[0] || p.src[1] || p.src[2]; }

float span_w(const FgPrim &p) {
    return std::max({p.sx[0], p.sx[1], p.sx[2]}) - std::min({p.sx[0], p.sx[1], p.sx[2]});
}
float span_h(const FgPrim &p) {
    return std::max({p.sy[0], p.sy[1], p.sy[2]}) - std::min({p.sy[0], p.sy[1], p.sy[2]});
}

// Builds the depth pass's vertices of src (and the 2-D elements of other); false when the
// array cannot grow.
bool depth_vertices(const FgLogEntry *src, const FgLogEntry *other, float ox, const float views[4][4],
                    const bool have_view[4], float K, u32 &n) {
    u32 nst = 0;
    const FgVertexPlace *st = fg_fit_states(&nst);
    const FgPrimList &pl = src->prims;
    const auto tri = [&](const FgPrim &p, float dx, float cls, float view, const float iz[3]) {
        for (int k = 0; k < 3; ++k)
            if (!push(n, (p.sx[k] + dx) * 2.0f, p.sy[k] * 2.0f, iz[k], cls, view)) return false;
        return true;
    };
    const auto quad = [&](float x0, float y0, float x1, float y1) {
        return rp_push_quad(&n, x0, y0, x1, y1) != 0;
    };
    const float zero[3] = {0, 0, 0};
    bool ok = true;
    each_record(src, [&](s32 i, u16 op, const u8 *p) {
        if (!ok) return;
        if (is_rect(op)) {
            const float x = static_cast<float>(word(p, 0) - src->x) + ox, y = static_cast<float>(word(p, 1) - src->y);
            ok = quad(2 * x, 2 * y, 2 * (x + static_cast<float>(word(p, 2))), 2 * (y + static_cast<float>(word(p, 3))));
            return;
        }
        if (!is_triangle(op) || !src->map || src->map[i] < 0) return;
        const u32 pi = static_cast<u32>(src->map[i]);
        const FgPrim &pr = pl.items[pi];
        int view = -1;
        bool camera = st && 3 * pi + 2 < nst;
        for (int k = 0; k < 3 && camera; ++k) {
            const FgVertexPlace &v = st[3 * pi + k];
            const bool placed = v.state == FG_VERTEX_CAMERA || (v.state == FG_VERTEX_OBJECT && !rp_is_car(&pl, pi));
            camera = placed && pr.pos[k][2] >= 1.0f && v.view >= 0 && v.view <= 3 && (view < 0 || v.view == view);
            view = v.view;
        }
        if (camera && have_view[view] && view < static_cast<int>(s_fg_fit.views) && s_fg_fit.view[view].ok &&
            area_of(s_fg_fit.view[view].area) >= K) {
            const float iz[3] = {1.0f / pr.pos[0][2], 1.0f / pr.pos[1][2], 1.0f / pr.pos[2][2]};
            ok = tri(pr, ox, 1.0f, static_cast<float>(view), iz);
            return;
        }
        const int v0 = st && 3 * pi < nst ? st[3 * pi].view : -1;
        float cls = 0.0f;
        if (has_ids(pr) && v0 >= 0 && v0 <= 3 && v0 < static_cast<int>(s_fg_fit.views) &&
            area_of(s_fg_fit.view[v0].area) >= K)
            cls = 2.0f;
        else if (pi < s_rp_needle_n && s_rp_needle[pi])
            cls = 3.0f;
        ok = tri(pr, ox, cls, 0.0f, zero);
    });
    (void)views;
    // 2-D elements of both frames stay where they are.
    const FgLogEntry *frames[2] = {src, other && other->valid ? other : nullptr};
    for (int f = 0; f < 2 && ok; ++f) {
        const FgLogEntry *e = frames[f];
        if (!e) continue;
        const float dx = ox + (f == 1 ? static_cast<float>(e->wide_margin - src->wide_margin) : 0.0f);
        each_record(e, [&](s32 i, u16 op, const u8 *p) {
            if (!ok) return;
            if (is_rect(op)) {
                const s32 w = word(p, 2), h = word(p, 3);
                if (w > 160 || h > 120) return;
                const float x = static_cast<float>(word(p, 0) - e->x) + dx, y = static_cast<float>(word(p, 1) - e->y);
                ok = quad(2 * x, 2 * y, 2 * (x + static_cast<float>(w)), 2 * (y + static_cast<float>(h)));
                return;
            }
            if (!is_triangle(op) || !e->map || e->map[i] < 0) return;
            const u32 pi = static_cast<u32>(e->map[i]);
            const FgPrim &pr = e->prims.items[pi];
            const bool small_area = area_of(pr.area) < K;
            const bool flat2d = !has_ids(pr) && span_w(pr) <= 160.0f && span_h(pr) <= 120.0f &&
                                !(f == 0 && pi < s_rp_needle_n && s_rp_needle[pi]);
            if (small_area || flat2d) ok = tri(pr, dx, 0.0f, 0.0f, zero);
        });
    }
    return ok;
}

struct GlSaved {
    GLint viewport[4], scissor[4];
    GLboolean scissor_on, blend_on, stencil_on, depth_on;
    GLint fbo, prog, vao, active, tex[3];
};

void save_gl(GlSaved &s) {
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    s.scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    s.blend_on = glIsEnabled(GL_BLEND);
    s.stencil_on = glIsEnabled(GL_STENCIL_TEST);
    s.depth_on = glIsEnabled(GL_DEPTH_TEST);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.fbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.prog);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    for (int i = 0; i < 3; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + i);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex[i]);
    }
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
}

void restore_gl(const GlSaved &s) {
    for (int i = 0; i < 3; ++i) {
        p_glActiveTexture(GL_TEXTURE0 + i);
        glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.tex[i]));
    }
    p_glActiveTexture(static_cast<GLenum>(s.active));
    p_glUseProgram(static_cast<GLuint>(s.prog));
    p_glBindVertexArray(static_cast<GLuint>(s.vao));
    p_glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(s.fbo));
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    glScissor(s.scissor[0], s.scissor[1], s.scissor[2], s.scissor[3]);
    auto set = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    set(GL_SCISSOR_TEST, s.scissor_on);
    set(GL_BLEND, s.blend_on);
    set(GL_STENCIL_TEST, s.stencil_on);
    set(GL_DEPTH_TEST, s.depth_on);
    glDepthFunc(GL_LEQUAL);
}

int capture_of(int slot) {
    for (int i = 0; i < 2; ++i)
        if (s_rp_ls_fbo[i] && s_rp_ls_li[i] == slot) return i;
    return -1;
}

}  // namespace

extern "C" {

int rp_resources(void) {
    if (s_rp_prog[0] && s_rp_prog[1] && s_rp_prog[2] && s_rp_vao[0] && s_rp_vao[1]) return 1;
    fg_cost_cold(fg_cost_model(), 4);
    release_programs();
    if (p_glGetUniformLocation) {
        s_rp_prog[0] = build_program_ex(k_depth_vs, k_depth_fs, 0);
        s_rp_prog[1] = build_program_ex(k_warp_vs, k_warp_fs, 0);
        s_rp_prog[2] = build_program_ex(k_resolve_vs, k_resolve_fs, 0);
    }
    if (!s_rp_prog[0] || !s_rp_prog[1] || !s_rp_prog[2]) {
        release_programs();
        s_fg_reproject = 0;
        return 0;
    }
    s_rp_depth_size = at(s_rp_prog[0], "u_size");
    const GLuint w = s_rp_prog[1], r = s_rp_prog[2];
    s_rp_wu = WarpUniforms{at(w, "u_z"),    at(w, "u_zsize"), at(w, "u_zs"), at(w, "u_grid"),
                           at(w, "u_size"), at(w, "u_ox"),    at(w, "u_view"), at(w, "u_M"),
                           at(w, "u_src"),  at(w, "u_srcorg"), at(w, "u_S"),  at(w, "u_dbg")};
    s_rp_ru = ResolveUniforms{at(r, "u_src"), at(r, "u_z"),    at(r, "u_zsize"),   at(r, "u_org"), at(r, "u_srcorg"),
                              at(r, "u_S"),   at(r, "u_prev"), at(r, "u_has_prev"), at(r, "u_dbg")};
    const char *dbg = platform_env_get("PSX_RP_DEBUG");
    s_rp_dbg = dbg ? std::atoi(dbg) : 0;
    const char *noprev = platform_env_get("PSX_RP_NOPREV");
    s_rp_noprev = noprev && noprev[0] && noprev[0] != '0' ? 1 : 0;
    p_glGenVertexArrays(2, s_rp_vao);
    p_glGenBuffers(1, &s_rp_vbo);
    p_glBindVertexArray(s_rp_vao[0]);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
    p_glVertexAttribPointer(0, 4, GL_FLOAT, GL_FALSE, 20, nullptr);
    p_glEnableVertexAttribArray(0);
    p_glVertexAttribPointer(1, 1, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void *>(16));
    p_glEnableVertexAttribArray(1);
    p_glBindVertexArray(0);
    p_glBindBuffer(GL_ARRAY_BUFFER, 0);
    return 1;
}

int rp_push_quad(u32 *count, float x0, float y0, float x1, float y1) {
    u32 &n = *count;
    return push(n, x0, y0, 0, 0, 0) && push(n, x1, y0, 0, 0, 0) && push(n, x0, y1, 0, 0, 0) &&
                   push(n, x1, y0, 0, 0, 0) && push(n, x1, y1, 0, 0, 0) && push(n, x0, y1, 0, 0, 0)
               ? 1
               : 0;
}

int rp_has_capture(int slot) { return capture_of(slot) >= 0 ? 1 : 0; }

int rp_is_car(const FgPrimList *prims, u32 i) {
    u32 nst = 0;
    const FgVertexPlace *st = fg_fit_states(&nst);
    if (!prims || i >= prims->count || !st || 3 * i + 2 >= nst) return 0;
    const FgPrim &p = prims->items[i];
    bool far = false;
    for (int k = 0; k < 3; ++k) {
        const FgVertexPlace &v = st[3 * i + k];
        if (v.state != FG_VERTEX_OBJECT || v.view < 0) return 0;
        float M[9], c[3];
        if (!fg_view_affine(&s_fg_fit, v.view, 0.0, M, c)) return 0;
        const float *q = p.pos[k];
        float d2 = 0.0f;
        for (int r = 0; r < 3; ++r) {
            const float m = M[3 * r] * q[0] + M[3 * r + 1] * q[1] + M[3 * r + 2] * q[2] + c[r] - v.older[r];
            d2 += m * m;
        }
        far = far || std::sqrt(d2) > 0.04f * (std::fabs(q[2]) + 1.0f);
    }
    return far ? 1 : 0;
}

u32 rp_needles(void) { return s_rp_needle_n; }

int rp_hud_marked(u32 prim) { return s_rp_needle && prim < s_rp_needle_n && s_rp_needle[prim] ? 1 : 0; }

int fg_reproject(const FgLogEntry *src, const FgLogEntry *other, double phase, GLuint fbo, int x, int y, int w, int h,
                 float ox, int S) {
    if (w < 1 || h < 1 || !rp_resources()) return 0;
    const u64 t0 = rt_now_ns();
    const int slot = static_cast<int>(src - s_fg_l);
    // Per-view projection centre and distance from the camera-placed vertices.
    u32 nst = 0;
    const FgVertexPlace *st = fg_fit_states(&nst);
    double acc[4][4] = {};
    for (u32 i = 0; st && i < src->prims.count && 3 * i + 2 < nst; ++i) {
        const FgPrim &p = src->prims.items[i];
        for (int k = 0; k < 3; ++k) {
            const FgVertexPlace &v = st[3 * i + k];
            if (v.state != FG_VERTEX_CAMERA || v.view < 0 || v.view > 3 || p.pos[k][2] < 1.0f || p.h[k] <= 0.0f)
                continue;
            double *a = acc[v.view];
            a[0] += p.sx[k] - p.pos[k][0] * p.h[k] / p.pos[k][2];
            a[1] += p.sy[k] - p.pos[k][1] * p.h[k] / p.pos[k][2];
            a[2] += p.h[k];
            a[3] += 1.0;
        }
    }
    float views[4][4];
    bool have[4];
    for (int v = 0; v < 4; ++v) {
        have[v] = acc[v][3] > 0.0;
        if (have[v]) {
            for (int k = 0; k < 3; ++k) views[v][k] = static_cast<float>(acc[v][k] / acc[v][3]);
            views[v][3] = 1.0f;
        } else {
            views[v][0] = views[v][1] = 0.0f;
            views[v][2] = 1.0f;
            views[v][3] = 0.0f;
        }
    }
    float K = 0.0f;
    for (u32 v = 0; v < s_fg_fit.views && v < FG_CAM_MAX_VIEWS; ++v) K = std::max(K, area_of(s_fg_fit.view[v].area));
    K *= 0.15f;
    GlSaved saved;
    save_gl(saved);
    const auto fall_back = [&] {
        restore_gl(saved);
        return 0;
    };
    const int cap = capture_of(slot);
    if (cap < 0 || s_rp_ls_S[cap] != S || s_rp_ls_h[cap] != h * S || s_rp_ls_w[cap] != w * S) return fall_back();
    int prev = -1;
    const int oslot = other ? static_cast<int>(other - s_fg_l) : -1;
    if (s_rp_ls_fbo[cap ^ 1] && s_rp_ls_li[cap ^ 1] == oslot && s_rp_ls_S[cap ^ 1] == S &&
        s_rp_ls_w[cap ^ 1] == s_rp_ls_w[cap] && s_rp_ls_h[cap ^ 1] == s_rp_ls_h[cap])
        prev = cap ^ 1;
    fg_blit2(s_rp_ls_fbo[cap], fbo, 0, 0, x * S, y * S, w * S, h * S);
    // Depth pass, once per guest flip.
    const u64 key = s_fg_flips * 4096 + static_cast<u64>(w) + static_cast<u64>(slot) * 1024;
    if (!(s_rp_depth_w == 2 * w && s_rp_depth_h == 2 * h && s_rp_depth_key == key)) {
        if (s_rp_depth_w != 2 * w || s_rp_depth_h != 2 * h || !s_rp_depth_fbo) {
            drop_fbo(s_rp_depth_fbo, s_rp_depth_tex);
            s_rp_depth_w = s_rp_depth_h = 0;
            fg_cost_cold(fg_cost_model(), 3);
            s_rp_depth_tex = make_tex(GL_RGBA32F, 2 * w, 2 * h, GL_RGBA, GL_FLOAT);
            if (!make_fbo(&s_rp_depth_fbo, s_rp_depth_tex, 0)) {
                drop_fbo(s_rp_depth_fbo, s_rp_depth_tex);
                return fall_back();
            }
            s_rp_depth_w = 2 * w;
            s_rp_depth_h = 2 * h;
        }
        const u32 np = src->prims.count;
        if (np > s_rp_needle_cap) {
            void *grown = std::realloc(s_rp_needle, np);
            if (!grown) return fall_back();
            s_rp_needle = static_cast<u8 *>(grown);
            s_rp_needle_cap = np;
        }
        s_rp_needle_n = np;
        if (np) fg_hud_match(&src->prims, other ? &other->prims : nullptr, 24.0f, s_rp_needle);
        u32 n = 0;
        if (!depth_vertices(src, other, ox, views, have, K, n)) return fall_back();
        s_rp_depth_key = 0;
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_rp_depth_fbo);
        glViewport(0, 0, 2 * w, 2 * h);
        glDisable(GL_DEPTH_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (n) {
            p_glUseProgram(s_rp_prog[0]);
            if (s_rp_depth_size >= 0) p_glUniform2f(s_rp_depth_size, static_cast<float>(2 * w), static_cast<float>(2 * h));
            p_glBindVertexArray(s_rp_vao[0]);
            p_glBindBuffer(GL_ARRAY_BUFFER, s_rp_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(n) * 20, s_rp_cpu, GL_STREAM_DRAW);
            glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(n));
            p_glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        s_rp_depth_key = key;
        s_fg_rp_zn = n;
        s_fg_rp_ms[0] = static_cast<double>(rt_now_ns() - t0) * 1e-6;
    }
    const u64 t1 = rt_now_ns();
    // Warp pass.
    float M[48] = {};
    for (u32 v = 0; v < s_fg_fit.views && v < 4; ++v) {
        float m[9], c[3];
        if (!fg_view_affine(&s_fg_fit, static_cast<int>(v), phase, m, c)) continue;
        for (int r = 0; r < 3; ++r) {
            float *row = M + 4 * (3 * v + r);
            row[0] = m[3 * r];
            row[1] = m[3 * r + 1];
            row[2] = m[3 * r + 2];
            row[3] = c[r];
        }
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(x * S, y * S, w * S, h * S);
    glScissor(x * S, y * S, w * S, h * S);
    glEnable(GL_SCISSOR_TEST);
    glDepthMask(GL_TRUE);
    glClearDepth(1.0);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_rp_ls_tex[cap]);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_rp_depth_tex);
    const WarpUniforms &u = s_rp_wu;
    p_glUseProgram(s_rp_prog[1]);
    p_glUniform1i(u.src, 0);
    p_glUniform1i(u.z, 1);
    p_glUniform2f(u.zsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
    p_glUniform1f(u.zs, 2.0f);
    p_glUniform2f(u.grid, static_cast<float>(w + 1), static_cast<float>(h + 1));
    p_glUniform2f(u.size, static_cast<float>(w), static_cast<float>(h));
    p_glUniform2f(u.ox, ox, 0.0f);
    p_glUniform4fv(u.view, 4, &views[0][0]);
    p_glUniform4fv(u.M, 12, M);
    p_glUniform2f(u.srcorg, 0.0f, 0.0f);
    p_glUniform1f(u.S, static_cast<float>(S));
    p_glUniform1i(u.dbg, s_rp_dbg);
    p_glBindVertexArray(s_rp_vao[1]);
    glDrawArrays(GL_TRIANGLES, 0, w * h * 6);
    // Resolve pass.
    glDisable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClear(GL_DEPTH_BUFFER_BIT);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, prev >= 0 ? s_rp_ls_tex[prev] : s_rp_ls_tex[cap]);
    const ResolveUniforms &r = s_rp_ru;
    p_glUseProgram(s_rp_prog[2]);
    p_glUniform1i(r.src, 0);
    p_glUniform1i(r.z, 1);
    p_glUniform1i(r.prev, 2);
    p_glUniform1i(r.has_prev, prev >= 0 && !s_rp_noprev ? 1 : 0);
    p_glUniform2f(r.zsize, static_cast<float>(2 * w), static_cast<float>(2 * h));
    p_glUniform2f(r.org, static_cast<float>(x * S), static_cast<float>(y * S));
    p_glUniform2f(r.srcorg, 0.0f, 0.0f);
    p_glUniform1f(r.S, static_cast<float>(S));
    p_glUniform1i(r.dbg, s_rp_dbg);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    s_fg_rp_ms[1] = static_cast<double>(rt_now_ns() - t1) * 1e-6;
    restore_gl(saved);
    return 1;
}

void rp_free(void) {
    if (!s_ctx) return;
    for (int i = 0; i < 2; ++i) {
        drop_fbo(s_rp_ls_fbo[i], s_rp_ls_tex[i]);
        s_rp_ls_S[i] = s_rp_ls_h[i] = s_rp_ls_w[i] = 0;
        s_rp_ls_li[i] = -1;
    }
    drop_fbo(s_rp_depth_fbo, s_rp_depth_tex);
    s_rp_depth_w = s_rp_depth_h = 0;
    s_rp_depth_key = 0;
    release_programs();
    std::free(s_rp_cpu);
    s_rp_cpu = nullptr;
    s_rp_cpu_cap = 0;
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_n = s_rp_needle_cap = 0;
}
}
