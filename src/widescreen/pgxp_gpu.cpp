// Where precise values are used: the GPU core asks, for each vertex word of a drawing packet,
// for the precise position and depth, first from the memory shadow of the word the packet was
// read from, then (under position fallback) from the GTE's geometry-correction cache; and it
// notes the triangles it prepared.
#include "widescreen/pgxp_gpu.h"

#include "core/gte/gte_precision.h"
#include "widescreen/pgxp_internal.h"

using namespace pgxp;

namespace {

constexpr u32 kTriRingSize = 65536;
PGXPTriangleDetail s_tri_ring[kTriRingSize] = {};
u64 s_tri_seq = 0;

inline void count(bool on, int k) {
    if (on) ++s_stats[k];
}

// A half the GPU decodes as 11-bit signed differently from its 16-bit value moves the
// candidate by the same number of pixels.
s32 wrap_adjust(s32 candidate, s32 integer, u32 half) {
    const s32 as16 = static_cast<s16>(half);
    const s32 as11 = static_cast<s32>(static_cast<s16>(static_cast<u16>(half << 5))) >> 5;
    const u32 top = (half >> 11) & 0x1Fu;
    if (integer == as11 && integer != as16 && top != 0 && top != 0x1F)
        return static_cast<s32>(static_cast<u32>(candidate) + static_cast<u32>((integer - as16) * 65536));
    return candidate;
}

int lookup(u32 address, u32 word, int ix, int iy, s32 *x, s32 *y, u16 *z, bool counting) {
    count(counting, PGXP_STAT_LOOKUPS);
    s32 cx = 0, cy = 0;
    u16 flags = 0, cz = 0, kept_z = 0;
    int source = 0;
    const PGXPValue *e = (address != 0xFFFFFFFFu && s_enabled) ? ptr(address) : nullptr;
    bool try_cache = true;
    if (e && live(*e) && (e->flags & 3)) {
        if ((e->flags & 3) == 3 && e->raw == word) {
            cx = e->x;
            cy = e->y;
            flags = e->flags;
            cz = (flags & PGXP_Z_VALID) ? static_cast<u16>(e->z) : 0;
            source = 2;
            try_cache = false;
        } else {
            count(counting, PGXP_STAT_VALUE_MISMATCH);
        }
    }
    if (try_cache && s_position_fallback) {
        const int found = counting ? gte_geometry_correction_lookup(word, &cx, &cy)
                                   : gte_geometry_correction_lookup_probe(word, &cx, &cy);
        if (found) source = 1;
    }
    if (source) {
        cx = wrap_adjust(cx, ix, word & 0xFFFFu);
        cy = wrap_adjust(cy, iy, word >> 16);
        const int r = accept(cx, cy, ix, iy, word, flags);
        if (r == 0) {
            if (counting) {
                ++s_stats[source == 2 ? PGXP_STAT_DATAFLOW_HIT : PGXP_STAT_FALLBACK_HIT];
                if (cz) ++s_stats[PGXP_STAT_W_VALID];
            }
            if (x) *x = cx;
            if (y) *y = cy;
            if (z) *z = cz;
            return source;
        }
        count(counting, r == 1 ? PGXP_STAT_TRUNC_REJECT : PGXP_STAT_TOLERANCE_REJECT);
        if (r == 2 && cz) {
            count(counting, PGXP_STAT_DEPTH_ONLY);
            kept_z = cz;
        }
    }
    count(counting, PGXP_STAT_NATIVE);
    if (x) *x = ix * 65536;
    if (y) *y = iy * 65536;
    if (z) *z = kept_z;
    return 0;
}

}  // namespace

extern "C" {

int pgxp_get_precise_vertex(u32 address, u32 word, int ix, int iy, s32 *x, s32 *y, u16 *z) {
    return lookup(address, word, ix, iy, x, y, z, true);
}

int pgxp_probe_precise_vertex(u32 address, u32 word, int ix, int iy) {
    return lookup(address, word, ix, iy, nullptr, nullptr, nullptr, false);
}

void pgxp_note_rect_bypass(int bypassed) { ++s_stats[bypassed ? PGXP_STAT_RECT_BYPASS : PGXP_STAT_RECT_PARTIAL]; }

void pgxp_note_triangle(int precise_vertices) {
    if (precise_vertices >= 3) ++s_stats[PGXP_STAT_TRI_PRECISE];
    else if (precise_vertices <= 0) ++s_stats[PGXP_STAT_TRI_NATIVE];
    else ++s_stats[PGXP_STAT_TRI_MIXED];
}

void pgxp_note_triangle_detail(const PGXPTriangleDetail *d) {
    if (!d) return;
    PGXPTriangleDetail &r = s_tri_ring[s_tri_seq & (kTriRingSize - 1)];
    r = *d;
    r.seq = s_tri_seq++;
    r.pass = s_ck_depth > 0 ? 1 : 0;
}

u64 pgxp_tri_ring(PGXPTriangleDetail **ring, u32 *capacity) {
    if (ring) *ring = s_tri_ring;
    if (capacity) *capacity = kTriRingSize;
    return s_tri_seq;
}
}
