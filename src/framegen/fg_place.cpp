// Vertex placement for generated frames: per-vertex displacements from the camera fit, neighbour
// search along placed edges, neighbour hash, welding, small-view hold and edge margins.
//
// Float-to-integer conversions (grid cells, hash keys) are range-checked first: a vertex whose
// position is NaN or far off screen is skipped by the step that needed its cell or key.
#include "framegen/fg_place.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "framegen/fg_view_motion.h"

namespace {

constexpr float kCellSize = 16.0f;
constexpr int kGridMin = -64, kGridMax = 128;
constexpr double kMaxEdgeCells = 4096;
// A neighbour is placed from an edge only when it lies closer to it than this many pixels.
constexpr float kEdgeReach = 0.75f;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using Block = std::unique_ptr<void, FreeDeleter>;

template <typename T>
T *alloc_array(Block &owner, size_t n) {
    owner.reset(std::malloc(n ? n * sizeof(T) : 1));
    return static_cast<T *>(owner.get());
}

bool placed(u8 state) { return state == FG_VERTEX_CAMERA || state == FG_VERTEX_OBJECT; }

// The nearest integer of 16 x the screen coordinate (halves away from zero).
bool screen_key(float s, s32 *key) {
    const double v = 16.0 * s;
    if (!(std::fabs(v) <= 1073741824.0)) return false;
    s32 k = static_cast<s32>(v);  // in range: truncation is defined
    const double rest = v - k;
    k += rest >= 0.5 ? 1 : (rest <= -0.5 ? -1 : 0);
    *key = k;
    return true;
}

// The neighbour grid's cell of a screen coordinate, within the grid's bounds.
bool grid_cell(double s, int *cell) {
    const double c = std::floor(s / kCellSize);
    if (!(c >= kGridMin && c <= kGridMax)) return false;
    *cell = static_cast<int>(c);
    return true;
}

// The cells that a span of screen coordinates touches on one axis.
struct CellSpan {
    double lo, hi;
    CellSpan(double a, double b)
        : lo(std::floor(std::min(a, b) / kCellSize)), hi(std::floor(std::max(a, b) / kCellSize)) {}
    double cells() const { return hi - lo + 1; }
    // The part within the grid's cells g0..g1; false when there is none.
    bool clip(int g0, int g1, int *from, int *to) const {
        if (!(hi >= g0 && lo <= g1)) return false;
        *from = static_cast<int>(std::max<double>(lo, g0));
        *to = static_cast<int>(std::min<double>(hi, g1));
        return true;
    }
};

// Open-addressing table of displacement sums keyed by two int32 values, linear probing; sized to
// a power of two at least twice the keys it will hold, so probing always ends.
struct SumEntry {
    s32 kx, ky;
    float sx, sy;
    u32 count;  // 0 = empty slot
};

class SumTable {
public:
    bool init(Block &owner, u64 min_entries) {
        u64 size = 64;
        while (size < min_entries) size *= 2;
        if (size > (u64{1} << 31)) return false;
        entries_ = alloc_array<SumEntry>(owner, size);
        if (!entries_) return false;
        std::memset(entries_, 0, size * sizeof(SumEntry));
        mask_ = static_cast<u32>(size - 1);
        return true;
    }
    // The entry of the key; an empty one is claimed when insert is set, else null.
    SumEntry *find(s32 kx, s32 ky, bool insert) {
        const u32 h = (73856093u * static_cast<u32>(kx)) ^ (19349663u * static_cast<u32>(ky));
        for (u32 i = h & mask_;; i = (i + 1) & mask_) {
            SumEntry &e = entries_[i];
            if (e.count == 0) {
                if (!insert) return nullptr;
                e.kx = kx;
                e.ky = ky;
                return &e;
            }
            if (e.kx == kx && e.ky == ky) return &e;
        }
    }

