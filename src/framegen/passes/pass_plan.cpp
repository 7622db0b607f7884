// Render-pass planning (see pass_plan.h): the placement of passes on the present grid, the
// budget, the cost model and the plan entry that reads the presentation's schedule.
#include "framegen/passes/pass_plan.h"

#include <algorithm>
#include <cmath>

#include "core/debug_hooks.h"
#include "util/number_reader.h"
#include "gl/dynres/dynres.h"
#include "gl/rthread/gl_rth.h"
#include "platform/env.h"
#include "present/interp_state.h"

namespace {

// Present times nearer to the start of the span than this fraction of it are dropped.
constexpr double k_min_phase = 1.0 / 64.0;
constexpr u32 k_max_positions = 64;
constexpr u32 k_max_passes = 16;
// The same figure as in pass_gen_reserve. If the two differ, a plan can ask for more images than a
// slot will grant.
constexpr double k_image_budget_bytes = 268435456.0;
constexpr u32 k_max_images = 17;

PSXRenderPassPlanDiag s_pass_plan_diag = {};

// Rounds to the nearest Q16 step, so 0.25 gives 16384. The clamp keeps a phase just below 1 from
// becoming 65536.
u32 alpha_of(double phase) {
    const double a = std::floor(phase * 65536.0 + 0.5);
    return static_cast<u32>(std::clamp(a, 1.0, 65535.0));
}

// A NaN fails the comparison and becomes 0 as well.
double positive(double v) { return v > 0 ? v : 0.0; }

// For 5, 9, 2 the inner terms are 5 and min(9, 2) = 2, and the larger, 5, is the median.
double median3(const double s[3]) {
    return std::max(std::min(s[0], s[1]), std::min(std::max(s[0], s[1]), s[2]));
}

// Read once per process; changing the variable later has no effect.
u32 budget_percent_setting() {
    static const u32 percent = render_pass_budget_percent(platform_env_get("PSX_RENDER_PASS_BUDGET"));
    return percent;
}

}  // namespace

