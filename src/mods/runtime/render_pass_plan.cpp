// Planning and presenting pass-generated frames for mods: the plan of a real frame, the one-call
// frame that plans and runs its passes, and the presentation switches (flip, stereo, the rate
// activation that hands presentation to pass-generated frames).
#include <cstring>

#include "util/number_reader.h"
#include "framegen/passes/mod_render_pass.h"
#include "framegen/passes/pass_gl.h"
#include "framegen/passes/pass_plan.h"
#include "framegen/passes/pass_stereo.h"
#include "host/frontend_interface.h"
#include "mods/plugin_api/psx_mod_plugin.h"

namespace {

constexpr u32 kFrameAlphas = 16;

// Whether the last frame fell back to blending real frames (passes refused or disabled), so
// the blend is set again only when that changes.
int s_crossfade = 0;

}  // namespace

extern "C" {

int psx_mod_render_pass_plan(u32 period, u32 lead, u32 *out_alphas, u32 capacity) {
    render_pass_clear_open_generation();
    if (lead > 8 || period < 1 || period > 8 || !out_alphas || capacity == 0 || transaction_status(0) != 0) return 0;
    u32 wanted = 0;
    const u32 count = gl_renderer_pass_plan(period, lead, out_alphas, capacity, &wanted);
    render_pass_note_plan_counts(wanted, count);
    if (count == 0) return 0;
    render_pass_note_plan(period);
    return static_cast<int>(count);
}

int psx_mod_render_pass_frame(CPUState *cpu, const PSXRenderPassFrame *frame, PSXRenderPassCallback callback,
                              void *user) {
    const u32 status = psx_mod_render_pass_status();
    const int fallback = (status == 2 || status == 3) ? 1 : 0;
    if (fallback != s_crossfade) {
        s_crossfade = fallback;
        // Working passes render the in-between frames themselves, so presentation holds each pass
        // picture (blending two of them would smear what the passes drew). Without them only real
        // frames are left, and the blend that follows what moved between them stands in.
        psx_mod_set_frame_interpolation_blend(fallback ? FRAME_BLEND_MOTION_ADAPTIVE : FRAME_BLEND_HOLD);
    }
    if (!frame || !cpu || !callback || frame->struct_size < 20 || frame->period == 0 || frame->w == 0 || frame->h == 0)
        return 0;
    u32 alphas[kFrameAlphas] = {};
    const int count = psx_mod_render_pass_plan(frame->period, frame->lead, alphas, kFrameAlphas);
    int committed = 0;
    for (int i = 0; i < count; ++i) {
        const PSXRenderPassRequest request{16, alphas[i], frame->x, frame->y, frame->w, frame->h};
        if (psx_mod_render_pass(cpu, &request, callback, user)) ++committed;
    }
    return committed;
}

int psx_mod_set_render_pass_flip(int value) {
    if (value != 0 && value != 1) return 0;
    gl_renderer_pass_set_flip_shown(value);
    return 1;
}

int psx_mod_set_stereo_presentation(int value) {
    if (value != 0 && value != 1) return 0;
    return gl_renderer_stereo_set_presentation(value);
}

// A number too large for the rate stays too large (the largest rate), so the rate setter
// refuses it with its own line instead of the display refresh being chosen in its place.
u32 render_pass_rate_from_text(const char *text) {
    if (!text || !text[0] || std::strcmp(text, "display") == 0) return 0;
    // The whole text an unsigned decimal number: digits only.
    return num_saturate<u32>(text, NumRule{.sign = false}, 0);
}

int psx_mod_activate_render_pass_rate(const char *package, const char *feature, const char *option, int flip) {
    u32 rate = 0;
    if (package && feature && option) {
        char text[16] = {};
        if (psx_mod_option_value(package, feature, option, text, sizeof text)) rate = render_pass_rate_from_text(text);
    }
    // Passes are taken to be available: the blend is the one a frame with working passes sets
    // (hold the pass pictures), so the first such frame has nothing to change.
    s_crossfade = 0;
    if (psx_mod_set_frame_interpolation_source(1) && psx_mod_set_render_pass_flip(flip) &&
        psx_mod_set_frame_interpolation_blend(FRAME_BLEND_HOLD))
        return psx_mod_set_frame_interpolation(rate);
    return 0;
}

}  // extern "C"