    s32 index_of(const SumEntry *e) const { return static_cast<s32>(e - entries_); }
    const SumEntry &at(s32 i) const { return entries_[i]; }

private:
    SumEntry *entries_ = nullptr;
    u32 mask_ = 0;
};

struct Placement {
    const FgPrimList *list;
    const FgVertexPlace *states;
    u32 nverts;
    float *dx, *dy;
    u8 *resolved;
};

// A view's camera motion at the phase as one affine map of second-frame camera space: the
// first-frame position q = R^T (pos - t) moved by the partial motion, Rx q + phase t, is
// M pos + c with M = Rx R^T and c = phase t - M t.
struct CameraMap {
    double M[9], c[3];
    CameraMap() = default;
    CameraMap(const FgCamView &view, double phase) {
        FgViewMotion m;
        fg_view_motion(&view, phase, &m);
        fg_view_motion_affine(&m, M, c);
    }
};

bool has_motion(const Placement &pl, u32 v) { return !std::isnan(pl.dx[v]) && !std::isnan(pl.dy[v]); }

// Camera vertices through the partial camera motion, object vertices linearly; the depth may not
// fall below a quarter of the vertex's own (nor below 16). Returns the clamped count.
u32 displace_placed(const Placement &pl, const CameraMap *maps, u32 views, double phase) {
    u32 clamped = 0;
    for (u32 v = 0; v < pl.nverts; ++v) {
        pl.dx[v] = pl.dy[v] = 0;
        const FgVertexPlace &st = pl.states[v];
        if (!placed(st.state) || st.view < 0 || static_cast<u32>(st.view) >= views) continue;
        const FgPrim &prim = pl.list->items[v / 3];
        const int k = static_cast<int>(v % 3);
        const double pos[3] = {prim.pos[k][0], prim.pos[k][1], prim.pos[k][2]};
        if (pos[2] < 1) continue;
        double p[3];
        if (st.state == FG_VERTEX_OBJECT) {
            for (int i = 0; i < 3; ++i) p[i] = st.older[i] + (pos[i] - st.older[i]) * phase;
        } else {
            const CameraMap &m = maps[st.view];
            for (int i = 0; i < 3; ++i) {
                const double *row = m.M + 3 * i;
                p[i] = row[0] * pos[0] + row[1] * pos[1] + row[2] * pos[2] + m.c[i];
            }
        }
        const double zmin = std::max(0.25 * pos[2], 16.0);
        if (p[2] < zmin) {
            p[2] = zmin;
            ++clamped;
        }
        const double h = prim.h[k];
        pl.dx[v] = static_cast<float>(h * (p[0] / p[2] - pos[0] / pos[2]));
        pl.dy[v] = static_cast<float>(h * (p[1] / p[2] - pos[1] / pos[2]));
    }
    return clamped;
}

// Neighbour vertices lying on an edge between two placed vertices (within kEdgeReach pixels)
// take the displacement interpolated along the nearest such edge.
void resolve_on_edges(const Placement &pl) {
    // Only neighbour vertices are listed, so the grid spans their cells (within the bounds).
    int gx0 = kGridMax, gy0 = kGridMax, gx1 = kGridMin, gy1 = kGridMin;
    for (u32 v = 0; v < pl.nverts; ++v) {
        if (pl.states[v].state != FG_VERTEX_NEIGHBOUR) continue;
        const FgPrim &p = pl.list->items[v / 3];
        int cx, cy;
        if (!grid_cell(p.sx[v % 3], &cx) || !grid_cell(p.sy[v % 3], &cy)) continue;
        gx0 = std::min(gx0, cx), gx1 = std::max(gx1, cx);
        gy0 = std::min(gy0, cy), gy1 = std::max(gy1, cy);
    }
    if (gx0 > gx1) return;
    const int gw = gx1 - gx0 + 1, gh = gy1 - gy0 + 1;
    Block owner;
    s32 *heads = alloc_array<s32>(owner, size_t{static_cast<u32>(gw * gh)} + 2 * size_t{pl.nverts});
    if (!heads) return;
    s32 *next = heads + gw * gh;
    float *best = reinterpret_cast<float *>(next + pl.nverts);
    std::fill(heads, heads + gw * gh, -1);
    for (u32 v = 0; v < pl.nverts; ++v) {
        best[v] = kEdgeReach;
        if (pl.states[v].state != FG_VERTEX_NEIGHBOUR) continue;
        const FgPrim &p = pl.list->items[v / 3];
        int cx, cy;
        if (!grid_cell(p.sx[v % 3], &cx) || !grid_cell(p.sy[v % 3], &cy)) continue;
        s32 &head = heads[(cy - gy0) * gw + (cx - gx0)];
        next[v] = head;
        head = static_cast<s32>(v);
    }

    for (u32 i = 0; i < pl.list->count; ++i) {
        const FgPrim &prim = pl.list->items[i];
        for (int e = 0; e < 3; ++e) {
            const u32 a = 3 * i + e, b = 3 * i + (e + 1) % 3;
            // An end without a usable displacement would spread NaN to its neighbours.
            if (!placed(pl.states[a].state) || !placed(pl.states[b].state)) continue;
            if (!has_motion(pl, a) || !has_motion(pl, b)) continue;
            const double ax = prim.sx[e], ay = prim.sy[e];
            const double ex = prim.sx[(e + 1) % 3] - ax, ey = prim.sy[(e + 1) % 3] - ay;
            const double len2 = ex * ex + ey * ey;
            if (!(len2 >= 1) || !std::isfinite(len2)) continue;
            const CellSpan bx(ax, ax + ex), by(ay, ay + ey);
            if (!(bx.cells() * by.cells() <= kMaxEdgeCells)) continue;
            int cx0, cx1, cy0, cy1;
            if (!bx.clip(gx0, gx1, &cx0, &cx1) || !by.clip(gy0, gy1, &cy0, &cy1)) continue;
            for (int cy = cy0; cy <= cy1; ++cy)
                for (int cx = cx0; cx <= cx1; ++cx)
                    for (s32 v = heads[(cy - gy0) * gw + (cx - gx0)]; v >= 0; v = next[v]) {
                        const FgPrim &pp = pl.list->items[v / 3];
                        const double px = pp.sx[v % 3] - ax, py = pp.sy[v % 3] - ay;
                        const double t = (px * ex + py * ey) / len2;
                        if (!(t > 0 && t < 1)) continue;
                        const double dist = std::hypot(px - t * ex, py - t * ey);
                        if (!(dist < best[v])) continue;
                        best[v] = static_cast<float>(dist);
                        pl.dx[v] = static_cast<float>(pl.dx[a] + (double{pl.dx[b]} - pl.dx[a]) * t);
                        pl.dy[v] = static_cast<float>(pl.dy[a] + (double{pl.dy[b]} - pl.dy[a]) * t);
                        pl.resolved[v] = 1;
                    }
        }
    }
}

// The other neighbour vertices: the mean motion of the placed vertices of every primitive they
// belong to, averaged per screen position. Returns the guessed count (contributions from a
// primitive whose placed vertices disagree by more than a pixel).
u32 resolve_from_hash(const Placement &pl, u32 neighbours) {
    Block owner;
    SumTable table;
    if (!table.init(owner, 2 * u64{neighbours})) return 0;
    u32 guessed = 0;
    for (u32 i = 0; i < pl.list->count; ++i) {
        const FgPrim &prim = pl.list->items[i];
        const u32 base = 3 * i;
        double mx = 0, my = 0;
        int n = 0;
        for (u32 v = base; v < base + 3; ++v)
            if (placed(pl.states[v].state) && has_motion(pl, v)) {
                mx += pl.dx[v];
                my += pl.dy[v];
                ++n;
            }
        if (n == 0) continue;
        mx /= n;
        my /= n;
        double spread = 0;
        for (u32 v = base; v < base + 3; ++v)
            if (placed(pl.states[v].state) && has_motion(pl, v)) {
                const double ddx = pl.dx[v] - mx, ddy = pl.dy[v] - my;
                spread = std::max(spread, ddx * ddx + ddy * ddy);
            }
        for (int k = 0; k < 3; ++k) {
            const u32 v = base + k;
            s32 kx, ky;
            if (pl.states[v].state != FG_VERTEX_NEIGHBOUR || pl.resolved[v]) continue;
            if (!screen_key(prim.sx[k], &kx) || !screen_key(prim.sy[k], &ky)) continue;
            SumEntry *e = table.find(kx, ky, true);
            e->sx += static_cast<float>(mx);
            e->sy += static_cast<float>(my);
            e->count += 1;
            if (spread > 1) ++guessed;
        }
    }
    for (u32 v = 0; v < pl.nverts; ++v) {
        s32 kx, ky;
        if (pl.states[v].state != FG_VERTEX_NEIGHBOUR || pl.resolved[v]) continue;
        const FgPrim &prim = pl.list->items[v / 3];
        if (!screen_key(prim.sx[v % 3], &kx) || !screen_key(prim.sy[v % 3], &ky)) continue;
        if (const SumEntry *e = table.find(kx, ky, false)) {
            pl.dx[v] = e->sx / e->count;
            pl.dy[v] = e->sy / e->count;
        }
    }
    return guessed;
}

// The weld key: the view index as a byte in the top bits of the x key, so that only vertices of
// one view meet.
bool weld_key(const FgPrim &prim, int k, s8 view, s32 *kx, s32 *ky) {
    if (!screen_key(prim.sx[k], kx) || !screen_key(prim.sy[k], ky)) return false;
    *kx = static_cast<s32>(static_cast<u32>(*kx) ^ (u32{static_cast<u8>(view)} << 24));
    return true;
}

// Coincident vertices of one view take the average displacement of their screen position. A NaN
// displacement takes no part in the sum (it would spoil every vertex it meets) and is replaced by
// the others' average.
void weld(const Placement &pl) {
    constexpr s32 kNone = -1, kLater = -2;  // no key; NaN displacement, looked up after the sums
    Block owner, slots_owner;
    SumTable table;
    s32 *slot = alloc_array<s32>(slots_owner, pl.nverts);
    if (!slot || !table.init(owner, 6 * u64{pl.list->count})) return;
    for (u32 v = 0; v < pl.nverts; ++v) {
        const FgVertexPlace &st = pl.states[v];
        s32 kx, ky;
        slot[v] = kNone;
        if (st.state == FG_VERTEX_UNCHANGED) continue;
        if (!weld_key(pl.list->items[v / 3], v % 3, st.view, &kx, &ky)) continue;
        if (!has_motion(pl, v)) {
            slot[v] = kLater;
            continue;
        }
        SumEntry *e = table.find(kx, ky, true);
        slot[v] = table.index_of(e);
        e->sx += pl.dx[v];
        e->sy += pl.dy[v];
        e->count += 1;
    }
    for (u32 v = 0; v < pl.nverts; ++v) {
        const SumEntry *e = nullptr;
        if (slot[v] >= 0) {
            e = &table.at(slot[v]);
        } else if (slot[v] == kLater) {
            s32 kx, ky;
            if (weld_key(pl.list->items[v / 3], v % 3, pl.states[v].view, &kx, &ky)) e = table.find(kx, ky, false);
        }
        if (!e) continue;
        pl.dx[v] = e->sx / e->count;
        pl.dy[v] = e->sy / e->count;
    }
}

float view_area(const FgCamView &v) { return (v.area[2] - v.area[0]) * (v.area[3] - v.area[1]); }

void hold_small_views(const Placement &pl, const FgCamFit &fit, u32 views) {
    float largest = 0;
    for (u32 v = 0; v < views; ++v) largest = std::max(largest, view_area(fit.view[v]));
    const float threshold = 0.15f * largest;
    bool small[FG_CAM_MAX_VIEWS] = {};
    for (u32 v = 0; v < views; ++v) small[v] = view_area(fit.view[v]) < threshold;
    for (u32 v = 0; v < pl.nverts; ++v) {
        const s8 view = pl.states[v].view;
        if (view >= 0 && static_cast<u32>(view) < views && small[view]) pl.dx[v] = pl.dy[v] = 0;
    }
}

// How far content at each view edge moved inwards (left, top, right, bottom per view).
void measure_margins(const Placement &pl, const FgCamFit &fit, u32 views, float *margins) {
    for (u32 v = 0; v < pl.nverts; ++v) {
        const FgVertexPlace &st = pl.states[v];
        if (st.state == FG_VERTEX_UNCHANGED || st.view < 0 || static_cast<u32>(st.view) >= views) continue;
        if (!has_motion(pl, v)) continue;
        const FgPrim &prim = pl.list->items[v / 3];
        const float sx = prim.sx[v % 3], sy = prim.sy[v % 3];
        const float x = sx + pl.dx[v], y = sy + pl.dy[v];
        const float *a = fit.view[st.view].area;
        float *m = margins + 4 * st.view;
        if (a[0] + 1 >= sx) m[0] = std::max(m[0], x - a[0]);
        if (a[1] + 1 >= sy) m[1] = std::max(m[1], y - a[1]);
        if (sx >= a[2] - 1) m[2] = std::max(m[2], a[2] - x);
        if (sy >= a[3] - 1) m[3] = std::max(m[3], a[3] - y);
    }
}

}  // namespace

