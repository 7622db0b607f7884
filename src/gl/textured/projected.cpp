// Projected triangles of the native-wide path: clipped in homogeneous space against the near
// plane and the widened drawing area, then fanned into textured triangles with precise
// positions, perspective weights and projected texel coordinates.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/renderer/gl_state.h"
#include "gl/rthread/gl_rth.h"
#include "gl/textured/gl_textured.h"
#include "gl/wide/wide_surfaces.h"
#include "present/render_thread.h"

namespace {

// Clipping a convex polygon against one plane adds at most one point, so five planes turn three
// vertices into at most eight. The limit leaves one to spare, and clip checks it before each
// write.
constexpr int kMaxPoints = 9;  // three vertices through five planes

using Poly = GlProjectedVertex[kMaxPoints + 1];

// Works on undivided x, y and w, where texel coordinates and colours also change linearly along an
// edge, so one t serves all eight fields. t = 0 gives a and t = 1 gives b.
GlProjectedVertex lerp(const GlProjectedVertex &a, const GlProjectedVertex &b, double t) {
    return GlProjectedVertex{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.w + (b.w - a.w) * t,
                             a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t, a.r + (b.r - a.r) * t,
                             a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// Keeps the points whose distance to the plane is not negative; answers the new count.
template <typename Dist>
int clip(const GlProjectedVertex *in, int n, GlProjectedVertex *out, Dist dist) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        // For i = 0 the previous point is the last one, so the closing edge is clipped too.
        const GlProjectedVertex &prev = in[(i + n - 1) % n], &cur = in[i];
        const double dp = dist(prev), dc = dist(cur);
        // The signs differ, so dp - dc cannot be zero: dp = -1 and dc = 3 give t = 0.25. The
        // crossing goes out before cur to keep the points in order round the polygon.
        if ((dp < 0) != (dc < 0) && m < kMaxPoints) out[m++] = lerp(prev, cur, dp / (dp - dc));
        if (dc >= 0 && m < kMaxPoints) out[m++] = cur;
    }
    return m;
}

}  // namespace

