// PGXP in the GL renderer. Triangles whose precise vertices and depths the GPU core handed
// over can be drawn against a depth buffer, with perspective-correct colour, and grown
// outward by a small width so that neighbouring triangles leave no seams.
//
// The depth buffer is cleared lazily: a drawing-area change, a fill or a present only marks a
// clear as pending (once depth has been used at all), and the clear itself is a quad drawn
// through the flat batch just before the next depth-tested triangle, so frames without depth
// triangles never clear. A rise of the average triangle depth by the threshold also clears:
// the game has started a new, nearer-first layer.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "util/echo_text.h"
#include "util/number_reader.h"
#include "gl/backend/glb_state.h"
#include "gl/batch/gl_batch.h"
#include "gl/batch/gl_pgxp.h"
#include "gl/gl_renderer_hooks.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "platform/env.h"
#include "platform/file_read.h"

extern "C" {
s32 s_pgxp_depth = 0, s_pgxp_cpersp = 0, s_pgxp_seam = 0;
s32 s_pgxp_render_wanted = 0;
}

namespace {

float s_pgxp_depth_threshold = 4096.0f;
float s_seam_fine_px = -1.0f;  // read on first use
// PSX_PGXP_DEPTH_NEAR, read on first use. Any value is a limit (a negative one tests every
// depth), so whether it was read is kept apart from it.
float s_depth_near = 1024.0f;
bool s_depth_near_read = false;
float s_depth_tol = -1.0f;     // PSX_PGXP_DEPTH_TOL, read on first use

u8 s_depth_need_clear = 0;  // 1: cleared since the last request
int s_depth_need_reason = PGXP_CLEAR_CONFIG;
u8 s_depth_used = 0;
float s_depth_last_avg = 0.0f;
u64 s_depth_tris = 0, s_depth_clears = 0, s_seam_tris = 0;
u64 s_clear_reason[5] = {};

constexpr s32 kSiteDepthFlushTex = 4409, kSiteDepthFlushFlat = 4410, kSiteDepthClear = 4421;

bool s_log_checked = false;
char s_log_path[400] = {};
FILE *s_log_file = nullptr;
bool s_log_refused = false;  // the log path's refusal was printed

// The leading decimal number of a set, non-empty value (blanks before it skipped, as C reads
// it); 0 when it has none. Decimal only: "inf" and "nan" are no number, so no width, limit or
// tolerance is ever infinite or NaN.
float env_float(const char *name, float fallback) {
    const char *v = platform_env_get(name);
    if (!v || !*v) return fallback;
    return num_saturate<float>(v, kNumCDec, 0.0f);
}

void recompute_wanted() {
    s_pgxp_render_wanted = (s_pgxp_depth || s_pgxp_cpersp || s_pgxp_seam > 0 || s_bcls_on) ? 1 : 0;
}

float depth_near() {
    if (!s_depth_near_read) {
        s_depth_near = env_float("PSX_PGXP_DEPTH_NEAR", 1024.0f);
        s_depth_near_read = true;
    }
    return s_depth_near;
}

float depth_tolerance() {
    if (s_depth_tol < 0.0f) s_depth_tol = std::clamp(env_float("PSX_PGXP_DEPTH_TOL", 0.02f), 0.0f, 0.5f);
    return s_depth_tol;
}

inline float cross(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

}  // namespace

extern "C" {

// ---- Switches ----

int gl_renderer_pgxp_render_wanted(void) { return s_pgxp_render_wanted; }
void gl_renderer_pgxp_recompute(void) { recompute_wanted(); }

int gl_renderer_set_pgxp_depth(u32 on) {
    gl_rth_acquire("set_pgxp_depth");
    s_pgxp_depth = on != 0;
    s_depth_need_clear = 0;
    s_depth_need_reason = PGXP_CLEAR_CONFIG;
    s_pz_valid = 0;
    recompute_wanted();
    return s_pgxp_render_wanted;
}
int gl_renderer_get_pgxp_depth(void) { return s_pgxp_depth; }

int gl_renderer_set_pgxp_color_perspective(int on) {
    gl_rth_acquire("set_pgxp_color_perspective");
    s_pgxp_cpersp = on != 0;
    recompute_wanted();
    return s_pgxp_render_wanted;
}
int gl_renderer_get_pgxp_color_perspective(void) { return s_pgxp_cpersp; }

int gl_renderer_set_pgxp_seam(int mode) {
    gl_rth_acquire("set_pgxp_seam");
    s_pgxp_seam = std::clamp(mode, 0, 2);
    recompute_wanted();
    return s_pgxp_render_wanted;
}
int gl_renderer_get_pgxp_seam(void) { return s_pgxp_seam; }

void gl_renderer_set_pgxp_depth_threshold(float threshold) {
    gl_rth_acquire("set_pgxp_depth_threshold");
    s_pgxp_depth_threshold = threshold;
}

void gl_renderer_pgxp_depth_clear_reasons(u64 out[5]) {
    gl_rth_acquire("pgxp_depth_clear_reasons");
    if (out) std::memcpy(out, s_clear_reason, sizeof s_clear_reason);
}

void gl_renderer_pgxp_render_stats(u64 *depth_tris, u64 *clears, u64 *seam_tris) {
    gl_rth_acquire("pgxp_render_stats");
    if (depth_tris) *depth_tris = s_depth_tris;
    if (clears) *clears = s_depth_clears;
    if (seam_tris) *seam_tris = s_seam_tris;
}

void pgxp_render_forget(void) {
    s_depth_need_clear = 0;
    s_depth_need_reason = PGXP_CLEAR_CONFIG;
    s_depth_used = 0;
    s_depth_last_avg = 0.0f;
    s_depth_tris = s_depth_clears = s_seam_tris = 0;
    std::memset(s_clear_reason, 0, sizeof s_clear_reason);
}

void pgxp_depth_book_save(PgxpDepthBook *out) {
    out->need_clear = s_depth_need_clear;
    out->used = s_depth_used;
    out->need_reason = s_depth_need_reason;
    out->last_avg = s_depth_last_avg;
    out->tris = s_depth_tris;
    out->clears = s_depth_clears;
    std::memcpy(out->clear_reason, s_clear_reason, sizeof s_clear_reason);
}

void pgxp_depth_book_restore(const PgxpDepthBook *in) {
    s_depth_need_clear = in->need_clear;
    s_depth_used = in->used;
    s_depth_need_reason = in->need_reason;
    s_depth_last_avg = in->last_avg;
    s_depth_tris = in->tris;
    s_depth_clears = in->clears;
    std::memcpy(s_clear_reason, in->clear_reason, sizeof s_clear_reason);
}

void pgxp_depth_request_clear(int reason) {
    if (!s_depth_used) return;
    s_depth_need_clear = 0;
    s_depth_need_reason = reason;
}

// ---- Depth ----

int pgxp_depth_tri_wanted(int semi) {
    if (semi >= 0 || !s_pgxp_depth || !s_pc_valid || !s_pz_valid) return 0;
    return std::min({s_pz[0], s_pz[1], s_pz[2]}) >= depth_near() ? 1 : 0;
}

void depth_before_tri(void) {
    const float avg = (s_pz[0] + s_pz[1] + s_pz[2]) * 0.33333334f;
    bool clear = false;
    if (s_depth_used && s_pgxp_depth_threshold > 0.0f && avg - s_depth_last_avg >= s_pgxp_depth_threshold) {
        s_depth_need_reason = PGXP_CLEAR_THRESHOLD;
        clear = true;
    }
    s_depth_last_avg = avg;
    if (!clear && s_depth_need_clear) {
        s_depth_used = 1;
        ++s_depth_tris;
        return;
    }
    s_depth_need_clear = 1;
    batch_site_note(1, kSiteDepthFlushFlat);
    flush_flat_batch_impl();
    batch_site_note(0, kSiteDepthFlushTex);
    flush_tex_batch_impl();

    const float x1 = static_cast<float>(s_area_x1) - 1024.0f, y1 = static_cast<float>(s_area_y1);
    const float x2 = static_cast<float>(s_area_x2) + 1025.0f, y2 = static_cast<float>(s_area_y2) + 1.0f;
    const auto v = [](float x, float y) { return GeoVertex{{x, y}, {0.0f, 0.0f, 0.0f, -1.0f}}; };
    s_fb_mode = 0;
    s_fb_semi = -1;
    s_fb_mask = s_mask_set;
    s_fb_gate = 0;
    s_fb_depth = 2;
    s_fb_b3d = 0;
    const GeoVertex quad[6] = {v(x1, y1), v(x2, y1), v(x1, y2), v(x2, y1), v(x2, y2), v(x1, y2)};
    std::copy(quad, quad + 6, s_fb);
    s_fb_n = 6;
    batch_site_note(1, kSiteDepthClear);
    flush_flat_batch_impl();

    ++s_depth_clears;
    ++s_clear_reason[std::clamp(s_depth_need_reason, 0, 4)];
    if (FILE *f = pgxp_tri_log()) std::fputs("C\n", f);
    s_depth_used = 1;
    ++s_depth_tris;
}

void depth_apply_ex(int type, int zbias) {
    if (type == 0) return;
    glEnable(GL_DEPTH_TEST);
    if (type == 2) {
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_ALWAYS);
        glDisable(GL_STENCIL_TEST);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        return;
    }
    glDepthMask(GL_FALSE);
    glDepthFunc(GL_LEQUAL);
    p_glUniform1f(zbias, depth_tolerance());
}

void depth_restore_ex(int type, int zbias, int semipass, int count) {
    if (type == 0) return;
    if (type == 1) {
        p_glUniform1f(zbias, 0.0f);
        const GLboolean stencil = glIsEnabled(GL_STENCIL_TEST), blend = glIsEnabled(GL_BLEND);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_BLEND);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDepthMask(GL_TRUE);
        if (semipass >= 0) p_glUniform1i(semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        if (stencil) glEnable(GL_STENCIL_TEST);
        if (blend) glEnable(GL_BLEND);
    }
    glDepthMask(GL_TRUE);
    glDepthFunc(GL_LESS);
    glDisable(GL_DEPTH_TEST);
    if (type == 2) glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

// ---- Seams ----

float pgxp_seam_width(void) {
    if (s_seam_fine_px < 0.0f) s_seam_fine_px = std::max(0.0f, env_float("PSX_PGXP_SEAM_PX", 1.0f));
    if (s_out_scale < 2) return 0.0f;
    if (s_pgxp_seam == 2) return 0.5f;
    if (s_pgxp_seam == 1) return s_seam_fine_px / static_cast<float>(s_out_scale);
    return 0.0f;
}

int seam_expand(float xs[3], float ys[3], float width, float bary[9]) {
    if (!(width > 0.0f)) return 0;
    const float a = cross(xs[1] - xs[0], ys[1] - ys[0], xs[2] - xs[0], ys[2] - ys[0]);
    if (std::fabs(a) < 0.0001f) return 0;
    float nx[3], ny[3];  // outward normal of edge k: from vertex k to vertex k+1
    const float s = a > 0.0f ? 1.0f : -1.0f;
    for (int k = 0; k < 3; ++k) {
        const int b = (k + 1) % 3;
        const float dx = xs[b] - xs[k], dy = ys[b] - ys[k];
        const float len = std::sqrt(dx * dx + dy * dy);
        if (len < 0.00001f) return 0;
        nx[k] = s * dy / len;
        ny[k] = s * -dx / len;
    }
    float mx[3], my[3];
    for (int k = 0; k < 3; ++k) {
        const int ea = (k + 2) % 3, eb = k;  // the edges into and out of vertex k
        const float sx = nx[ea] + nx[eb], sy = ny[ea] + ny[eb];
        const float c = 1.0f + nx[ea] * nx[eb] + ny[ea] * ny[eb];
        float dx, dy;
        if (c < 0.25f) {
            const float len = std::sqrt(sx * sx + sy * sy);
            if (len <= 0.000001f) {
                dx = sx;
                dy = sy;
            } else {
                dx = sx * 2.0f / len;
                dy = sy * 2.0f / len;
            }
        } else {
            dx = sx / c;
            dy = sy / c;
        }
        mx[k] = xs[k] + width * dx;
        my[k] = ys[k] + width * dy;
    }
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 3; ++i) {
            const int j1 = (i + 1) % 3, j2 = (i + 2) % 3;
            bary[3 * k + i] = ((my[k] - ys[j1]) * (xs[j2] - xs[j1]) - (ys[j2] - ys[j1]) * (mx[k] - xs[j1])) / a;
        }
    }
    for (int k = 0; k < 3; ++k) {
        xs[k] = mx[k];
        ys[k] = my[k];
    }
    ++s_seam_tris;
    return 1;
}

