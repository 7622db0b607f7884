// Precise geometry on the GTE side: the timeline that makes everything recorded stale at
// once, speculative sections, the geometry-correction table and its checkpoints, and NCLIP
// with its precise sign and statistics.
#include <cstdlib>
#include <cstring>

#include "core/debug_hooks.h"
#include "core/dispatch/dispatch.h"
#include "core/gte/gte_pgxp_hooks.h"
#include "core/gte/gte_precision.h"
#include "core/gte/gte_state.h"
#include "core/overlay_hooks.h"

namespace Quillmere::GTE {

// Keeps the precise position behind integer screen cells and computes NCLIP with an optional
// precise sign. geometry_record stamps a cell with the current generation and geometry_lookup
// accepts no other stamp, so raising the generation makes the table stale without touching it.
// Speculative sections silence lookups and postpone the GTE's invalidation until the outermost one
// ends. A checkpoint logs old cells before their first change, and the outermost rollback puts
// them back. gte_nclip leaves its latest two results for the sign queries, which match them by
// MAC0 value.
s32 s_speculative_depth = 0;
s32 s_geom_enabled = 0;

namespace {

// A cell is live while its generation equals s_geom_generation. The ambiguous mark means that
// different precise positions fell on this cell in that generation.
struct GeomCell {
    s32 x;
    s32 y;
    u32 generation;
    u32 ambiguous;
};
static_assert(sizeof(GeomCell) == 16);

struct UndoEntry {
    GeomCell *cell;
    GeomCell old;
};

// 2048 x 2048 cells of 16 bytes take 64 MiB, and the bitmap with one bit per cell takes 512 KiB.
constexpr u32 kGridSide = 2048;
constexpr size_t kGridCells = size_t{kGridSide} * kGridSide;
constexpr size_t kBitmapBytes = kGridCells / 8;

// Starts at 1 because the table comes zeroed from calloc: generation 0 has to mean never recorded.
u32 s_geom_generation = 1;
u32 s_speculative_timeline_invalidated = 0;
GeomCell *s_geom_cache = nullptr;  // allocated on first enable, kept for the process
u32 s_geom_lookups = 0, s_geom_hits = 0, s_geom_miss_unrec = 0, s_geom_miss_ambig = 0;

s32 s_gck_depth = 0;
// One bit per cell already in the undo log. Between outermost checkpoints the bits are zero, since
// rollback clears those it set.
u8 *s_gck_bits = nullptr;
UndoEntry *s_gck_log = nullptr;
size_t s_gck_n = 0, s_gck_cap = 0;
u32 s_gck_generation = 0;
GeomCell *s_gck_cache = nullptr;
s32 s_gck_spec_depth = 0;
u32 s_gck_spec_invalidated = 0;
// Set when a change could not be logged, so the table cannot be put back exactly and rollback has
// to make it stale instead.
bool s_gck_lossy = false;

s32 s_nclip_exact_enabled = 1;
// The last and previous sets describe the two latest NCLIPs. The native values are what went to
// MAC0, including a result replaced by precise culling.
s32 s_nclip_last_native = 0, s_nclip_previous_native = 0;
s8 s_nclip_last_precise_sign = 0, s_nclip_previous_precise_sign = 0;
bool s_nclip_last_precise_valid = false, s_nclip_previous_precise_valid = false;
bool s_nclip_last_horizontal_saturated = false, s_nclip_previous_horizontal_saturated = false;
u32 s_nclip_last_generation = 0, s_nclip_previous_generation = 0;
u64 s_nclip_precise_hits = 0, s_nclip_fallbacks = 0, s_nclip_disagreements = 0;
GteNclipStat s_nclip_func[256] = {};
GteNclipStat s_nclip_site[256] = {};
u32 s_nclip_func_dropped = 0, s_nclip_site_dropped = 0;

inline s32 sx_of(u32 sxy) { return static_cast<s16>(sxy & 0xFFFFu); }
inline s32 sy_of(u32 sxy) { return static_cast<s16>(sxy >> 16); }
inline bool in_grid(s32 v) { return v >= -1024 && v <= 1023; }
// Both coordinates must pass in_grid. (-1024, -1024) gives 0 and (1023, 1023) gives 2047 * 2048 +
// 2047 = 4194303, the last cell.
inline size_t cell_index(s32 sx, s32 sy) {
    return static_cast<size_t>(sy + 1024) * kGridSide + static_cast<size_t>(sx + 1024);
}
inline s8 sign_of(s64 v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool sandbox() { return s_gte_replay_sandbox != 0; }

void clear_nclip_valid() {
    s_nclip_last_precise_valid = false;
    s_nclip_previous_precise_valid = false;
}

// When the counter wraps to 0, old stamps could match again, so the table is wiped and counting
// restarts at 1.
void advance_generation() {
    if (++s_geom_generation == 0) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, kGridCells * sizeof(GeomCell));
        s_geom_generation = 1;
    }
}

// Open addressing over 256 records: the top eight bits of the product pick the start, then the
// search steps forward and wraps. A free record ends it, which works because records are not
// removed singly. The key must not be 0. With the table full, a new key raises dropped and gets
// null.
GteNclipStat *stat_record(GteNclipStat *table, u32 &dropped, u32 key) {
    const u32 start = (key * 0x9E3779B1u) >> 24;
    for (u32 k = 0; k < 256; ++k) {
        GteNclipStat &r = table[(start + k) & 0xFFu];
        if (r.key == key) return &r;
        if (r.key == 0) {
            r = {};
            r.key = key;
            return &r;
        }
    }
    ++dropped;
    return nullptr;
}

// A null out just counts the used records, still no further than cap.
int copy_stats(const GteNclipStat *table, GteNclipStat *out, int cap) {
    int n = 0;
    for (int i = 0; i < 256 && n < cap; ++i) {
        if (table[i].key == 0) continue;
        if (out) out[n] = table[i];
        ++n;
    }
    return n;
}

// On failure realloc leaves the old block alone, so the entries logged so far can still be undone.
bool log_grow() {
    const size_t cap = s_gck_cap ? s_gck_cap * 2 : 16384;
    void *p = std::realloc(s_gck_log, cap * sizeof(UndoEntry));
    if (!p) return false;
    s_gck_log = static_cast<UndoEntry *>(p);
    s_gck_cap = cap;
    return true;
}

// Returns 1 and writes x and y for a live, unambiguous cell; otherwise they stay as they were.
// Counting starts after the range test, so lookups equals hits plus the two kinds of miss.
int geometry_lookup(u32 sxy, s32 *x, s32 *y, bool count) {
    if (!s_geom_cache || !s_geom_enabled || s_speculative_depth > 0) return 0;
    const s32 sx = sx_of(sxy), sy = sy_of(sxy);
    if (!in_grid(sx) || !in_grid(sy)) return 0;
    if (count) ++s_geom_lookups;
    const GeomCell &c = s_geom_cache[cell_index(sx, sy)];
    if (c.generation != s_geom_generation) {
        if (count) ++s_geom_miss_unrec;
        return 0;
    }
    if (c.ambiguous) {
        if (count) ++s_geom_miss_ambig;
        return 0;
    }
    if (count) ++s_geom_hits;
    if (x) *x = c.x;
    if (y) *y = c.y;
    return 1;
}

}  // namespace

