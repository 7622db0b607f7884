// Camera fit between two recorded real frames: pairing, per-view rigid motion by seeded random
// sampling and refinement, checks, and the classification of the second frame's vertices.
#include "framegen/fg_camfit.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "framegen/fg_view_motion.h"

namespace {

constexpr const char *kNoProjections = "no projections";
constexpr const char *kTooManyViews = "too many views";
constexpr const char *kOutOfMemory = "out of memory";
constexpr const char *kFewPairs = "few pairs";
constexpr const char *kNoConsistentCamera = "no consistent camera";
constexpr const char *kFewInliers = "few inliers";
constexpr const char *kTurnedTooFar = "camera turned too far";
constexpr const char *kMovedTooFar = "camera moved too far";

// NaN after every number, NaNs equal among themselves.
int cmp_coord(float a, float b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : (na ? 1 : -1);
    return a < b ? -1 : (a > b ? 1 : 0);
}

inline int compare_sources(const FgSourceVertex &a, const FgSourceVertex &b) {
    if (a.id != b.id) return a.id < b.id ? -1 : 1;
    if (int c = cmp_coord(a.x, b.x)) return c;
    if (int c = cmp_coord(a.y, b.y)) return c;
    return cmp_coord(a.z, b.z);
}

inline bool source_less(const FgSourceVertex &a, const FgSourceVertex &b) { return compare_sources(a, b) < 0; }

bool same_source(const FgSourceVertex &a, const FgSourceVertex &b) {
    return a.id == b.id && a.x == b.x && a.y == b.y && a.z == b.z;
}

// Eigenvector of the largest eigenvalue of a symmetric 4 x 4 matrix (the first one on a tie), by
// cyclic Jacobi rotations.
void largest_eigenvector(double a[4][4], double out[4]) {
    double v[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    for (int sweep = 0; sweep < 50; ++sweep) {
        double off = 0;
        for (int p = 0; p < 4; ++p)
            for (int q = 0; q < 4; ++q)
                if (p != q) off += a[p][q] * a[p][q];
        if (off < 1e-30) break;
        for (int p = 0; p < 3; ++p)
            for (int q = p + 1; q < 4; ++q) {
                const double apq = a[p][q];
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (a[q][q] - a[p][p]) / (2 * apq);
                // tan of the rotation angle, the smaller root; 1 / (2 theta) where theta^2 overflows.
                double t = std::isinf(theta * theta) ? 0.5 / std::fabs(theta)
                                                     : 1 / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                if (theta < 0) t = -t;
                const double c = 1 / std::sqrt(t * t + 1), s = t * c, tau = s / (1 + c);
                // The rotated pair's element becomes exactly 0; leaving it at its rounding error
                // would keep the off-diagonal sum from ever reaching the stop threshold.
                a[p][p] -= t * apq;
                a[q][q] += t * apq;
                a[p][q] = a[q][p] = 0;
                for (int r = 0; r < 4; ++r) {
                    if (r != p && r != q) {
                        const double rp = a[r][p], rq = a[r][q];
                        a[r][p] = a[p][r] = rp - s * (rq + tau * rp);
                        a[r][q] = a[q][r] = rq + s * (rp - tau * rq);
                    }
                    const double vp = v[r][p], vq = v[r][q];
                    v[r][p] = vp - s * (vq + tau * vp);
                    v[r][q] = vq + s * (vp - tau * vq);
                }
            }
    }
    int best = 0;
    for (int i = 1; i < 4; ++i)
        if (a[i][i] > a[best][best]) best = i;
    for (int k = 0; k < 4; ++k) out[k] = v[k][best];
}

// Inlier counting runs over whole chunks of pairs (the tail padded with pairs that never count),
// so that the loop vectorises.
constexpr size_t kChunk = 256;

size_t round_up_chunk(size_t n) { return (n + kChunk - 1) / kChunk * kChunk; }

// Index of the first entry of each id in an id-sorted source array, by open addressing.
class IdIndex {
public:
    struct Slot {
        u32 id;
        s32 first;  // -1: empty
    };
    static size_t slots_for(size_t n) {
        size_t size = 16;
        while (size < 2 * n) size *= 2;
        return size;
    }
    IdIndex(Slot *slots, const FgSourceVertex *v, u32 n) : slots_(slots), v_(v), n_(n) {
        bits_ = 4;
        while ((size_t{1} << bits_) < 2 * size_t{n}) ++bits_;
        const u32 size = 1u << bits_;
        for (u32 i = 0; i < size; ++i) slots_[i] = Slot{0, -1};
        for (u32 i = 0; i < n; ++i) {
            if (i > 0 && v[i].id == v[i - 1].id) continue;
            u32 at = home(v[i].id);
            while (slots_[at].first >= 0) at = (at + 1) & (size - 1);
            slots_[at] = Slot{v[i].id, static_cast<s32>(i)};
        }
    }
    // The entries of id: [*begin, end), empty when absent.
    const FgSourceVertex *find(u32 id, const FgSourceVertex **end) const {
        const u32 mask = (1u << bits_) - 1;
        for (u32 at = home(id);; at = (at + 1) & mask) {
            const Slot &s = slots_[at];
            if (s.first < 0) break;
            if (s.id != id) continue;
            const FgSourceVertex *it = v_ + s.first, *last = it;
            while (last != v_ + n_ && last->id == id) ++last;
            *end = last;
            return it;
        }
        *end = v_;
        return v_;
    }

private:
    u32 home(u32 id) const { return (id * 0x9E3779B1u) >> (32 - bits_); }
    Slot *slots_;
    const FgSourceVertex *v_;
    u32 n_;
    int bits_;
};

// Working storage of one view's fit, allocated for the view and freed when it is done.
struct FitWork {
    FgSourceVertex *a;  // first list's sources of the view (3 per primitive of first)
    FgSourceVertex *b;  // second list's sources of the view (3 per primitive of second)
    s32 *b_pair;        // per b entry: its pair, or -1
    float *pa, *pb;     // per pair: first and second position, for fit_rigid
    double *pos;        // per pair, by axis: first x, y, z, second x, y, z (stride entries apart)
    size_t stride;      // pairs room, a whole number of chunks
    double *thr2;       // per pair: squared inlier distance
    u32 *idx;           // indices handed to fit_rigid
    u8 *inlier;         // per pair: inlier of the current model
    IdIndex::Slot *ids; // room for the id index of either list's sources
};

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

std::unique_ptr<void, FreeDeleter> alloc_work(size_t na, size_t nb, FitWork *w) {
    const size_t stride = round_up_chunk(nb), slots = IdIndex::slots_for(std::max(na, nb));
    // Largest alignment first.
    const size_t bytes = 7 * stride * sizeof(double) + slots * sizeof(IdIndex::Slot) +
                         (na + nb) * sizeof(FgSourceVertex) + nb * sizeof(s32) + 2 * nb * 3 * sizeof(float) +
                         nb * sizeof(u32) + nb;
    std::unique_ptr<void, FreeDeleter> block(std::malloc(bytes));
    if (!block) return block;
    char *p = static_cast<char *>(block.get());
    auto take = [&p](size_t n) {
        char *at = p;
        p += n;
        return at;
    };
    w->stride = stride;
    w->thr2 = reinterpret_cast<double *>(take(stride * sizeof(double)));
    w->pos = reinterpret_cast<double *>(take(6 * stride * sizeof(double)));
    w->ids = reinterpret_cast<IdIndex::Slot *>(take(slots * sizeof(IdIndex::Slot)));
    w->a = reinterpret_cast<FgSourceVertex *>(take(na * sizeof(FgSourceVertex)));
    w->b = reinterpret_cast<FgSourceVertex *>(take(nb * sizeof(FgSourceVertex)));
    w->b_pair = reinterpret_cast<s32 *>(take(nb * sizeof(s32)));
    w->pa = reinterpret_cast<float *>(take(nb * 3 * sizeof(float)));
    w->pb = reinterpret_cast<float *>(take(nb * 3 * sizeof(float)));
    w->idx = reinterpret_cast<u32 *>(take(nb * sizeof(u32)));
    w->inlier = reinterpret_cast<u8 *>(take(nb));
    return block;
}

// A model's motion, rotation row-major then translation.
struct Mover {
    double r[9], t[3];
    explicit Mover(const double model[7]) {
        fg_quat_matrix(model, r);
        std::memcpy(t, model + 4, sizeof t);
    }
};

// Inliers among one chunk of pairs starting at i0 (1.0 each: a double sum keeps the loop in one
// vector type and is exact).
double chunk_inliers(const Mover &m, const FitWork &w, size_t i0) {
    const size_t n = w.stride;
    const double *__restrict ax = w.pos + i0, *__restrict ay = ax + n, *__restrict az = ay + n;
    const double *__restrict bx = az + n, *__restrict by = bx + n, *__restrict bz = by + n;
    const double *__restrict thr2 = w.thr2 + i0;
    const double r0 = m.r[0], r1 = m.r[1], r2 = m.r[2], r3 = m.r[3], r4 = m.r[4], r5 = m.r[5], r6 = m.r[6],
                 r7 = m.r[7], r8 = m.r[8], t0 = m.t[0], t1 = m.t[1], t2 = m.t[2];
    double count = 0;
    for (size_t i = 0; i < kChunk; ++i) {
        const double ex = r0 * ax[i] + r1 * ay[i] + r2 * az[i] + t0 - bx[i];
        const double ey = r3 * ax[i] + r4 * ay[i] + r5 * az[i] + t1 - by[i];
        const double ez = r6 * ax[i] + r7 * ay[i] + r8 * az[i] + t2 - bz[i];
        count += ex * ex + ey * ey + ez * ez < thr2[i] ? 1.0 : 0.0;
    }
    return count;
}

// Pairs consistent with the model (quaternion and translation): within their inlier distance of
// the second position once moved. Counting stops once the count can no longer exceed beat; the
// result is then at most beat.
u32 count_inliers(const double model[7], const FitWork &w, u32 pairs, u32 beat) {
    const Mover m(model);
    double count = 0;
    for (size_t start = 0; start < pairs; start += kChunk) {
        if (count + static_cast<double>(pairs - start) <= beat) break;
        count += chunk_inliers(m, w, start);
    }
    return static_cast<u32>(count);
}

// Marks the inliers of the model in w.inlier; returns their count.
u32 mark_inliers(const double model[7], const FitWork &w, u32 pairs) {
    const Mover m(model);
    const size_t n = w.stride;
    u32 count = 0;
    for (size_t i = 0; i < pairs; ++i) {
        const double *a = w.pos + i, *b = a + 3 * n;
        double e2 = 0;
        for (int r = 0; r < 3; ++r) {
            const double e = m.r[3 * r] * a[0] + m.r[3 * r + 1] * a[n] + m.r[3 * r + 2] * a[2 * n] + m.t[r] - b[r * n];
            e2 += e * e;
        }
        w.inlier[i] = e2 < w.thr2[i];
        count += w.inlier[i];
    }
    return count;
}

// Median depth of the gathered second-list sources from a 64-bin histogram; non-finite depths
// take no part.
double median_depth(const FgSourceVertex *b, u32 n) {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    u32 finite = 0;
    for (u32 i = 0; i < n; ++i) {
        const double z = b[i].z;
        if (!std::isfinite(z)) continue;
        lo = std::min(lo, z);
        hi = std::max(hi, z);
        ++finite;
    }
    if (finite == 0) return 0;
    if (lo >= hi) return lo;
    u32 bins[64] = {};
    for (u32 i = 0; i < n; ++i) {
        const double z = b[i].z;
        if (std::isfinite(z)) ++bins[static_cast<int>((z - lo) / (hi - lo) * 63.999)];
    }
    u64 run = 0;
    for (int i = 0; i < 64; ++i) {
        run += bins[i];
        if (2 * run >= finite) return lo + (hi - lo) * (i + 0.5) / 64;
    }
    return hi;
}

double distance(const float *a, const float *b) {
    const double dx = double{a[0]} - b[0], dy = double{a[1]} - b[1], dz = double{a[2]} - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Pairs every b entry with the nearest a entry of the same id when it is clearly the nearest
// (at most half the distance of the runner-up). Candidates at a non-finite distance take no
// part. Returns the number of pairs.
u32 pair_sources(const FitWork &w, u32 na, u32 nb, float tolerance) {
    u32 pairs = 0;
    const IdIndex index(w.ids, w.a, na);
    for (u32 j = 0; j < nb; ++j) {
        const FgSourceVertex &bj = w.b[j];
        w.b_pair[j] = -1;
        const FgSourceVertex *end;
        const FgSourceVertex *it = index.find(bj.id, &end);
        const float bp[3] = {bj.x, bj.y, bj.z};
        const FgSourceVertex *nearest = nullptr;
        double d1 = std::numeric_limits<double>::infinity(), d2 = d1;
        for (; it != end; ++it) {
            const float ap[3] = {it->x, it->y, it->z};
            const double d = distance(ap, bp);
            if (!std::isfinite(d)) continue;
            if (!nearest || d < d1) {
                d2 = d1;
                d1 = d;
                nearest = it;
            } else if (d < d2) {
                d2 = d;
            }
        }
        if (!nearest || !(d1 <= 0.5 * d2)) continue;  // d2 infinite: no runner-up
        float *pa = w.pa + 3 * pairs, *pb = w.pb + 3 * pairs;
        pa[0] = nearest->x, pa[1] = nearest->y, pa[2] = nearest->z;
        pb[0] = bj.x, pb[1] = bj.y, pb[2] = bj.z;
        const double tol = tolerance * std::max(double{std::fabs(bj.z)}, 1.0) / std::max(double{bj.h}, 1.0);
        w.thr2[pairs] = tol * tol;
        const double at[6] = {nearest->x, nearest->y, nearest->z, bj.x, bj.y, bj.z};
        for (int k = 0; k < 6; ++k) w.pos[k * w.stride + pairs] = at[k];
        w.b_pair[j] = static_cast<s32>(pairs);
        ++pairs;
    }
    // Padding up to whole chunks: pairs that are never inliers.
    for (size_t i = pairs; i < round_up_chunk(pairs); ++i) {
        w.thr2[i] = -1;
        for (int k = 0; k < 6; ++k) w.pos[k * w.stride + i] = 0;
    }
    return pairs;
}

// Random sampling of three pairs per iteration with a fixed generator. The best model's inlier
// count (0 when no sample fitted).
u32 sample_motion(const FitWork &w, u32 pairs, s32 iterations, double model[7]) {
    u32 best = 0;
    u32 s = pairs ^ 0x9E3779B9u;
    for (s32 it = 0; it < iterations; ++it) {
        u32 pick[3];
        for (u32 &k : pick) {
            s = 1664525u * s + 1013904223u;
            k = (s >> 8) % pairs;
        }
        if (pick[0] == pick[1] || pick[0] == pick[2] || pick[1] == pick[2]) continue;
        double m[7];
        if (!fit_rigid(w.pa, w.pb, pick, 3, m)) continue;
        const u32 n = count_inliers(m, w, pairs, best);
        if (n > best) {
            best = n;
            std::memcpy(model, m, sizeof m);
        }
    }
    return best;
}

// Two refinements on the inliers of the model; the final inlier count, with the inliers marked.
u32 refine_motion(const FitWork &w, u32 pairs, double model[7]) {
    for (int round = 0; round < 2; ++round) {
        mark_inliers(model, w, pairs);
        u32 n = 0;
        for (u32 i = 0; i < pairs; ++i)
            if (w.inlier[i]) w.idx[n++] = i;
        double m[7];
        if (n >= 3 && fit_rigid(w.pa, w.pb, w.idx, n, m)) std::memcpy(model, m, sizeof m);
    }
    return mark_inliers(model, w, pairs);
}

// Fits view v and, when it passes, classifies its vertices. Returns the failure reason or null.
const char *fit_view(const FgPrimList *first, const FgPrimList *second, const FgCamParams *params, FgCamView &view,
                     s8 v, const FitWork &w, FgVertexPlace *states) {
    const u32 na = gather(first, view.view, w.a);
    const u32 nb = gather(second, view.view, w.b);
    view.sources = nb;
    const u32 pairs = pair_sources(w, na, nb, params->tolerance);
    view.pairs = pairs;
    if (pairs < static_cast<u32>(std::max(params->min_pairs, 0))) return kFewPairs;
    if (params->iterations < 1 || pairs == 0) return kNoConsistentCamera;

    double model[7];
    if (sample_motion(w, pairs, params->iterations, model) < 3) return kNoConsistentCamera;
    const u32 best = refine_motion(w, pairs, model);
    view.inliers = best;
    std::memcpy(view.rotation, model, sizeof view.rotation);
    std::memcpy(view.translation, model + 4, sizeof view.translation);

    const double depth = median_depth(w.b, nb);
    const double shift = std::sqrt(model[4] * model[4] + model[5] * model[5] + model[6] * model[6]);
    if (pairs * params->min_inlier_share > best || best < static_cast<u32>(std::max(params->min_pairs, 0)))
        return kFewInliers;
    if (2 * std::acos(std::min(std::fabs(model[0]), 1.0)) > params->max_turn) return kTurnedTooFar;
    if (depth > 0 && shift > depth * params->max_shift) return kMovedTooFar;
    view.ok = 1;

    const IdIndex index(w.ids, w.b, nb);
    for (u32 i = 0; i < second->count; ++i) {
        const FgPrim &p = second->items[i];
        if (p.view != view.view) continue;
        for (int k = 0; k < 3; ++k) {
            if (p.src[k] == 0) continue;
            FgVertexPlace &st = states[3 * i + k];
            st.state = FG_VERTEX_CAMERA;
            st.view = v;
            const FgSourceVertex key = {p.src[k], p.pos[k][0], p.pos[k][1], p.pos[k][2], p.h[k]};
            // Entries of one id are few: find the id, then the exact position among them.
            const FgSourceVertex *end;
            const FgSourceVertex *it = index.find(key.id, &end);
            while (it != end && !same_source(*it, key)) ++it;
            if (it == end) continue;
            const s32 pair = w.b_pair[it - w.b];
            if (pair < 0) continue;
            st.paired = 1;
            const float *older = w.pa + 3 * pair;
            if (!w.inlier[pair] && distance(older, p.pos[k]) < std::fabs(p.pos[k][2]) * params->object_slack + 1) {
                st.state = FG_VERTEX_OBJECT;
                std::memcpy(st.older, older, sizeof st.older);
            }
        }
    }
    return nullptr;
}

// Vertices of a list's primitives in a view that a projection produced (room for gather).
size_t projected_vertices(const FgPrimList *list, u32 view) {
    size_t n = 0;
    for (u32 i = 0; i < list->count; ++i)
        if (list->items[i].view == view)
            for (int k = 0; k < 3; ++k) n += list->items[i].src[k] != 0;
    return n;
}

void reset_states(FgVertexPlace *states, u32 n) {
    for (u32 i = 0; i < n; ++i) states[i] = FgVertexPlace{FG_VERTEX_UNCHANGED, -1, 0, {0, 0, 0}};
}

// Vertices that must borrow their motion: unpaired camera vertices of a primitive that moves on
// its own, and 2-D vertices of a primitive that is partly placed.
void mark_neighbours(const FgPrimList *second, FgVertexPlace *states) {
    for (u32 i = 0; i < second->count; ++i) {
        FgVertexPlace *st = states + 3 * i;
        bool object = false;
        int placed = 0;
        for (int k = 0; k < 3; ++k) {
            object |= st[k].state == FG_VERTEX_OBJECT;
            placed += st[k].state != FG_VERTEX_UNCHANGED;
        }
        if (object)
            for (int k = 0; k < 3; ++k)
                if (st[k].state == FG_VERTEX_CAMERA && !st[k].paired) st[k].state = FG_VERTEX_NEIGHBOUR;
        if (placed != 1 && placed != 2) continue;
        s8 view = -1;
        for (int k = 2; k >= 0 && view < 0; --k) view = st[k].view;
        for (int k = 0; k < 3; ++k)
            if (st[k].state == FG_VERTEX_UNCHANGED && second->items[i].src[k] == 0) {
                st[k].state = FG_VERTEX_NEIGHBOUR;
                st[k].view = view;
            }
    }
}

}  // namespace

int src_cmp(const FgSourceVertex *a, const FgSourceVertex *b) { return compare_sources(*a, *b); }

u32 gather(const FgPrimList *list, u32 view, FgSourceVertex *out) {
    u32 n = 0;
    for (u32 i = 0; i < list->count; ++i) {
        const FgPrim &p = list->items[i];
        if (p.view != view) continue;
        for (int k = 0; k < 3; ++k)
            if (p.src[k] != 0) out[n++] = FgSourceVertex{p.src[k], p.pos[k][0], p.pos[k][1], p.pos[k][2], p.h[k]};
    }
    std::sort(out, out + n, [](const FgSourceVertex &x, const FgSourceVertex &y) { return source_less(x, y); });
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i)
        if (kept == 0 || !same_source(out[kept - 1], out[i])) out[kept++] = out[i];
    return kept;
}

int fit_rigid(const float *first, const float *second, const u32 *idx, u32 n, double out[7]) {
    if (n == 0) return 0;
    double ca[3] = {}, cb[3] = {};
    for (u32 i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            ca[k] += first[3 * idx[i] + k];
            cb[k] += second[3 * idx[i] + k];
        }
    for (int k = 0; k < 3; ++k) {
        ca[k] /= n;
        cb[k] /= n;
    }
    double S[3][3] = {};
    for (u32 i = 0; i < n; ++i) {
        const float *a = first + 3 * idx[i], *b = second + 3 * idx[i];
        const double da[3] = {a[0] - ca[0], a[1] - ca[1], a[2] - ca[2]};
        const double db[3] = {b[0] - cb[0], b[1] - cb[1], b[2] - cb[2]};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) S[r][c] += da[r] * db[c];
    }
    const double xx = S[0][0], xy = S[0][1], xz = S[0][2], yx = S[1][0], yy = S[1][1], yz = S[1][2], zx = S[2][0],
                 zy = S[2][1], zz = S[2][2];
    double N[4][4] = {{xx + yy + zz, yz - zy, zx - xz, xy - yx},
                      {yz - zy, xx - yy - zz, xy + yx, zx + xz},
                      {zx - xz, xy + yx, -xx + yy - zz, yz + zy},
                      {xy - yx, zx + xz, yz + zy, -xx - yy + zz}};
    double q[4];
    largest_eigenvector(N, q);
    const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(len > 0) || !std::isfinite(len)) return 0;
    const double sign = q[0] < 0 ? -1.0 : 1.0;
    for (int k = 0; k < 4; ++k) out[k] = q[k] / len * sign;
    double R[9];
    fg_quat_matrix(out, R);
    for (int r = 0; r < 3; ++r) out[4 + r] = cb[r] - (R[3 * r] * ca[0] + R[3 * r + 1] * ca[1] + R[3 * r + 2] * ca[2]);
    return 1;
}

