// HUD pairing between two real frames: interpolation and moving-element flags.
#include "framegen/fg_hud.h"

#include <cmath>
#include <cstdlib>
#include <memory>

namespace {

// A match is searched among at most this many HUD primitives of the other frame.
constexpr int kSearchWindow = 8;
// HUD primitives larger than this on either axis are never flagged.
constexpr float kSmallExtent = 48.0f;

// The OR is zero only when all three sources are zero, so one projected vertex is enough to
// exclude a triangle.
bool is_hud(const FgPrim &p) { return (p.src[0] | p.src[1] | p.src[2]) == 0; }

// Largest minus smallest of three values; NaN when any is NaN.
float extent(const float v[3]) {
    // fmax and fmin drop a NaN operand, which would hide a bad coordinate; the NaN returned here
    // fails the size test in fg_hud_match.
    if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2])) return NAN;
    return std::fmax(v[0], std::fmax(v[1], v[2])) - std::fmin(v[0], std::fmin(v[1], v[2]));
}

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

}  // namespace

extern "C" {

void fg_hud_lerp(const FgPrimList *a, const FgPrimList *b, double phase, float *px, float *py, float tol) {
    if (!(phase < 1) || !(phase > 0) || !a || !b || a->count == 0) return;
    const float f = static_cast<float>(phase);
    // Index in b just after the last match. It only moves forward, so pairs keep list order and a
    // primitive of b serves at most one of a.
    u32 cursor = 0;
    for (u32 i = 0; i < a->count; ++i) {
        const FgPrim &pa = a->items[i];
        if (!is_hud(pa)) continue;
        const FgPrim *match = nullptr;
        int seen = 0;
        u32 j = cursor;
        // Only HUD primitives that fail to match use up the window; projected ones in between are
        // skipped without counting.
        for (; j < b->count && seen < kSearchWindow; ++j) {
            const FgPrim &pb = b->items[j];
            if (!is_hud(pb)) continue;
            if (pb.key == pa.key && pb.view == pa.view) {
                match = &pb;
                break;
            }
            ++seen;
        }
        // The cursor stays put here, so an element missing from b does not cost later elements
        // their candidates.
        if (!match) continue;
        cursor = j + 1;
        // One corner beyond tol rejects the whole triangle, so it is never bent. A NaN difference
        // also clears within.
        bool within = true, moved = false;
        for (int k = 0; k < 3; ++k) {
            const float dx = match->sx[k] - pa.sx[k], dy = match->sy[k] - pa.sy[k];
            within = within && std::fabs(dx) <= tol && std::fabs(dy) <= tol;
            moved = moved || dx != 0 || dy != 0;
        }
        if (!within || !moved) continue;
        for (int k = 0; k < 3; ++k) {
            // With tol at least 8, a corner going from 100 to 108 at phase 0.25 lands on 102.
            px[3 * i + k] = pa.sx[k] + (match->sx[k] - pa.sx[k]) * f;
            py[3 * i + k] = pa.sy[k] + (match->sy[k] - pa.sy[k]) * f;
        }
    }
}

void fg_hud_match(const FgPrimList *a, const FgPrimList *b, float tol, u8 *flags) {
    if (!a || !flags) return;
    // Cleared before the early returns, so the flags are valid even without b or scratch memory.
    for (u32 i = 0; i < a->count; ++i) flags[i] = 0;
    if (!b || a->count == 0) return;
    const size_t n = size_t{3} * a->count;
    std::unique_ptr<float, FreeDeleter> px(static_cast<float *>(std::malloc(n * sizeof(float))));
    std::unique_ptr<float, FreeDeleter> py(static_cast<float *>(std::malloc(n * sizeof(float))));
    if (!px || !py) return;
    for (u32 i = 0; i < a->count; ++i)
        for (int k = 0; k < 3; ++k) {
            px.get()[3 * i + k] = a->items[i].sx[k];
            py.get()[3 * i + k] = a->items[i].sy[k];
        }
    // The buffers hold exact copies of a's positions, so any difference afterwards means the
    // primitive was paired and moved.
    fg_hud_lerp(a, b, 0.5, px.get(), py.get(), tol);
    for (u32 i = 0; i < a->count; ++i) {
        const FgPrim &p = a->items[i];
        // The negated comparisons also skip primitives whose extent is NaN.
        if (!(extent(p.sx) <= kSmallExtent) || !(extent(p.sy) <= kSmallExtent)) continue;
        for (int k = 0; k < 3; ++k)
            if (!(px.get()[3 * i + k] == p.sx[k]) || !(py.get()[3 * i + k] == p.sy[k])) flags[i] = 1;
    }
}

}  // extern "C"