// Inside a speculative section the request is only remembered. However many arrive, the outermost
// end carries out one.
void precision_gte_invalidate(void) {
    if (s_speculative_depth > 0) {
        s_speculative_timeline_invalidated = 1;
        return;
    }
    clear_nclip_valid();
    advance_generation();
}

bool geometry_recording_on(void) { return s_geom_enabled && s_geom_cache; }

// Does no range test of its own, so the caller must keep sx and sy inside the grid.
void geometry_record(s32 sx, s32 sy, s32 x, s32 y) {
    if (!s_geom_cache) return;
    const size_t idx = cell_index(sx, sy);
    GeomCell *cell = &s_geom_cache[idx];
    if (s_gck_depth > 0) {
        // The table can be first allocated while a checkpoint is open. Its cells then have no
        // starting state to return to, and the checkpoint counts as lossy.
        if (s_gck_cache == s_geom_cache && s_gck_bits) {
            u8 &byte = s_gck_bits[idx >> 3];
            const u8 bit = static_cast<u8>(1u << (idx & 7));
            // Only the first change since the checkpoint is logged, because that entry holds the
            // value to restore. The bit is set once there is room, so a failed growth does not
            // mark the cell as saved.
            if (!(byte & bit)) {
                if (s_gck_n == s_gck_cap && !log_grow()) {
                    s_gck_lossy = true;
                } else {
                    byte |= bit;
                    s_gck_log[s_gck_n++] = {cell, *cell};
                }
            }
        } else {
            s_gck_lossy = true;
        }
    }
    if (cell->generation == s_geom_generation) {
        // For example x = 0x644000 (100.25) and x = 0x64C000 (100.75) both belong to column 100.
        // Neither can be preferred, so the cell answers no lookup until the generation changes or
        // a rollback restores it.
        if (cell->x != x || cell->y != y) cell->ambiguous = 1;
    } else {
        *cell = {x, y, s_geom_generation, 0};
    }
}