extern "C" void fg_cam_place(const FgPrimList *list, FgCamFit *fit, const FgVertexPlace *states, double phase,
                             float *px, float *py, float *margins) {
    for (u32 i = 0; i < list->count; ++i)
        for (int k = 0; k < 3; ++k) {
            px[3 * i + k] = list->items[i].sx[k];
            py[3 * i + k] = list->items[i].sy[k];
        }
    if (margins) std::fill(margins, margins + 4 * FG_CAM_MAX_VIEWS, 0.0f);
    if (!(phase < 1) || !fit->ok) return;  // a NaN phase places nothing
    phase = std::max(phase, 0.0);

    const u32 views = std::min<u32>(fit->views, FG_CAM_MAX_VIEWS);
    CameraMap maps[FG_CAM_MAX_VIEWS];
    for (u32 v = 0; v < views; ++v) maps[v] = CameraMap(fit->view[v], phase);

    const u32 nverts = 3 * list->count;
    Block owner;
    float *disp = alloc_array<float>(owner, 2 * size_t{nverts} + (nverts + 3) / 4);
    if (!disp) return;
    Placement pl = {list, states, nverts, disp, disp + nverts, reinterpret_cast<u8 *>(disp + 2 * size_t{nverts})};
    std::memset(pl.resolved, 0, nverts);

    const u32 clamped = displace_placed(pl, maps, views, phase);
    u32 guessed = 0;
    u32 neighbours = 0;
    for (u32 v = 0; v < nverts; ++v) neighbours += states[v].state == FG_VERTEX_NEIGHBOUR;
    if (neighbours) {
        resolve_on_edges(pl);
        guessed = resolve_from_hash(pl, neighbours);
    }
    weld(pl);
    fit->clamped = clamped;
    fit->guessed = guessed;
    if (fit->hold_small_views) hold_small_views(pl, *fit, views);
    for (u32 v = 0; v < nverts; ++v) {
        px[v] += pl.dx[v];
        py[v] += pl.dy[v];
    }
    if (margins) measure_margins(pl, *fit, views, margins);
}