void seam_attr(const float bary[9], float *attrs, u32 stride, u32 count, const float weights[3]) {
    float src[3][3];
    for (int v = 0; v < 3; ++v)
        for (u32 c = 0; c < count && c < 3; ++c) src[v][c] = attrs[v * stride + c];
    for (int k = 0; k < 3; ++k) {
        const float *l = bary + 3 * k;
        double g = 0.0;
        if (weights) g = double{l[0]} * weights[0] + double{l[1]} * weights[1] + double{l[2]} * weights[2];
        for (u32 c = 0; c < count && c < 3; ++c) {
            double r;
            if (weights && g > 1e-12)
                r = (double{l[0]} * weights[0] * src[0][c] + double{l[1]} * weights[1] * src[1][c] +
                     double{l[2]} * weights[2] * src[2][c]) / g;
            else
                r = double{l[0]} * src[0][c] + double{l[1]} * src[1][c] + double{l[2]} * src[2][c];
            attrs[k * stride + c] = static_cast<float>(r);
        }
    }
}

void pgxp_seam_depths(const float bary[9], float z[3]) {
    const float old[3] = {z[0], z[1], z[2]};
    for (int k = 0; k < 3; ++k) {
        const float *l = bary + 3 * k;
        const double inv = l[0] / double{old[0]} + l[1] / double{old[1]} + l[2] / double{old[2]};
        double d = inv > 1e-9 ? 1.0 / inv : old[k];
        // Whole numbers, so that the packed alpha code decodes the mask bit and dither exactly.
        d = std::clamp(std::round(d), 1.0, 65535.0);
        z[k] = static_cast<float>(d);
    }
}