// ---- NCLIP ----

void gte_nclip(GTEState *st, u32) {
    st->FLAG = 0;
    // Copied once so that the native product, the hooks and the edge tests below work from the
    // same three words.
    const u32 sxy[3] = {st->SXY0, st->SXY1, st->SXY2};
    const s64 sx[3] = {sx_of(sxy[0]), sx_of(sxy[1]), sx_of(sxy[2])};
    const s64 sy[3] = {sy_of(sxy[0]), sy_of(sxy[1]), sy_of(sxy[2])};
    const s64 s = sx[0] * (sy[1] - sy[2]) + sx[1] * (sy[2] - sy[0]) + sx[2] * (sy[0] - sy[1]);
    if (s > 0x7FFFFFFF) st->FLAG |= 1u << 16;
    else if (s < -0x80000000LL) st->FLAG |= 1u << 15;
    s32 m = static_cast<s32>(s);
    // Sandboxed replay and speculative runs get the plain hardware result and leave the statistics
    // alone.
    const bool quiet = sandbox() || s_speculative_depth > 0;

    // Precise culling: the sign of the precise cross product wins when they disagree.
    if (s_geom_enabled && !quiet && !psx_ovl_shadow_diff_active()) {
        s64 p = 0;
        // A precise product of zero has no sign to offer, so the native result stands.
        if (g_gte_pgxp.nclip_precise(sxy, &p) && p != 0 && sign_of(p) != sign_of(m)) {
            const int culling = g_gte_pgxp.culling();
            if (culling) {
                const u64 mag = p < 0 ? 0 - static_cast<u64>(p) : static_cast<u64>(p);
                // The product of two 16.16 values has 32 fraction bits, and adding half before the
                // shift rounds to nearest: 0x180000000 (1.5) becomes 2. A magnitude of 5 rounds to
                // 0 and is raised to 1, because a zero would lose the sign being corrected.
                u64 q = (mag + 0x80000000ull) >> 32;
                if (q < 1) q = 1;
                if (q > 0x7FFFFFFF) q = 0x7FFFFFFF;
                m = sign_of(p) * static_cast<s32>(q);
            }
            // A disagreement is reported even when culling is off and m keeps its native value.
            g_gte_pgxp.note_nclip(1, culling);
        }
    }

    // The last set has to move to previous before it is overwritten below. A quiet NCLIP leaves
    // both sets invalid.
    s_nclip_previous_native = s_nclip_last_native;
    s_nclip_previous_precise_sign = s_nclip_last_precise_sign;
    s_nclip_previous_horizontal_saturated = s_nclip_last_horizontal_saturated;
    s_nclip_previous_generation = s_nclip_last_generation;
    s_nclip_previous_precise_valid = s_nclip_last_precise_valid && !quiet;
    s_nclip_last_native = m;
    s_nclip_last_precise_valid = false;
    s_nclip_last_horizontal_saturated = false;

    if (!quiet && g_gte_pgxp_armed && g_gte_pgxp.ws_precise_nclip_enabled()) {
        s32 x[3], y[3];
        bool have = true;
        // Stops at the first vertex without a matching shadow. A triangle with one missing vertex
        // counts as a fallback.
        for (u32 i = 0; i < 3 && have; ++i) have = g_gte_pgxp.get_sxy_checked(i, sxy[i], 1, &x[i], &y[i]) != 0;
        if (have) {
            ++s_nclip_precise_hits;
            // Cross product of the edges from vertex 0. Only its sign is kept, for the sign
            // queries; MAC0 does not change here.
            const s64 w = (s64{x[1]} - x[0]) * (s64{y[2]} - y[0]) - (s64{x[2]} - x[0]) * (s64{y[1]} - y[0]);
            s_nclip_last_precise_sign = sign_of(w);
            s_nclip_last_precise_valid = true;
            s_nclip_last_generation = s_geom_generation;

            // The depth FIFO holds four entries and the screen FIFO three, so SZ1 to SZ3 belong to
            // SXY0 to SXY2.
            const u32 sz[3] = {st->SZ1, st->SZ2, st->SZ3};
            const u32 hs = gte_h_scaled(st);
            bool all_hold = true, any_saturated = false, edge = false;
            for (int i = 0; i < 3; ++i) {
                const s32 xi = x[i] >> 16, yi = y[i] >> 16;
                const s32 sxi = static_cast<s32>(sx[i]), syi = static_cast<s32>(sy[i]);
                // True when the native X was clamped: a precise 1100.5 gives xi = 1100 while sxi
                // is 1023.
                const bool saturated = (sxi == 1023 && xi >= 1024) || (sxi == -1024 && xi < -1024);
                // Whole pixels must agree in Y, and in X unless clamped, with depth at least half
                // the scaled H. With H = 400 a vertex nearer than 200 fails. One failing vertex
                // rules out the wide sign for the triangle.
                const bool holds = sz[i] >= (hs >> 1) && sz[i] != 0 && yi == syi && xi >= -4095 && xi <= 4095 &&
                                   (saturated || xi == sxi);
                all_hold = all_hold && holds;
                any_saturated = any_saturated || saturated;
                if (sxi == -1024 || sxi == 1023 || syi == -1024 || syi == 1023) edge = true;
            }
            s_nclip_last_horizontal_saturated = all_hold && any_saturated;

            // A native zero against a nonzero precise area counts as a disagreement; a precise
            // zero does not.
            const bool disagree = (m >= 0 && w < 0) || (m <= 0 && w > 0);
            if (disagree) ++s_nclip_disagreements;
            u32 key = g_debug_last_store_pc;
            // Key 0 marks a free record, so an unknown store address is filed under 1.
            if (key == 0) key = 1;
            if (GteNclipStat *r = stat_record(s_nclip_func, s_nclip_func_dropped, key)) {
                ++r->count;
                // In the function table, a counts disagreements and b counts triangles touching
                // the clamp limits.
                if (disagree) ++r->a;
                if (edge) ++r->b;
                r->last_frame = static_cast<u32>(s_frame_count);
            }
        } else {
            ++s_nclip_fallbacks;
        }
    }

    st->MAC0 = m;
    // Bit 31 sums up the error bits in this mask. Both overflow bits set above, 16 and 15, are
    // among them.
    if (st->FLAG & 0x7F87E000u) st->FLAG |= 0x80000000u;
}

}  // namespace Quillmere::GTE

