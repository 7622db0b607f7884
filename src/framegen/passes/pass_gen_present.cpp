// Generation presents, presents served between passes, the pass diagnostics and the dump switch
// (see pass_gen_present.h).
#include "framegen/passes/pass_gen_present.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/trace/frame_latency.h"
#include "framegen/fg_state.h"
#include "framegen/pass_diag.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gen_select.h"
#include "framegen/passes/pass_plan.h"
#include "gl/rthread/gl_rth.h"
#include "present/interp.h"
#include "present/interp_state.h"

namespace {

// A present this far past the span of its generation counts as late.
constexpr double k_late_position = 1.015625;

// An index outside the slots gives null. A non-null result may still be an invalid generation, so
// callers check valid themselves.
PassGeneration *current_generation() {
    return s_pgen_cur >= 0 && s_pgen_cur < static_cast<s32>(PGEN_SLOTS) ? &s_pgen[s_pgen_cur] : nullptr;
}

}  // namespace

extern "C" {

u64 s_pgen_presents = 0, s_pgen_blends = 0, s_pgen_expired = 0, s_pgen_late = 0, s_pgen_early = 0;

int pass_gen_present(u64 time) {
    PassGeneration *g = current_generation();
    // Writing the test as !(duration > 0) also turns away a NaN, and keeps the division below
    // sound.
    if (!g || !g->valid || !g->promoted || !(g->duration > 0) || g->count == 0) return 0;
    // Images of another source path or size cannot stand in for the current picture. The
    // generation stays valid, as a mismatch is not an expiry.
    if (g->source_path != s_interp_source_path || g->pix_w != s_interp_w || g->pix_h != s_interp_h) return 0;
    // 0 is the moment of promotion and 1 the end of the span: promoted at 1000 with duration 400,
    // a present at 1100 sits at 0.25.
    const double position = (static_cast<double>(time) - g->promote_time) / g->duration;
    const u32 count = g->count < PGEN_IMAGES ? g->count : PGEN_IMAGES;
    u32 prev = 0, next = 0;
    float fraction = 0;
    if (!render_pass_gen_select_mode(g->alpha, count, position, s_interp_hold, &prev, &next, &fraction)) {
        // Clearing valid makes later calls return at the first check, so one generation is counted
        // as expired only once.
        g->valid = 0;
        ++s_pgen_expired;
        return 0;
    }
    const u32 *textures = s_pgen_tex[s_pgen_cur];
    if (!textures[prev] || !textures[next]) return 0;
    if (!interp_present_pair(textures[prev], textures[next], fraction, s_interp_blend_mode)) return 0;
    ++s_pgen_presents;
    if (prev != next) ++s_pgen_blends;
    // For a span of 6400 ticks, a present counts as late once it is more than 6500 ticks after
    // promotion.
    if (position > k_late_position) ++s_pgen_late;
    return 1;
}

u32 pass_gen_serve_presents(void) {
    const double frequency = static_cast<double>(gl_renderer_perf_frequency());
    if (!(s_interp_source_hz > 0) || !(frequency > 0) || !(s_interp_schedule.interval_end > 0)) return 0;
    // One source frame in ticks is added to the interval's end: 20,000 at a 1 MHz counter and 50
    // Hz.
    const u64 limit = static_cast<u64>(s_interp_schedule.interval_end + frequency / s_interp_source_hz);
    u32 served = 0;
    u64 due = 0;
    // The clock is read again each round, so presents that fall due while another is being drawn
    // are served too.
    while (frame_interpolation_schedule_due(&s_interp_schedule, gl_renderer_perf_ticks(), limit, &due)) {
        latency_ring_mark(2);
        const int shown = pass_gen_present(due);
        latency_ring_mark(3);
        // Leaving before the consume keeps an unserved present in the schedule.
        if (!shown) break;
        frame_interpolation_schedule_consume(&s_interp_schedule);
        ++s_pgen_early;
        ++served;
    }
    return served;
}

void gl_renderer_pass_service_presents(void) {
    gl_rth_acquire("pass_service_presents");
    if (!gl_renderer_pass_ready() || s_pass_active) return;
    pass_gen_serve_presents();
}

void gl_renderer_pass_diag(PSXRenderPassGlDiag *out) {
    gl_rth_acquire("pass_diag");
    if (!out) return;
    *out = PSXRenderPassGlDiag{};
    out->promotions = s_pgen_promotions;
    out->pass_presents = s_pgen_presents;
    out->blended_presents = s_pgen_blends;
    out->expired = s_pgen_expired;
    out->unmatched_flips = s_pgen_unmatched;
    out->early_presents = s_pgen_early;
    const double frequency = static_cast<double>(gl_renderer_perf_frequency());
    const double cost = render_pass_cost_estimate(&s_pass_cost);
    // Converts ticks to microseconds: 5000 ticks at 10 MHz give 500. Without a positive cost and
    // frequency the field stays 0.
    if (frequency > 0 && cost > 0) out->cost_us = static_cast<u64>(std::llround(cost * 1e6 / frequency));
    const PassGeneration *g = current_generation();
    out->frame_images = g && g->valid ? g->count : 0;
    out->late_presents = s_pgen_late;
    out->cost_rewarms = s_pass_cost_rewarms;
}

int gl_renderer_pass_dump_arm(const char *dir, int count) {
    gl_rth_acquire("pass_dump_arm");
    // An over-long folder is refused, not cut short, and any refused call also disarms dumps armed
    // earlier.
    if (!dir || !dir[0] || count <= 0 || std::strlen(dir) >= sizeof s_pdump_dir) {
        s_pdump_left = 0;
        s_pdump_dir[0] = '\0';
        return 0;
    }
    std::snprintf(s_pdump_dir, sizeof s_pdump_dir, "%s", dir);
    s_pdump_left = count;
    return count;
}
}