// ---- Triangle log ----

FILE *pgxp_tri_log(void) {
    if (!s_log_checked) {
        s_log_checked = true;
        const char *p = platform_env_get("PSX_PGXP_TRI_LOG");
        if (p && *p) std::snprintf(s_log_path, sizeof s_log_path, "%s", p);
    }
    if (!s_log_path[0]) return nullptr;
    char on[416];
    std::snprintf(on, sizeof on, "%s.on", s_log_path);
    // Both opens never wait: a FIFO as the switch file counts as no switch, and a log path that
    // is a FIFO nobody reads (or a folder) is refused, named once, instead of holding the thread.
    const int probe = platform_open_regular(on, ~u64{0}, nullptr);
    if (probe >= 0) {
        ::close(probe);
    } else {
        if (s_log_file) {
            std::fclose(s_log_file);
            s_log_file = nullptr;
        }
        return nullptr;
    }
    if (!s_log_file) {
        PlatformReadFailure failure;
        const int fd = platform_open_output(s_log_path, O_WRONLY | O_CREAT | O_APPEND, 0666, &failure);
        if (fd >= 0 && !(s_log_file = ::fdopen(fd, "ab"))) ::close(fd);
        if (fd < 0 && !s_log_refused) {
            s_log_refused = true;
            std::fprintf(stderr, "quillmere: PGXP triangle log '%s' %s\n", echo_path(s_log_path).c_str(),
                         failure.what.c_str());
        }
    }
    return s_log_file;
}

int pgxp_tri_log_tri(char kind, int depth, int semi, const float *verts, u32 stride) {
    FILE *f = pgxp_tri_log();
    if (!f || !verts) return 0;
    int n = std::fprintf(f, "%c %d %d %d", kind, depth, semi, s_pz_valid ? 1 : 0);
    for (int i = 0; i < 3; ++i)
        n += std::fprintf(f, " %.3f %.3f %.1f", static_cast<double>(verts[i * stride]),
                          static_cast<double>(verts[i * stride + 1]), s_pz_valid ? static_cast<double>(s_pz[i]) : 0.0);
    n += std::fprintf(f, " area %d %d %d %d\n", s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    return n;
}
}