using namespace Quillmere::GTE;

// ---- Timeline and speculative sections ----

extern "C" void gte_precision_timeline_invalidate(void) {
    g_gte_pgxp.invalidate_all();
    precision_gte_invalidate();
}

// Calls nest, and the pending flag is cleared by the outermost one alone, so an inner section
// cannot lose a request made before it.
extern "C" int gte_precision_speculative_begin(void) {
    const int r = g_gte_pgxp.suppress_begin();
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
    return r;
}

extern "C" void gte_precision_speculative_end(void) {
    if (s_speculative_depth <= 0) return;
    g_gte_pgxp.suppress_end();
    // The depth must already be 0 here, or precision_gte_invalidate would postpone the request
    // again.
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        precision_gte_invalidate();
        s_speculative_timeline_invalidated = 0;
    }
}

// ---- Word-level forwarding ----

extern "C" void gte_precision_tracking_set(int on) { g_gte_pgxp.set_enabled(on); }

// Registers 12 to 15 are the screen coordinate FIFO, SXY0 to SXY2 and SXYP; stores of others are
// not forwarded.
extern "C" void gte_precision_store_word(u32 address, u32 n) {
    if (g_gte_pgxp_armed && n >= 12 && n <= 15 && !sandbox()) g_gte_pgxp.store_gte_reg(address, n);
}