extern "C" {

int gl_renderer_projective_supported(void) {
    // While recording, whether a wide surface will be current comes from the mirror.
    const bool current = s_rth_on && !rt_on_render_thread() && !rt_held() ? s_rthm_cur != 0
                                                                          : wide_current_surface() != 0;
    return s_raster_ok && current && !s_cpu_auth_dual && !s_hd_native_authority && !s_depth24_skip_up;
}

// Answers 0 when clipping leaves nothing to draw. A recorded triangle answers 1 at once, before
// any clipping has been done.
int gl_renderer_draw_projected_triangle(const GlProjectedVertex v[3], u32 texpage, int clut_x, int clut_y,
                                        int raw, int semi, int perspective) {
    // Recorded as op 28: the three vertex records, then the six 32-bit arguments.
    if (rth_record_mode()) {
        // 216 bytes are the 192 of the vertices plus six arguments of 4. Null means the record was
        // refused.
        if (u8 *p = rt_cmd_begin(RT_OP_PROJECTED, rth_draw_flags(), 216)) {
            static_assert(sizeof(GlProjectedVertex) * 3 == 192, "three 64-byte vertex records");
            std::memcpy(p, v, 192);
            // The casts keep the bit pattern, so an opaque semi of -1 travels as 0xFFFFFFFF.
            const u32 args[6] = {texpage & 0xFFFFu, static_cast<u32>(clut_x) & 0xFFFFu,
                                 static_cast<u32>(clut_y) & 0xFFFFu, static_cast<u32>(raw), static_cast<u32>(semi),
                                 static_cast<u32>(perspective)};
            std::memcpy(p + 192, args, sizeof args);
            rt_cmd_commit();
            return 1;
        }
        // The context has to be taken before falling through, because the code below draws
        // directly.
        gl_rth_acquire("projected_oversize");
    }
    // Bounds come from the unclipped vertices, so clipping cannot shrink the texel range and all
    // triangles of the fan share one.
    int bounds[4] = {static_cast<int>(v[0].u), static_cast<int>(v[0].v), static_cast<int>(v[0].u),
                     static_cast<int>(v[0].v)};
    for (int i = 1; i < 3; ++i) {
        bounds[0] = std::min(bounds[0], static_cast<int>(v[i].u));
        bounds[1] = std::min(bounds[1], static_cast<int>(v[i].v));
        bounds[2] = std::max(bounds[2], static_cast<int>(v[i].u));
        bounds[3] = std::max(bounds[3], static_cast<int>(v[i].v));
    }
    // c takes a drawing x to the wide surface, which therefore spans -c to wide_width() - c. With
    // c = 50, a width of 420 and an area of 0 to 319, left is -51 and right is 371.
    const double c = wide_view_shift() + wide_offset() - wide_current_base();
    const double left = std::min(static_cast<double>(s_area_x1), -c) - 1.0;
    const double right = std::max(static_cast<double>(s_area_x2 + 1), wide_width() - c) + 1.0;
    const double top = s_area_y1 - 1.0, bottom = s_area_y2 + 1.0;

    Poly a, b;
    std::copy(v, v + 3, a);
    int n = 3;
    // The near plane keeps w at 1 or more, so the divisions by w below are sound. The other tests
    // are x / w and y / w against an edge, multiplied out by w. The two buffers swap roles at each
    // step, and after five steps the result is in b.
    n = clip(a, n, b, [](const GlProjectedVertex &p) { return p.w - 1.0; });
    n = clip(b, n, a, [&](const GlProjectedVertex &p) { return p.x - left * p.w; });
    n = clip(a, n, b, [&](const GlProjectedVertex &p) { return right * p.w - p.x; });
    n = clip(b, n, a, [&](const GlProjectedVertex &p) { return p.y - top * p.w; });
    n = clip(a, n, b, [&](const GlProjectedVertex &p) { return bottom * p.w - p.y; });
    if (n < 3) return 0;

    // A convex polygon of n points fans into n - 2 triangles round point 0: five points give 0 1
    // 2, 0 2 3 and 0 3 4.
    for (int t = 1; t + 1 < n; ++t) {
        const GlProjectedVertex *p[3] = {&b[0], &b[t], &b[t + 1]};
        int xs[3], ys[3], us[3], vs[3];
        float col[9];
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = static_cast<float>(p[i]->x / p[i]->w);
            s_pc_y[i] = static_cast<float>(p[i]->y / p[i]->w);
            // The integer corners serve the dirty marking and the backdrop gate, while the
            // vertices take the precise ones. floor keeps -0.5 at -1, where a cast would give 0.
            xs[i] = static_cast<int>(std::floor(s_pc_x[i]));
            ys[i] = static_cast<int>(std::floor(s_pc_y[i]));
            s_pq[i] = static_cast<float>(1.0 / p[i]->w);
            s_puv_u[i] = static_cast<float>(p[i]->u);
            s_puv_v[i] = static_cast<float>(p[i]->v);
            us[i] = static_cast<int>(p[i]->u);
            vs[i] = static_cast<int>(p[i]->v);
            col[i * 3] = static_cast<float>(p[i]->r);
            col[i * 3 + 1] = static_cast<float>(p[i]->g);
            col[i * 3 + 2] = static_cast<float>(p[i]->b);
        }
        // gpu_textured_triangle reads these inputs from shared state, so the flags are set for
        // each triangle and the inputs cleared after it, lest a later draw take them up.
        s_pc_valid = 1;
        s_pq_valid = perspective ? 1 : 0;
        s_puv_valid = 1;
        gpu_textured_triangle(xs, ys, us, vs, col, texpage, clut_x, clut_y, raw, semi, bounds);
        glb_clear_triangle_inputs();
    }
    return 1;
}
}
