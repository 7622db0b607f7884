// The internal-scale decision at context creation: the largest scale whose full-VRAM surface
// fits the GPU's dimension limit and the memory budget, or a high-resolution window that
// keeps VRAM at 1x and only the displayed area at the requested scale.
#pragma once
#include <cstddef>

#include "util/types.h"

extern "C" {

enum : int { GL_HIRES_WINDOW_FORBIDDEN = 0, GL_HIRES_WINDOW_ALLOWED = 1, GL_HIRES_WINDOW_FORCED = 2 };

struct GlScaleDecision {
    s32 full_scale;  // n: the largest full-VRAM scale that fits
    s32 out_scale;   // displayed scale
    s32 hr_scale;    // full-VRAM surface scale (1 with the window)
    s32 hiw;         // the high-resolution window is used
    s32 reason;      // GL_CLAMP_* bits
};

// PSX_GL_VRAM_BUDGET_MB: absent or empty gives 2 GiB; plain decimal MiB otherwise ("0" is
// unlimited); anything else (a unit, a sign, a value of 16,777,217 MiB followed by more
// digits) gives the 2 GiB default. In bytes.
u64 gl_parse_vram_budget(const char *text);
// PSX_GL_MAX_DIM lowers a limit: a positive value below limit, or any positive value when
// limit is 0, replaces it.
s32 gl_apply_max_dim(s32 limit, const char *text);
// PSX_GL_HIRES_WINDOW: absent allows the window, "1..." forces it, "0..." forbids it.
int gl_parse_hires_window(const char *text);
// Decides for a request (any value; limited to 1..32). When message is not null it receives
// the clamp or window line (without a newline), or an empty string when there is none.
void gl_decide_internal_scale(s32 request, s32 limit, u64 budget, int window_policy, GlScaleDecision *out,
                              char *message, size_t message_size);
// The largest scale worth reporting: the largest full-VRAM scale in 1..32 that fits, raised
// to limit / 512 (at most 32) when the window would reach further; 0 when nothing fits.
s32 gl_largest_fit_scale(s32 limit, u64 budget);
}