extern "C" void gte_precision_invalidate_word(u32) {}

extern "C" int gte_precision_load_word(u32 address, u32 raw, s32 *x, s32 *y, u16 *flags) {
    if (s_speculative_depth > 0 || !g_gte_pgxp_armed) return 0;
    return g_gte_pgxp.load_precise_word(address, raw, x, y, flags);
}

// ---- Geometry correction ----

extern "C" u64 gte_geometry_correction_set(int on) {
    s_geom_enabled = on != 0;
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (s_geom_enabled && !s_geom_cache) {
        s_geom_cache = static_cast<GeomCell *>(std::calloc(kGridCells, sizeof(GeomCell)));
        if (!s_geom_cache) s_geom_enabled = 0;
    }
    clear_nclip_valid();
    advance_generation();
    return g_gte_pgxp.ws_rederive_enable();
}

extern "C" int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
extern "C" u32 gte_geometry_correction_hits(void) { return s_geom_hits; }

extern "C" void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *unrecorded, u32 *ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (unrecorded) *unrecorded = s_geom_miss_unrec;
    if (ambiguous) *ambiguous = s_geom_miss_ambig;
}

extern "C" int gte_geometry_correction_lookup(u32 sxy, s32 *x, s32 *y) { return geometry_lookup(sxy, x, y, true); }
extern "C" int gte_geometry_correction_lookup_probe(u32 sxy, s32 *x, s32 *y) {
    return geometry_lookup(sxy, x, y, false);
}

// ---- Checkpoints ----

