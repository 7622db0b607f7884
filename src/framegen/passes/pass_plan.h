// Render-pass planning: where between this real guest frame and the next the in-between frames
// of one plan are drawn (each on a host present of the blending schedule), and how many of them
// the host can afford, from a measured cost of one pass and the time the host had to spare.
// The arithmetic is pure (times are counter ticks passed in); gl_renderer_pass_plan reads the
// presentation's schedule and time accumulators and runs it.
#pragma once
#include "util/types.h"
#include "framegen/pass_diag.h"

extern "C" {

// The inputs of one plan, in counter ticks.
struct RenderPassPlanInputs {
    double grid;      // the next present time of the schedule
    double interval;  // ticks per host present
    double start;     // where the span begins: the end of the source interval plus the lead
    double span;      // period x ticks per source frame
    double cost;      // estimated cost of one pass (0: unknown)
    double budget;    // ticks available for passes in the span (negative: no limit)
    u32 max;          // the most passes allowed
};

// Positions of the present times inside the span as Q16 alphas (1..65535, ascending), at most
// max, 16 and what the budget affords, spread evenly over the wanted ones; *out_wanted (may be
// null) gets how many present times fell into the span. Answers the number written.
u32 render_pass_plan_phases(const RenderPassPlanInputs *inputs, u32 *out_alphas, u32 *out_wanted);
// Ticks available: min(span, (prior_pass + spare) x min(fraction, 1)); 0 without a span or fraction.
double render_pass_budget(double spare, double prior_pass, double span, double fraction);

// Exponential average, 0.75 old and 0.25 new; the first sample (old not above 0) is taken as it
// is; a negative or non-finite sample leaves old. (The presentation keeps its present cost so.)
double render_pass_ema(double old, double sample);

// The cost of one pass: warm after three samples (their median), then an exponential average;
// re-warmed every interval plans (30, growing to 960 while the cost does not fall).
struct RenderPassCostModel {
    double estimate;
    double samples[3];
    u32 count;     // samples since the (re)start; warm at 3
    u32 skipped;   // samples skipped in a row (the pass made GL objects)
    u32 plans;     // plans since the model became warm
    u32 interval;  // plans between re-warms; 0 means 30
    double previous;
};
void render_pass_cost_add(RenderPassCostModel *model, double sample, int skip);
// The estimate when warm, else 0.
double render_pass_cost_estimate(const RenderPassCostModel *model);
// Counts a plan; 1 when it starts a re-warm.
int render_pass_cost_note_plan(RenderPassCostModel *model);

// The whole picture a plan is made from (what the presentation layer holds at plan time).
struct RenderPassPlanFrame {
    u32 period, lead, capacity;
    int ready;          // passes can run now
    u32 intervals;      // source intervals begun since the last plan
    double grid;        // next present time (ticks)
    double present_interval;
    double interval_end;  // end of the current source interval (0: none)
    double source_hz;
    double frequency;     // counter ticks per second
    s32 capture_w, capture_h;
    double idle, present, pass;  // ticks accumulated since the last plan
    double present_cost;         // average cost of one present
    u32 budget_percent;          // 5..100
    u64 host_frame;
};
// Plans one frame against the cost model (re-warming it when due) and records the figures in
// diag; *rewarms counts a re-warm. Answers the passes planned.
u32 render_pass_plan_frame(const RenderPassPlanFrame *frame, RenderPassCostModel *model, int model_matches_size,
                           PSXRenderPassPlanDiag *diag, u64 *rewarms, u32 *out_alphas, u32 *out_wanted);

// Images one generation slot may hold for this capture size (256 MiB of three RGBA images per
// position, at most 17; 17 also for an empty size).
u32 render_pass_image_limit(s32 capture_w, s32 capture_h);
// PSX_RENDER_PASS_BUDGET's value as a percentage: 5..100 as written, anything else 80.
u32 render_pass_budget_percent(const char *text);

// Plans the render passes of the real frame just run: period guest frames ahead, starting lead
// frames later. Fills out_alphas (capacity entries) and answers how many.
u32 gl_renderer_pass_plan(u32 period, u32 lead, u32 *out_alphas, u32 capacity, u32 *out_wanted);
// Total ticks of one render pass (from the transaction), for the cost model and the accumulators.
void gl_renderer_pass_note_cost(u64 ticks);

// The process's cost model, the capture size it was measured at and the re-warms begun.
extern RenderPassCostModel s_pass_cost;
extern s32 s_pass_cost_w, s_pass_cost_h;
extern u64 s_pass_cost_rewarms;

// What the planner relies on from the GL side of passes: whether passes can run now, the
// counter (monotonic nanoseconds) and its frequency, and the GL objects made for passes (in
// total and when the last pass began).
int gl_renderer_pass_ready(void);
u64 gl_renderer_perf_ticks(void);
u64 gl_renderer_perf_frequency(void);
extern u64 s_pass_allocs, s_pass_allocs_begin;
}
