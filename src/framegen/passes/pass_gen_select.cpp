// Render-pass generation helpers (see pass_gen_select.h).
#include "framegen/passes/pass_gen_select.h"

#include <cmath>

namespace {

constexpr int k_max_slots = 32;

// Only the upper end is clamped: a u32 mask has 32 bits, and shifting by more than 31 would be
// undefined. A zero or negative n passes through and the callers' loops run zero times.
int slot_count(int n) { return n < k_max_slots ? n : k_max_slots; }

int select_images(const u32 *alphas, u32 n, double position, bool limited, int hold, u32 *out_prev, u32 *out_next,
                  float *out_fraction) {
    if (out_prev) *out_prev = 0;
    if (out_next) *out_next = 0;
    if (out_fraction) *out_fraction = 0;
    // With limited set, a position above 4 is refused; negative positions are accepted and show
    // image 0. The outputs were zeroed above, so a refusal leaves zeros in them.
    if (std::isnan(position) || (limited && !(position <= 4.0)) || !alphas || n == 0) return 0;
    const double p = position * 65536.0;
    u32 prev = 0, next = 0;
    float fraction = 0;
    if (p > alphas[0]) {
        // Stands when no alpha lies beyond p: the last image is shown alone.
        prev = next = n - 1;
        for (u32 i = 1; i < n; ++i) {
            // Stops at the first alpha above p, so lo <= p < hi and f lies in [0, 1). With alphas
            // 0, 32768, 65536 and position 0.75, p is 49152, i is 2 and f is 0.5: images 1 and 2,
            // half blended.
            if (!(p < alphas[i])) continue;
            const double lo = alphas[i - 1], hi = alphas[i];
            const double f = hi != lo ? (p - lo) / (hi - lo) : 0.0;
            if (f <= 1.0 / 256.0) {
                prev = next = i - 1;
            } else if (f >= 255.0 / 256.0) {
                prev = next = i;
            } else {
                prev = i - 1;
                next = i;
                fraction = static_cast<float>(f);
            }
            break;
        }
    }
    if (hold) {
        next = prev;
        fraction = 0;
    }
    if (out_prev) *out_prev = prev;
    if (out_next) *out_next = next;
    if (out_fraction) *out_fraction = fraction;
    return 1;
}

}  // namespace

extern "C" {

int render_pass_generation_oldest(u32 mask, const u64 *sequences, int n) {
    if (!sequences) return -1;
    int best = -1;
    for (int i = 0; i < slot_count(n); ++i)
        if ((mask >> i & 1u) && (best < 0 || sequences[i] < sequences[best])) best = i;
    return best;
}

// The first loop never reads sequences, so a null list still finds a free slot. Once it fails,
// each slot but current is occupied, and the second loop needs no mask test. With current 0, mask
// 7 and sequences 9, 4, 7 the answer is 1.
int render_pass_generation_write(int current, u32 mask, const u64 *sequences, int n) {
    const int slots = slot_count(n);
    for (int i = 0; i < slots; ++i)
        if (i != current && !(mask >> i & 1u)) return i;
    if (!sequences) return -1;
    int best = -1;
    for (int i = 0; i < slots; ++i)
        if (i != current && (best < 0 || sequences[i] < sequences[best])) best = i;
    return best;
}

int render_pass_gen_flip_matches(int flip, int x1, int y1, int w1, int h1, int d1, int x2, int y2, int w2, int h2,
                                 int d2) {
    if (w1 != w2 || h1 != h2 || d1 != d2) return 0;
    const bool same = x1 == x2 && y1 == y2;
    return flip ? !same : same;
}

int render_pass_gen_select_mode(const u32 *alphas, u32 n, double position, int hold, u32 *out_prev, u32 *out_next,
                                float *out_fraction) {
    return select_images(alphas, n, position, true, hold, out_prev, out_next, out_fraction);
}

int render_pass_gen_select(const u32 *alphas, u32 n, double position, u32 *out_prev, u32 *out_next,
                           float *out_fraction) {
    return select_images(alphas, n, position, true, 0, out_prev, out_next, out_fraction);
}

int render_pass_select(const u32 *alphas, u32 n, double position, u32 *out_prev, u32 *out_next, float *out_fraction) {
    return select_images(alphas, n, position, false, 0, out_prev, out_next, out_fraction);
}
}