extern "C" void gte_precision_checkpoint_begin(void) {
    g_gte_pgxp.checkpoint_begin();
    if (s_gck_depth++ != 0) return;
    if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<u8 *>(std::calloc(kBitmapBytes, 1));
    s_gck_n = 0;
    s_gck_generation = s_geom_generation;
    s_gck_cache = s_geom_cache;
    s_gck_spec_depth = s_speculative_depth;
    s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

// An inner rollback only lowers the depth here; cells come back when the outermost one closes. The
// shadows are called on every path.
extern "C" void gte_precision_checkpoint_rollback(void) {
    if (s_gck_depth <= 0) {
        g_gte_pgxp.checkpoint_rollback();
        return;
    }
    if (--s_gck_depth != 0) {
        g_gte_pgxp.checkpoint_rollback();
        return;
    }
    while (s_gck_n > 0) {
        const UndoEntry &e = s_gck_log[--s_gck_n];
        *e.cell = e.old;
        if (s_gck_bits && s_geom_cache) {
            const size_t idx = static_cast<size_t>(e.cell - s_geom_cache);
            // Clearing the bits entry by entry leaves the bitmap zero for the next checkpoint
            // without wiping all 512 KiB.
            s_gck_bits[idx >> 3] = static_cast<u8>(s_gck_bits[idx >> 3] & ~(1u << (idx & 7)));
        }
    }
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    // Begin at generation 7, invalidate to 8, roll back: cells stamped 8 have been undone, so
    // returning to 7 revives the older ones. If an undo is missing, or the counter wrapped and
    // wiped the table, a return could revive wrong cells, so the generation moves on instead.
    if (s_gck_lossy || s_gck_cache != s_geom_cache || s_geom_generation < s_gck_generation) {
        s_gck_lossy = false;
        clear_nclip_valid();
        advance_generation();
    } else {
        s_geom_generation = s_gck_generation;
    }
    g_gte_pgxp.checkpoint_rollback();
}

// ---- NCLIP exact and precise sign ----

extern "C" void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }
extern "C" int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

// The precise sign applies only if value equals the last MAC0 result, which ties the question to
// that NCLIP. Otherwise the sign of value itself is returned.
extern "C" s32 gte_nclip_exact_sign(s32 value, u32 site) {
    const s32 native = sign_of(value);
    const bool usable = s_nclip_last_precise_valid && value == s_nclip_last_native;
    s32 result = native;
    if (s_nclip_exact_enabled && usable) result = s_nclip_last_precise_sign;
    if (!sandbox() && s_speculative_depth == 0) {
        // Key 0 marks a free record; an unknown site is filed under 1.
        if (GteNclipStat *r = stat_record(s_nclip_site, s_nclip_site_dropped, site ? site : 1u)) {
            ++r->count;
            // In the site table, a counts answers that differ from the native sign and b counts
            // calls without a usable precise sign.
            if (result != native) ++r->a;
            if (!usable) ++r->b;
            r->last_frame = static_cast<u32>(s_frame_count);
        }
    }
    return result;
}

namespace {
// Answers only for a triangle with a clamped X whose result is of the current generation. On 0 the
// caller's sign is not written.
int wide_sign(bool valid, bool saturated, s32 native, u32 generation, s8 precise, s32 value, s32 *sign) {
    if (!valid || !saturated || value != native || generation != s_geom_generation || sandbox() ||
        s_speculative_depth > 0)
        return 0;
    if (sign) *sign = precise;
    return 1;
}
}  // namespace

extern "C" int gte_nclip_native_wide_sign(s32 value, s32 *sign) {
    return wide_sign(s_nclip_last_precise_valid, s_nclip_last_horizontal_saturated, s_nclip_last_native,
                     s_nclip_last_generation, s_nclip_last_precise_sign, value, sign);
}

// Serves a caller that tests a result after one more NCLIP has already run.
extern "C" int gte_nclip_native_wide_previous_sign(s32 value, s32 *sign) {
    return wide_sign(s_nclip_previous_precise_valid, s_nclip_previous_horizontal_saturated, s_nclip_previous_native,
                     s_nclip_previous_generation, s_nclip_previous_precise_sign, value, sign);
}

extern "C" void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

extern "C" int gte_nclip_func_stats(GteNclipStat *out, int cap) { return copy_stats(s_nclip_func, out, cap); }
extern "C" int gte_nclip_site_stats(GteNclipStat *out, int cap) { return copy_stats(s_nclip_site, out, cap); }

// Clears the two record tables and their drop counts; the hit, fallback and disagreement totals
// carry on.
extern "C" void gte_nclip_stats_reset(void) {
    std::memset(s_nclip_func, 0, sizeof s_nclip_func);
    std::memset(s_nclip_site, 0, sizeof s_nclip_site);
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
}