extern "C" {

RenderPassCostModel s_pass_cost = {};
s32 s_pass_cost_w = 0, s_pass_cost_h = 0;
u64 s_pass_cost_rewarms = 0;

// Collects the present times in the span as phases, cuts their number to the limits and the
// budget, then picks evenly among them. The wanted count is stored before the cut, so it does not
// depend on cost or budget.
u32 render_pass_plan_phases(const RenderPassPlanInputs *in, u32 *out, u32 *out_wanted) {
    if (out_wanted) *out_wanted = 0;
    if (!in || !out || in->max == 0) return 0;
    if (!std::isfinite(in->span) || !(in->span > 0) || !std::isfinite(in->interval) || !(in->interval > 0)) return 0;
    if (!std::isfinite(in->grid) || !std::isfinite(in->start)) return 0;
    const double end = in->start + in->span;
    double t = in->grid;
    // Steps to the first grid time strictly after the start: with grid 100 and interval 10, a
    // start of 125 gives 130, and so does a start of 120.
    if (in->start >= in->grid) t = in->grid + (std::floor((in->start - in->grid) / in->interval) + 1) * in->interval;
    if (t >= end) return 0;
    double phases[k_max_positions];
    u32 n = 0;
    do {
        const double phase = (t - in->start) / in->span;
        if (phase >= 1.0) break;
        if (phase >= k_min_phase) phases[n++] = phase;
        t += in->interval;
    } while (t < end && n < k_max_positions);
    if (n == 0) return 0;
    if (out_wanted) *out_wanted = n;
    u32 k = std::min({n, in->max, k_max_passes});
    // Written as a negation so that a NaN budget enters the branch instead of passing as
    // unlimited. With an unknown cost, any positive budget affords one pass, which can then supply
    // a sample.
    if (!(in->budget < 0)) {
        double affordable = in->cost > 0 ? std::floor(in->budget / in->cost) : (in->budget > 0 ? 1.0 : 0.0);
        if (!(affordable >= 0)) affordable = 0;  // a budget that is not a number affords nothing
        // Compared as doubles first, so a huge quotient is never cast to u32.
        if (affordable < k) k = static_cast<u32>(affordable);
    }
    if (k == 0) return 0;
    if (k == n) {
        for (u32 i = 0; i < n; ++i) out[i] = alpha_of(phases[i]);
        return n;
    }
    u32 written = 0;
    u32 previous = n;
    for (u32 j = 0; j < k; ++j) {
        // Takes the middle of each of k equal shares: 3 out of 8 gives 1.33, 4 and 6.67, hence
        // indices 1, 4 and 6.
        u32 index = static_cast<u32>(std::floor((j + 0.5) * n / k));
        if (index > n - 1) index = n - 1;
        if (index == previous) continue;
        previous = index;
        out[written++] = alpha_of(phases[index]);
    }
    return written;
}

// Time spent on earlier passes is added back, as it was available for passes too; otherwise
// drawing them would shrink the next budget. Spare 6 and prior 4 at fraction 0.8 give 8, if the
// span is that long.
double render_pass_budget(double spare, double prior_pass, double span, double fraction) {
    if (!(span > 0) || !(fraction > 0)) return 0;
    return std::min(span, (positive(prior_pass) + positive(spare)) * std::min(fraction, 1.0));
}

double render_pass_ema(double old, double sample) {
    if (!std::isfinite(sample) || sample < 0) return old;
    return old > 0 ? old * 0.75 + sample * 0.25 : sample;
}

void render_pass_cost_add(RenderPassCostModel *m, double sample, int skip) {
    if (!m || !std::isfinite(sample) || sample < 0) return;
    // At most eight flagged samples in a row are dropped; the ninth is used, so a model whose
    // passes keep making objects still gets values.
    if (skip && m->skipped < 8) {
        ++m->skipped;
        return;
    }
    m->skipped = 0;
    // Every accepted sample restarts the plan count, so a re-warm falls due only after a run of
    // plans without one.
    m->plans = 0;
    if (m->count >= 3) {
        m->estimate = m->estimate > 0 ? m->estimate * 0.75 + sample * 0.25 : sample;
        return;
    }
    m->samples[m->count++] = sample;
    if (m->count < 3) return;
    m->estimate = median3(m->samples);
    // Set only by a re-warm. If the cost fell by a quarter or more, the interval returns to the
    // default 30; otherwise it goes 60, 120, 240, 480, 960 and stays there.
    if (m->previous > 0) {
        if (m->estimate <= 0.75 * m->previous)
            m->interval = 0;
        else
            m->interval = m->interval == 0 ? 60 : std::min(m->interval, 480u) * 2;
        m->previous = 0;
    }
}

double render_pass_cost_estimate(const RenderPassCostModel *m) { return m && m->count >= 3 ? m->estimate : 0.0; }

// A cold model is not counted. Clearing the sample count makes the estimate read as 0, unknown,
// until three new samples are in.
int render_pass_cost_note_plan(RenderPassCostModel *m) {
    if (!m || m->count < 3) return 0;
    ++m->plans;
    if (m->plans < (m->interval ? m->interval : 30)) return 0;
    m->previous = m->estimate;
    m->count = 0;
    m->skipped = 0;
    m->plans = 0;
    return 1;
}

// At 1920x1080 a position takes 24883200 bytes, which gives 10.
u32 render_pass_image_limit(s32 capture_w, s32 capture_h) {
    const double bytes =
        capture_w > 0 && capture_h > 0 ? static_cast<double>(capture_w) * static_cast<double>(capture_h) * 12.0 : 0.0;
    if (bytes <= 0) return k_max_images;
    return static_cast<u32>(std::min(std::floor(k_image_budget_bytes / bytes), static_cast<double>(k_max_images)));
}

u32 render_pass_budget_percent(const char *text) {
    // The whole text a decimal number (blanks before it allowed, as C reads them) in 5..100.
    return num_or<u32>(text, NumRule{.skip_space = true}, 80, 5, 100);
}

u32 render_pass_plan_frame(const RenderPassPlanFrame *f, RenderPassCostModel *model, int model_matches_size,
                           PSXRenderPassPlanDiag *diag, u64 *rewarms, u32 *out, u32 *out_wanted) {
    if (out_wanted) *out_wanted = 0;
    if (!f || !out || f->capacity == 0 || !f->ready || f->intervals == 0) return 0;
    if (!(f->present_interval > 0) || !(f->interval_end > 0)) return 0;
    if (!(f->source_hz > 0) || !(f->frequency > 0)) return 0;
    const u32 limit = render_pass_image_limit(f->capture_w, f->capture_h);
    // One image is held back from the passes below, so a limit under 2 leaves none to plan.
    if (limit < 2) return 0;
    const double frame_ticks = f->frequency / f->source_hz;
    RenderPassPlanInputs in{};
    in.grid = f->grid;
    in.interval = f->present_interval;
    // At 60 source frames per second and a nanosecond counter, a frame is about 16.7 million
    // ticks; lead 1 moves the start by that much, and period 2 makes the span twice as long.
    in.start = f->interval_end + f->lead * frame_ticks;
    in.span = f->period * frame_ticks;
    // A cost measured at another capture size counts as unknown.
    in.cost = model_matches_size ? render_pass_cost_estimate(model) : 0.0;
    in.max = std::min(f->capacity, limit - 1);
    // Two average presents are kept out of the spare time: idle 10, present 4 and a cost of 2
    // leave 10.
    const double reserve = 2.0 * positive(f->present_cost);
    const double spare = std::max(0.0, f->idle + f->present - reserve);
    in.budget = render_pass_budget(spare, f->pass, in.span, f->budget_percent / 100.0);
    u32 wanted = 0;
    u32 planned = render_pass_plan_phases(&in, out, &wanted);
    if (out_wanted) *out_wanted = wanted;
    // The plan is counted only if present times fell into the span and the model fits the size, so
    // other plans do not bring a re-warm closer.
    if (wanted != 0 && model_matches_size && render_pass_cost_note_plan(model)) {
        // The estimate is being measured again: this plan runs the passes that measure it.
        if (rewarms) ++*rewarms;
        // With the cost unknown, a positive budget affords one pass even where the old estimate
        // exceeded it.
        in.cost = 0;
        planned = render_pass_plan_phases(&in, out, &wanted);
    }
    if (diag) {
        const double ms = 1000.0 / f->frequency;
        ++diag->plans;
        diag->frame = f->host_frame;
        diag->idle_ms = f->idle * ms;
        diag->present_ms = f->present * ms;
        diag->prior_pass_ms = f->pass * ms;
        diag->present_reserve_ms = reserve * ms;
        diag->spare_ms = spare * ms;
        diag->frame_ms = in.span * ms;
        diag->cost_ms = in.cost * ms;
        diag->budget_ms = in.budget * ms;
        diag->wanted = wanted;
        diag->planned = planned;
        // Counts plans that had no budget at all, not those whose budget was merely below the cost
        // of one pass.
        if (wanted != 0 && planned == 0 && !(in.budget > 0)) ++diag->zero_credit_refusals;
    }
    return planned;
}

u32 gl_renderer_pass_plan(u32 period, u32 lead, u32 *out_alphas, u32 capacity, u32 *out_wanted) {
    gl_rth_acquire("pass_plan");
    if (out_wanted) *out_wanted = 0;
    RenderPassPlanFrame f{};
    f.idle = static_cast<double>(s_idle_ticks_accum);
    f.present = static_cast<double>(s_present_ticks_accum);
    f.pass = static_cast<double>(s_pass_ticks_accum);
    // Cleared before the capacity check, so every call ends the measuring period, even one that
    // can take no positions; the next plan then sees only newer time.
    s_idle_ticks_accum = s_present_ticks_accum = s_pass_ticks_accum = 0;
    f.intervals = s_intervals_since_plan;
    s_intervals_since_plan = 0;
    if (capacity == 0 || !out_alphas) return 0;
    f.period = period;
    f.lead = lead;
    f.capacity = capacity;
    f.ready = gl_renderer_pass_ready();
    f.grid = s_interp_schedule.next;
    f.present_interval = s_interp_schedule.period;
    f.interval_end = s_interp_schedule.interval_end;
    f.source_hz = s_interp_source_hz;
    f.frequency = static_cast<double>(gl_renderer_perf_frequency());
    f.capture_w = s_interp_w;
    f.capture_h = s_interp_h;
    f.present_cost = s_present_cost_ema;
    f.budget_percent = budget_percent_setting();
    f.host_frame = s_frame_count;
    const int matches = s_pass_cost_w == s_interp_w && s_pass_cost_h == s_interp_h;
    return render_pass_plan_frame(&f, &s_pass_cost, matches, &s_pass_plan_diag, &s_pass_cost_rewarms, out_alphas,
                                  out_wanted);
}

void gl_renderer_pass_note_cost(u64 ticks) {
    gl_rth_acquire("pass_note_cost");
    // Costs at another capture size say little about this one, so the model starts cold.
    if (s_pass_cost_w != s_interp_w || s_pass_cost_h != s_interp_h) {
        s_pass_cost = RenderPassCostModel{};
        s_pass_cost_w = s_interp_w;
        s_pass_cost_h = s_interp_h;
    }
    render_pass_cost_add(&s_pass_cost, static_cast<double>(ticks), s_pass_allocs != s_pass_allocs_begin);
    // Added even when the model drops the sample: the time was spent, and the next plan counts it
    // as prior pass time.
    s_pass_ticks_accum += ticks;
    dyn_ledger_add(DYN_LEDGER_PASS, ticks);
}

// A plan refused by an early check records nothing, so these may be the figures of an older one.
void gl_renderer_pass_plan_diag(PSXRenderPassPlanDiag *out) {
    if (out) *out = s_pass_plan_diag;
}
}