extern "C" {

void fg_cam_defaults(FgCamParams *p) {
    p->iterations = 64;
    p->tolerance = 1.0f;
    p->min_inlier_share = 0.5f;
    p->min_pairs = 24;
    p->max_turn = 0.35f;
    p->max_shift = 0.5f;
    p->object_slack = 0.25f;
    p->accept_partial = 0;
    p->hold_small_views = 0;
}

int fg_cam_fit(const FgPrimList *first, const FgPrimList *second, const FgCamParams *params, FgCamFit *fit,
               FgVertexPlace *states) {
    *fit = FgCamFit{};
    fit->hold_small_views = params->hold_small_views;
    fit->prims = second->count;
    const u32 nverts = 3 * second->count;
    reset_states(states, nverts);
    if (second->count == 0) {
        fit->reason = kNoProjections;
        return 0;
    }

    // Views in order of first appearance, counting the primitives with a projected vertex.
    u32 counted[FG_CAM_MAX_VIEWS] = {};
    for (u32 i = 0; i < second->count; ++i) {
        const FgPrim &p = second->items[i];
        if ((p.src[0] | p.src[1] | p.src[2]) == 0) continue;
        u32 v = 0;
        while (v < fit->views && fit->view[v].view != p.view) ++v;
        if (v == fit->views) {
            if (v == FG_CAM_MAX_VIEWS) {
                fit->reason = kTooManyViews;
                return 0;
            }
            fit->view[v].view = p.view;
            std::memcpy(fit->view[v].area, p.area, sizeof p.area);
            fit->views = v + 1;
        }
        ++counted[v];
    }
    if (fit->views == 0) {
        fit->reason = kNoProjections;
        return 0;
    }

    bool failed = false;
    int good = 0;
    for (u32 v = 0; v < fit->views; ++v) {
        FgCamView &view = fit->view[v];
        FitWork work{};
        const auto block = alloc_work(projected_vertices(first, view.view), projected_vertices(second, view.view), &work);
        const char *why = kOutOfMemory;
        if (block) why = fit_view(first, second, params, view, static_cast<s8>(v), work, states);
        if (!why) {
            ++good;
            continue;
        }
        view.reason = why;
        // A small failing view (a few projected primitives) does not spoil the others.
        if (counted[v] >= static_cast<u32>(std::max(params->min_pairs, 0)) && !failed) {
            failed = true;
            fit->reason = why;
        }
    }
    if (failed && !(params->accept_partial && good > 0)) {
        reset_states(states, nverts);
        return 0;
    }

    mark_neighbours(second, states);
    for (u32 i = 0; i < nverts; ++i) {
        switch (states[i].state) {
        case FG_VERTEX_CAMERA: ++fit->n_camera; break;
        case FG_VERTEX_OBJECT: ++fit->n_object; break;
        case FG_VERTEX_NEIGHBOUR: ++fit->n_neighbour; break;
        default: ++fit->n_unchanged; break;
        }
    }
    fit->ok = 1;
    return 1;
}

}  // extern "C"
