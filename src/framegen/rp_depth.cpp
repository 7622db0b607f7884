// Reprojection's classification geometry on the CPU.
#include "framegen/rp_depth.h"

#include <cmath>
#include <cstdlib>

#include "framegen/fg_hud.h"
#include "framegen/fg_view_motion.h"

namespace {

// The vertex array starts at this many floats and doubles.
constexpr u32 kFirstCapacity = 0x50000;
// 2-D elements are at most this large.
constexpr float kFlatW = 160.0f, kFlatH = 120.0f;
// HUD matching tolerance in pixels.
constexpr float kHudTolerance = 24.0f;
// An object vertex moves on its own beyond this share of its depth (plus one unit).
constexpr float kOwnMotion = 0.04f;

// Growth may move this array, so a pointer from rp_depth_vertices holds only until the next push
// or free.
float *s_rp_v = nullptr;
u32 s_rp_v_cap = 0;  // floats
u8 *s_rp_needle = nullptr;
u32 s_rp_needle_n = 0, s_rp_needle_cap = 0;

// Doubles the capacity until the request fits: 700000 floats take it from 327680 through 655360 to
// 1310720. On failure the old array and its capacity remain valid.
bool reserve(u32 floats) {
    if (floats <= s_rp_v_cap) return true;
    u32 cap = s_rp_v_cap ? s_rp_v_cap : kFirstCapacity;
    while (cap < floats) {
        // Stops before a doubling could overflow the 32-bit count.
        if (cap > 0x7FFFFFFFu / 2) return false;
        cap *= 2;
    }
    void *p = std::realloc(s_rp_v, static_cast<size_t>(cap) * sizeof(float));
    if (!p) return false;
    s_rp_v = static_cast<float *>(p);
    s_rp_v_cap = cap;
    return true;
}

bool push_vertex(u32 *count, float x, float y, float iz, int cls, int view) {
    const u32 at = *count * RP_VERTEX_FLOATS;
    if (!reserve(at + RP_VERTEX_FLOATS)) return false;
    // Taken after reserve(), which may have moved the array. The count rises only once the vertex
    // is written.
    float *v = s_rp_v + at;
    v[0] = x;
    v[1] = y;
    v[2] = iz;
    v[3] = static_cast<float>(cls);
    v[4] = static_cast<float>(view);
    ++*count;
    return true;
}

// Adds the display origin and then doubles to texels: x = 10 with ox = 4 lands at 28. Flat
// geometry carries inverse depth 0 and view 0.
bool push_flat_tri(u32 *count, const FgPrim &p, float ox, int cls) {
    for (int k = 0; k < 3; ++k)
        if (!push_vertex(count, (p.sx[k] + ox) * 2.0f, p.sy[k] * 2.0f, 0.0f, cls, 0)) return false;
    return true;
}

bool push_rect(u32 *count, const RpRect &r, float ox) {
    return rp_push_quad(count, (r.x0 + ox) * 2.0f, r.y0 * 2.0f, (r.x1 + ox) * 2.0f, r.y1 * 2.0f) != 0;
}

// One nonzero source among the three vertices is enough.
bool has_identities(const FgPrim &p) { return (p.src[0] | p.src[1] | p.src[2]) != 0; }

float area_of(const float a[4]) { return (a[2] - a[0]) * (a[3] - a[1]); }

float span(const float v[3]) { return std::fmax(v[0], std::fmax(v[1], v[2])) - std::fmin(v[0], std::fmin(v[1], v[2])); }

// The fitted view whose drawing area is the primitive's, or -1.
int view_of(const FgCamFit *fit, const FgPrim &p) {
    if (!fit) return -1;
    // Returns the index into fit->view, not the view value stored in the primitive; the two need
    // not be equal.
    for (u32 v = 0; v < fit->views && v < FG_CAM_MAX_VIEWS; ++v)
        if (fit->view[v].view == p.view) return static_cast<int>(v);
    return -1;
}

// Whether the primitive is a 2-D element (second pass).
bool flat_element(const FgPrim &p, float small) {
    // A small drawing area makes the primitive flat whatever its vertices are; otherwise it must
    // lack identities and fit within 160 x 120 pixels.
    if (area_of(p.area) < small) return true;
    return !has_identities(p) && span(p.sx) <= kFlatW && span(p.sy) <= kFlatH;
}

// Larger rectangles, such as a full-screen background, are left out of the second pass, where they
// would cover the world drawn over them.
bool flat_rect(const RpRect &r) { return r.x1 - r.x0 <= kFlatW && r.y1 - r.y0 <= kFlatH; }

// Classifies one triangle of the newer frame.
bool push_classified(u32 *count, const FgPrimList *prims, u32 i, const FgCamFit *fit, const FgVertexPlace *states,
                     const float views[4][4], const u8 *needles, float small, float ox) {
    const FgPrim &p = prims->items[i];
    if (states && fit) {
        const FgVertexPlace *s = states + 3 * static_cast<size_t>(i);
        // rp_prim_moves looks at the whole triangle, so its answer is kept and asked for at most
        // once.
        int moves = -1;  // decided on first need
        bool camera = true;
        for (int k = 0; k < 3 && camera; ++k) {
            bool placed = s[k].state == FG_VERTEX_CAMERA;
            if (!placed && s[k].state == FG_VERTEX_OBJECT) {
                if (moves < 0) moves = rp_prim_moves(prims, states, fit, i);
                placed = moves == 0;
            }
            // A depth of at least 1 keeps the inverse depth in 0..1, and the three vertices must
            // share one view because the triangle is warped by a single camera.
            camera = placed && p.pos[k][2] >= 1.0f && s[k].view == s[0].view;
        }
        const int v = s[0].view;
        // `views` has four rows, hence the 0..3 range; a zero fourth element marks a view without
        // an estimate.
        if (camera && v >= 0 && v <= 3 && static_cast<u32>(v) < fit->views && views[v][3] != 0.0f &&
            fit->view[v].ok && area_of(fit->view[v].area) >= small) {
            // World vertices store 1/Z, so a depth of 200 becomes 0.005.
            for (int k = 0; k < 3; ++k)
                if (!push_vertex(count, (p.sx[k] + ox) * 2.0f, p.sy[k] * 2.0f, 1.0f / p.pos[k][2], RP_CLASS_WORLD, v))
                    return false;
            return true;
        }
    }
    int cls = RP_CLASS_KEEP;
    const int v = view_of(fit, p);
    // Tested before the HUD flag, so a flagged triangle with identities in a large view is still
    // classed as still geometry.
    if (has_identities(p) && v >= 0 && v <= 3 && area_of(fit->view[v].area) >= small)
        cls = RP_CLASS_STILL;
    else if (needles && needles[i])
        cls = RP_CLASS_HUD;
    return push_flat_tri(count, p, ox, cls);
}

// The 2-D elements of one frame as class 0. marks: the HUD flags of the newer frame (its
// identity-less flagged triangles keep their class), null for the older frame.
bool push_flat_elements(u32 *count, const RpFrame &f, float ox, float small, const u8 *marks) {
    // Runs after the ordered pass, so what it appends covers earlier classes at the same texels.
    for (u32 r = 0; r < f.nrects; ++r)
        if (flat_rect(f.rects[r]) && !push_rect(count, f.rects[r], ox)) return false;
    for (u32 i = 0; i < f.prims->count; ++i) {
        const FgPrim &p = f.prims->items[i];
        if (!flat_element(p, small)) continue;
        // Appending this triangle again as class 0 would overwrite the HUD class it received in
        // the first pass.
        if (marks && marks[i] && !has_identities(p)) continue;
        if (!push_flat_tri(count, p, ox, RP_CLASS_KEEP)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

void rp_view_estimates(const FgPrimList *prims, const FgVertexPlace *states, float out[4][4]) {
    double sum[4][3] = {};
    u32 n[4] = {};
    if (prims && states)
        for (u32 i = 0; i < prims->count; ++i) {
            const FgPrim &p = prims->items[i];
            for (int k = 0; k < 3; ++k) {
                const FgVertexPlace &s = states[3 * static_cast<size_t>(i) + k];
                const float Z = p.pos[k][2], H = p.h[k];
                // The negated comparisons also reject NaN, which would spoil the whole mean.
                if (s.state != FG_VERTEX_CAMERA || s.view < 0 || s.view > 3 || !(Z >= 1.0f) || !(H > 0.0f)) continue;
                // Inverts the projection x = X H / Z + centre: x = 200, X = 50, H = 300 and Z =
                // 100 give a centre of 50.
                sum[s.view][0] += p.sx[k] - p.pos[k][0] * H / Z;
                sum[s.view][1] += p.sy[k] - p.pos[k][1] * H / Z;
                sum[s.view][2] += H;
                ++n[s.view];
            }
        }
    for (int v = 0; v < 4; ++v) {
        if (!n[v]) {
            out[v][0] = out[v][1] = 0.0f;
            out[v][2] = 1.0f;
            out[v][3] = 0.0f;
            continue;
        }
        for (int c = 0; c < 3; ++c) out[v][c] = static_cast<float>(sum[v][c] / n[v]);
        out[v][3] = 1.0f;
    }
}

// A largest view of 320 x 240 has area 76800 and gives 11520. Without a fit the result is 0, so
// the area test in flat_element rejects no ordinary area and the size test decides.
float rp_small_area(const FgCamFit *fit) {
    float best = 0.0f;
    if (fit)
        for (u32 v = 0; v < fit->views && v < FG_CAM_MAX_VIEWS; ++v) best = std::fmax(best, area_of(fit->view[v].area));
    return 0.15f * best;
}

// A result of 0 also covers what cannot be judged: missing input, an index out of range, or a
// vertex that is not an object of a view.
int rp_prim_moves(const FgPrimList *prims, const FgVertexPlace *states, const FgCamFit *fit, u32 i) {
    if (!prims || !states || !fit || i >= prims->count) return 0;
    const FgPrim &p = prims->items[i];
    const FgVertexPlace *s = states + 3 * static_cast<size_t>(i);
    for (int k = 0; k < 3; ++k)
        if (s[k].state != FG_VERTEX_OBJECT || s[k].view < 0) return 0;
    for (int k = 0; k < 3; ++k) {
        float M[9], c[3];
        // A vertex whose view yields no transform is skipped; the others can still show motion.
        if (!fg_view_affine(fit, s[k].view, 0.0, M, c)) continue;
        double d2 = 0;
        for (int r = 0; r < 3; ++r) {
            // Carries the vertex by the camera motion alone; its distance from the recorded older
            // position is the object's own motion.
            const double q = M[3 * r] * p.pos[k][0] + M[3 * r + 1] * p.pos[k][1] + M[3 * r + 2] * p.pos[k][2] + c[r];
            d2 += (q - s[k].older[r]) * (q - s[k].older[r]);
        }
        // The tolerance grows with depth: at Z = 499 it is 0.04 x 500 = 20 units. Squares are
        // compared, which avoids a root.
        const double lim = kOwnMotion * (std::fabs(p.pos[k][2]) + 1.0);
        if (d2 > lim * lim) return 1;
    }
    return 0;
}

int rp_push_quad(u32 *count, float x0, float y0, float x1, float y1) {
    // Reserving all six vertices first means the pushes below cannot fail, so their results are
    // ignored and no partial quad is left.
    if (!reserve((*count + 6) * RP_VERTEX_FLOATS)) return 0;
    const float xy[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}};
    for (const auto &c : xy) push_vertex(count, c[0], c[1], 0.0f, RP_CLASS_KEEP, 0);
    return 1;
}

const u8 *rp_needle_fill(const FgPrimList *src, const FgPrimList *other, u32 *count) {
    *count = 0;
    // Reset first, so a failed allocation leaves rp_needle_data reporting no entries.
    s_rp_needle_n = 0;
    const u32 n = src ? src->count : 0;
    // The buffer only grows, and to exactly n bytes. An empty list skips matching and may return
    // null if nothing was ever allocated.
    if (n > s_rp_needle_cap) {
        void *p = std::realloc(s_rp_needle, n);
        if (!p) return nullptr;
        s_rp_needle = static_cast<u8 *>(p);
        s_rp_needle_cap = n;
    }
    if (n) fg_hud_match(src, other, kHudTolerance, s_rp_needle);
    s_rp_needle_n = n;
    *count = n;
    return s_rp_needle;
}

const u8 *rp_needle_data(u32 *count) {
    *count = s_rp_needle_n;
    return s_rp_needle;
}

int rp_depth_build(const RpFrame *src, const RpFrame *other, const FgCamFit *fit, const FgVertexPlace *states,
                   const float views[4][4], const u8 *needles, u32 *count) {
    *count = 0;
    const float small = rp_small_area(fit);
    const FgPrimList *prims = src->prims;
    // Triangles and rectangles in drawing order: later ones win.
    u32 r = 0;
    // Merges two lists sorted by draw index. Triangles 2 and 7 with a rectangle 5 come out as 2,
    // 5, 7; on equal indices the triangle comes first. The extra round with i == count flushes the
    // rectangles behind the last triangle.
    for (u32 i = 0; i <= prims->count; ++i) {
        const u32 at = i < prims->count ? prims->items[i].draw_index : 0xFFFFFFFFu;
        for (; r < src->nrects && src->rects[r].draw_index < at; ++r)
            if (!push_rect(count, src->rects[r], src->ox)) return 0;
        if (i < prims->count && !push_classified(count, prims, i, fit, states, views, needles, small, src->ox))
            return 0;
    }
    // Picks up rectangles whose index equals the end marker, which the strict comparison above
    // leaves behind.
    for (; r < src->nrects; ++r)
        if (!push_rect(count, src->rects[r], src->ox)) return 0;
    // The flat elements go last so that they win over the world: first the newer frame's, then the
    // older frame's with its own origin offset.
    if (!push_flat_elements(count, *src, src->ox, small, needles)) return 0;
    if (other && other->prims && !push_flat_elements(count, *other, other->ox, small, nullptr)) return 0;
    return 1;
}

const float *rp_depth_vertices(void) { return s_rp_v; }

// Zeroing the capacities with the pointers lets the next build or fill allocate afresh.
void rp_depth_free(void) {
    std::free(s_rp_v);
    s_rp_v = nullptr;
    s_rp_v_cap = 0;
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_n = s_rp_needle_cap = 0;
}

}  // extern "C"
