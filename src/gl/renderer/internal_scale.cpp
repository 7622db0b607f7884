/*
 * Turns the requested scale, the GPU's dimension limit and the memory budget into the scales the
 * surfaces are made at. The parsers reduce setting texts to a byte budget, a limit and a window
 * policy, which the decision takes as plain arguments; nothing here keeps state. The decision
 * searches downwards from the request twice, once for the full-VRAM surface and once for the
 * window, then picks between the two. In both searches a limit of 0 or less and a budget of 0
 * switch their test off.
 */
#include "gl/renderer/internal_scale.h"

#include <algorithm>
#include <cstdio>

#include "util/number_reader.h"
#include "gl/renderer/gl_state.h"

namespace {

constexpr u64 kDefaultBudget = 2147483648ull;   // 2 GiB
constexpr u64 kFullBytesPerScale2 = 4194304ull;  // colour + depth-stencil of 1024 x 512
// Five sixteenths of the full cost, so one budget carries the window to a higher scale.
constexpr u64 kWindowBytesPerScale2 = 1310720ull;

bool full_fits(s32 n, s32 limit, u64 budget, s32 *reason) {
    bool ok = true;
    if (limit > 0 && 1024ll * n > limit) {
        ok = false;
        if (reason) *reason |= GL_CLAMP_TEXTURE_LIMIT;
    }
    // The cost grows with the square of the scale: 2 GiB admits 22x (1936 MiB) and refuses 23x
    // (2116 MiB).
    if (budget != 0 && static_cast<u64>(n) * n * kFullBytesPerScale2 > budget) {
        ok = false;
        if (reason) *reason |= GL_CLAMP_MEMORY_BUDGET;
    }
    return ok;
}

bool window_fits(s32 w, s32 limit, u64 budget) {
    if (limit > 0 && 512ll * w > limit) return false;
    if (budget != 0 && static_cast<u64>(w) * w * kWindowBytesPerScale2 > budget) return false;
    return true;
}

}  // namespace

extern "C" {

u64 gl_parse_vram_budget(const char *text) {
    // A number of MiB in decimal digits only (no sign, no blanks), the whole text, from 0 to
    // 167,772,169; anything else (unset, empty, other text, a larger number) keeps the default.
    const NumRead<u64> mib = num_read<u64>(text, NumRule{.sign = false}, 0, 167772169ull);
    return mib.ok() ? mib.value * 1048576ull : kDefaultBudget;
}

s32 gl_apply_max_dim(s32 limit, const char *text) {
    // C's decimal reading; a number past 32 bits is no limit at all, like one of 0 or less or
    // an unset or empty text.
    const NumRead<s32> v = num_read<s32>(text, kNumCDec);
    if (!v.ok() || v.value <= 0) return limit;
    if (limit <= 0 || v.value < limit) return v.value;
    return limit;
}

int gl_parse_hires_window(const char *text) {
    if (!text) return GL_HIRES_WINDOW_ALLOWED;
    if (text[0] == '1') return GL_HIRES_WINDOW_FORCED;
    if (text[0] == '0') return GL_HIRES_WINDOW_FORBIDDEN;
    return GL_HIRES_WINDOW_ALLOWED;
}

void gl_decide_internal_scale(s32 request, s32 limit, u64 budget, int window_policy, GlScaleDecision *out,
                              char *message, size_t message_size) {
    if (message && message_size) message[0] = '\0';
    s32 reason = 0;
    const s32 cap = std::clamp(request, 1, 32);
    if (request > 32) reason |= GL_CLAMP_CEILING;
    s32 n = cap;
    if (request >= 2) {
        n = 1;
        // Reasons pile up over the scales that fail before the first fit, so both bits can be set.
        // 1x is the fallback and is not tested here; hr_surface_allocate finds out whether it can
        // be had.
        for (s32 k = cap; k >= 2; --k)
            if (full_fits(k, limit, budget, &reason)) {
                n = k;
                break;
            }
    }
    GlScaleDecision d{n, n, n, 0, reason};

    s32 w = 0;
    if (limit <= 0 && budget == 0) {
        w = cap >= 2 ? cap : 0;
    } else {
        for (s32 k = cap; k >= 2; --k)
            if (window_fits(k, limit, budget)) {
                w = k;
                break;
            }
    }
    const unsigned long long mib = budget >> 20;
    // With a limit of 16384 and 2 GiB, a request of 32 gets n = 16 but w = 32, so an allowed
    // window wins.
    if (window_policy != GL_HIRES_WINDOW_FORBIDDEN && w >= 2 && (window_policy == GL_HIRES_WINDOW_FORCED || w > n)) {
        if (message)
            std::snprintf(message, message_size,
                          "quillmere: GL internal scale %dx: the full-VRAM surface stops at %dx here (GPU max texture "
                          "%d, budget %llu MiB); keeping VRAM at 1x and the displayed area at %dx (high-resolution "
                          "window)",
                          request, n, limit, mib, w);
        d.hiw = 1;
        d.out_scale = w;
        d.hr_scale = 1;
        d.reason = w < request ? GL_CLAMP_TEXTURE_LIMIT : 0;
    } else if (n != request && message) {
        std::snprintf(message, message_size, "quillmere: GL internal scale %dx clamped to %dx (%s%s%s; GPU max texture %d, budget %llu MiB)",
                      request, n, (reason & GL_CLAMP_TEXTURE_LIMIT) ? "texture limit " : "",
                      (reason & GL_CLAMP_MEMORY_BUDGET) ? "memory budget " : "",
                      (reason & GL_CLAMP_CEILING) ? "ceiling " : "", limit, mib);
    }
    if (out) *out = d;
}

s32 gl_largest_fit_scale(s32 limit, u64 budget) {
    s32 n = 0;
    for (s32 k = 32; k >= 1; --k)
        if (full_fits(k, limit, budget, nullptr)) {
            n = k;
            break;
        }
    // At a limit of 16384 and 2 GiB the search stops at 16, and 16384 / 512 lifts the answer to
    // 32.
    if (limit > 0 && limit / 512 > n) n = std::min(limit / 512, 32);
    return n;
}
}
