// Render-pass planning on plain values: placement of passes on the present grid, the budget,
// the cost model with its re-warms, the image limit, the budget setting and whole plans with
// their admission figures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "framegen/pass_diag.h"
#include "framegen/passes/pass_plan.h"
#include "present/interp_state.h"

namespace {

// One tick is a nanosecond here, so 1e6 ticks are a millisecond in the cases below.
constexpr double k_freq = 1e9;
constexpr double k_source = k_freq / 60.0;  // ticks per source frame at 60 Hz
constexpr double k_grid144 = k_freq / 144.0;

// Fills the struct in field order. By the cases below, a cost of 0 means not measured yet and a
// negative budget means no limit.
RenderPassPlanInputs inputs(double grid, double interval, double start, double span, double cost, double budget,
                            u32 max) {
    return RenderPassPlanInputs{grid, interval, start, span, cost, budget, max};
}

// The count handed to wanted is taken before the budget and the maximum thin the passes out, so it
// can exceed the size of the returned vector.
std::vector<u32> plan(const RenderPassPlanInputs &in, u32 *wanted = nullptr) {
    u32 out[64] = {};
    u32 w = 0;
    const u32 n = render_pass_plan_phases(&in, out, &w);
    if (wanted) *wanted = w;
    return std::vector<u32>(out, out + n);
}

u32 alpha(double phase) { return static_cast<u32>(std::floor(phase * 65536 + 0.5)); }

// A present's phase is its distance from the start divided by the span: with grid 50, interval 100
// and span 1000 the second present is at 150 / 1000 = 0.15. When fewer passes than presents fit,
// the expected picks are the middles of equal shares: for 4 of 10 these are 1.25, 3.75, 6.25 and
// 8.75, rounded down to 1, 3, 6 and 8.
TEST(PassPlan, PhasesPlacePassesOnThePresentGridWithinBudget) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        const char *name;
        RenderPassPlanInputs in;
        u32 wanted;
        std::vector<u32> alphas;
    } const cases[] = {
        // Ten presents at phases 0.05, 0.15 ... 0.95.
        {"all affordable", inputs(50, 100, 0, 1000, 10, 1000, 16), 10,
         {alpha(.05), alpha(.15), alpha(.25), alpha(.35), alpha(.45), alpha(.55), alpha(.65), alpha(.75), alpha(.85),
          alpha(.95)}},
        {"no budget limit", inputs(50, 100, 0, 1000, 10, -1, 3), 10, {alpha(.15), alpha(.55), alpha(.85)}},
        {"4 of 10 affordable: indices 1 3 6 8", inputs(50, 100, 0, 1000, 10, 40, 16), 10,
         {alpha(.15), alpha(.35), alpha(.65), alpha(.85)}},
        {"cold cost, positive budget: one pass", inputs(50, 100, 0, 1000, 0, 1, 16), 10, {alpha(.55)}},
        {"cold cost, no budget: none", inputs(50, 100, 0, 1000, 0, 0, 16), 10, {}},
        {"warm cost above the budget: none", inputs(50, 100, 0, 1000, 50, 40, 16), 10, {}},
        {"a budget that is not a number affords nothing", inputs(50, 100, 0, 1000, 10, nan, 16), 10, {}},
        // Presents at 1/128 (skipped), then 0.2578...; one at exactly 1/64 is kept.
        {"within 1/64 of the real frame skipped", inputs(500, 16000, 0, 64000, 0, -1, 16), 3,
         {alpha(16500 / 64000.0), alpha(32500 / 64000.0), alpha(48500 / 64000.0)}},
        {"exactly 1/64 kept", inputs(1000, 32000, 0, 64000, 0, -1, 16), 2, {1024, alpha(33000 / 64000.0)}},
        // The grid behind the start: the first present after the start is 1200.
        {"grid behind the start", inputs(0, 300, 1000, 1000, 0, -1, 16), 3,
         {alpha(.2), alpha(.5), alpha(.8)}},
        {"grid on the start: the next present", inputs(1000, 300, 1000, 1000, 0, -1, 16), 3,
         {alpha(.3), alpha(.6), alpha(.9)}},
        {"first present past the span", inputs(2000, 300, 0, 1000, 0, -1, 16), 0, {}},
        {"max 0", inputs(50, 100, 0, 1000, 0, -1, 0), 0, {}},
        {"span 0", inputs(50, 100, 0, 0, 0, -1, 16), 0, {}},
        {"interval not a number", inputs(50, nan, 0, 1000, 0, -1, 16), 0, {}},
        {"grid infinite", inputs(inf, 100, 0, 1000, 0, -1, 16), 0, {}},
    };
    for (const Case &c : cases) {
        u32 wanted = 99;
        const std::vector<u32> got = plan(c.in, &wanted);
        EXPECT_EQ(wanted, c.wanted) << c.name;
        EXPECT_EQ(got, c.alphas) << c.name;
    }
    // 98 presents in the span: 64 are collected, 16 planned.
    u32 many = 0;
    // Presents 2 to 99 lie past the first 1/64 of the span, 100 / 64 = 1.56. The allowed maximum
    // of 64 does not lift the planner's own limit of 16.
    EXPECT_EQ(plan(inputs(1, 1, 0, 100, 0, -1, 64), &many).size(), 16u);
    EXPECT_EQ(many, 64u);
    u32 out[4] = {}, wanted = 7;
    EXPECT_EQ(render_pass_plan_phases(nullptr, out, &wanted), 0u);
    EXPECT_EQ(wanted, 0u);
    const RenderPassPlanInputs ok = inputs(50, 100, 0, 1000, 0, -1, 4);
    EXPECT_EQ(render_pass_plan_phases(&ok, nullptr, nullptr), 0u);
}

// Two source frames last 33.3 ms and a present interval 6.94 ms, so the span holds 4.8 intervals:
// four or five presents, depending on the offset.
TEST(PassPlan, PeriodTwoAtSixtyOnA144HzGridWantsFourOrFiveAndPlansThemAll) {
    // Wherever the grid falls relative to the real frame.
    for (int step = 0; step < 32; ++step) {
        const double grid = 1e9 + k_grid144 * step / 32.0;
        // The budget pays for 1e12 / 1000 passes and the maximum is 16, so neither can drop one
        // and the plan must match the wanted count.
        const RenderPassPlanInputs in = inputs(grid, k_grid144, 1e9, 2 * k_source, 1000, 1e12, 16);
        u32 wanted = 0;
        const std::vector<u32> got = plan(in, &wanted);
        EXPECT_TRUE(wanted == 4 || wanted == 5) << step << ": " << wanted;
        ASSERT_EQ(got.size(), wanted) << step;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_GE(got[i], 1024u) << step;  // at least 1/64 into the span
            EXPECT_LE(got[i], 65535u) << step;
            if (i) {
                EXPECT_GT(got[i], got[i - 1]) << step;
            }
        }
    }
}

// Expected is (spare + prior) * fraction, capped at the span: (100 + 50) * 0.8 = 120, or 100 when
// the span is 100. Negative spare or prior counts as 0 before the sum, so -100 and 50 at 0.5 give
// 25, and a fraction above 1 counts as 1.
TEST(PassPlan, BudgetCountsThePriorPassesAsAvailableAgain) {
    struct Case {
        double spare, prior, span, fraction, want;
    } const cases[] = {
        {100, 50, 1000, 0.8, 120},   {100, 50, 100, 0.8, 100},  {-100, 50, 1000, 0.5, 25},
        {100, -50, 1000, 0.5, 50},   {100, 50, 1000, 2.0, 150}, {100, 50, 0, 0.8, 0},
        {100, 50, 1000, 0, 0},       {100, 50, std::nan(""), 0.8, 0},
    };
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(render_pass_budget(c.spare, c.prior, c.span, c.fraction), c.want)
            << c.spare << " " << c.prior << " " << c.span << " " << c.fraction;
}

// The average moves a quarter of the way to the sample: 8 + (4 - 8) / 4 = 7. An average that is
// not positive is replaced by the sample, and a negative or non-finite sample leaves the average
// alone.
TEST(PassPlan, AverageTakesAQuarterOfEachSample) {
    EXPECT_EQ(render_pass_ema(0, 8), 8);
    EXPECT_EQ(render_pass_ema(-1, 8), 8);
    EXPECT_EQ(render_pass_ema(8, 4), 7);
    EXPECT_EQ(render_pass_ema(8, -1), 8);
    EXPECT_EQ(render_pass_ema(8, std::nan("")), 8);
    EXPECT_EQ(render_pass_ema(8, std::numeric_limits<double>::infinity()), 8);
}

// The first three valid samples give their median; later ones are averaged in by a quarter, so 7
// after a median of 3 gives 3 + (7 - 3) / 4 = 4. The last argument marks a pass that allocated.
TEST(PassPlan, CostModelWarmsByMedianSkipsAllocatingPassesAndAverages) {
    RenderPassCostModel m{};
    render_pass_cost_add(&m, 5, 0);
    render_pass_cost_add(&m, -1, 0);  // ignored
    render_pass_cost_add(&m, std::nan(""), 0);
    render_pass_cost_add(&m, 1, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 0);  // cold
    EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
    render_pass_cost_add(&m, 3, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 3);  // the median of 5, 1, 3
    render_pass_cost_add(&m, 7, 0);
    EXPECT_EQ(render_pass_cost_estimate(&m), 4);
    for (int i = 0; i < 8; ++i) render_pass_cost_add(&m, 1000, 1);  // passes that made GL objects
    EXPECT_EQ(render_pass_cost_estimate(&m), 4);
    // Eight skips in a row are the limit, so a pass that allocates each time cannot keep the model
    // stale: 4 + (8 - 4) / 4 = 5, and the skip count returns to 0.
    render_pass_cost_add(&m, 8, 1);  // the ninth in a row counts
    EXPECT_EQ(render_pass_cost_estimate(&m), 5);
    EXPECT_EQ(m.skipped, 0u);
    render_pass_cost_add(nullptr, 1, 0);
    EXPECT_EQ(render_pass_cost_estimate(nullptr), 0);
    EXPECT_EQ(render_pass_cost_note_plan(nullptr), 0);
}

// The wait before a re-warm starts at 30 plans and doubles up to 960 while the newly measured cost
// stays near the old one. A re-warm to 80 after 100 still doubles it; a drop to 75 brings it back
// to 30.
TEST(PassPlan, CostModelRewarmsAfterGrowingIntervalsWhileTheCostStaysHigh) {
    RenderPassCostModel m{};
    const auto warm = [&](double cost) {
        for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, cost, 0);
    };
    // Counts the plans up to and including the one that triggers the re-warm; 0 means none did in
    // 4999.
    const auto plans_to_rewarm = [&] {
        for (u32 n = 1; n < 5000; ++n)
            if (render_pass_cost_note_plan(&m)) return n;
        return 0u;
    };
    warm(100);
    // A sample between plans starts the count again.
    for (int i = 0; i < 29; ++i) EXPECT_EQ(render_pass_cost_note_plan(&m), 0);
    render_pass_cost_add(&m, 100, 0);
    // The wait expected in a row follows from the costs of the rows above it; next_cost is what is
    // measured after the row's own re-warm.
    struct Step {
        double next_cost;
        u32 plans;
    } const steps[] = {{100, 30}, {80, 60}, {100, 120}, {100, 240}, {100, 480}, {100, 960}, {100, 960},
                       {75, 960}, {100, 30}, {90, 60}};
    double cost = 100;
    for (const Step &s : steps) {
        EXPECT_EQ(plans_to_rewarm(), s.plans) << s.next_cost;
        // The discarded estimate is kept for comparison with the new one, and cleared once three
        // samples have warmed the model again.
        EXPECT_EQ(m.previous, cost);
        EXPECT_EQ(render_pass_cost_estimate(&m), 0);  // cold until measured again
        warm(s.next_cost);
        cost = s.next_cost;
        EXPECT_EQ(render_pass_cost_estimate(&m), cost);
        EXPECT_EQ(m.previous, 0);
    }
}

TEST(PassPlan, ImageLimitAndBudgetSetting) {
    // Limits count images, the real frame's included, so 17 leaves 16 passes. It is also the
    // answer for an empty or negative size, while 8192 x 8192 gets none.
    struct Limit {
        s32 w, h;
        u32 want;
    } const limits[] = {{1920, 1080, 10}, {320, 240, 17}, {0, 0, 17},  {-5, 240, 17},
                        {4096, 2160, 2},  {8192, 8192, 0}, {2560, 1440, 6}};
    for (const Limit &l : limits) EXPECT_EQ(render_pass_image_limit(l.w, l.h), l.want) << l.w << "x" << l.h;
    // Accepted is a whole number from 5 to 100 with nothing after it; other text, and null, gives
    // 80.
    struct Percent {
        const char *text;
        u32 want;
    } const percents[] = {{"3", 80},   {"150", 80}, {"50", 50}, {"5", 5},     {"100", 100}, {"4", 80}, {"101", 80},
                          {"abc", 80}, {"", 80},    {nullptr, 80}, {"50%", 80}, {"-50", 80}};
    for (const Percent &p : percents)
        EXPECT_EQ(render_pass_budget_percent(p.text), p.want) << (p.text ? p.text : "(null)");
}

// A plan at 60 source frames per second on a 144 Hz grid, period 2, a 320 x 240 capture and a
// host that had 20 ms to spare.
RenderPassPlanFrame frame() {
    RenderPassPlanFrame f{};
    f.period = 2;
    f.lead = 0;
    f.capacity = 16;
    f.ready = 1;
    f.intervals = 1;
    // The present 1000 ticks after the real frame is too close to it and is skipped; those at
    // about 6.9, 13.9, 20.8 and 27.8 ms remain, so this frame wants 4.
    f.grid = 1e9 + 1000;
    f.present_interval = k_grid144;
    f.interval_end = 1e9;
    f.source_hz = 60;
    f.frequency = k_freq;
    f.capture_w = 320;
    f.capture_h = 240;
    // Spare time is idle + present less two presents at present_cost: 18 + 4 - 2 = 20 ms, and 80 %
    // of it is a budget of 16 ms.
    f.idle = 18e6;
    f.present = 4e6;
    f.pass = 0;
    f.present_cost = 1e6;
    f.budget_percent = 80;
    f.host_frame = 77;
    return f;
}

// The last passes' time is added back before the percentage: with idle 2, present 4 and pass 9 ms,
// the spare is 4 and (4 + 9) * 0.8 = 10.4 ms pays for three passes of 3 ms. A refusal counts as
// zero credit when a cold model has no budget, not when a warm one is too dear.
TEST(PassPlan, PlansOfAFrameAdmitWhatTheBudgetAffords) {
    struct Case {
        const char *name;
        void (*adjust)(RenderPassPlanFrame &);
        double cost;  // a warm model's estimate, 0 cold
        u32 planned;
        u64 zero_credit;
    } const cases[] = {
        {"cold model, positive budget", [](RenderPassPlanFrame &) {}, 0, 1, 0},
        {"cold model, no time to spare",
         [](RenderPassPlanFrame &f) { f.idle = f.present = f.pass = 0; }, 0, 0, 1},
        {"spare less than the two presents reserved", [](RenderPassPlanFrame &f) { f.idle = 1e6, f.present = 1e6; },
         0, 0, 1},
        {"warm model: all 4 within 16 ms (80 % of 20 ms spare)", [](RenderPassPlanFrame &) {}, 3e6, 4, 0},
        {"warm model: 3 of 5 ms each in 16 ms", [](RenderPassPlanFrame &) {}, 5e6, 3, 0},
        {"the last passes' time counts", [](RenderPassPlanFrame &f) { f.idle = 2e6, f.pass = 9e6; }, 3e6, 3, 0},
        {"warm model too dear", [](RenderPassPlanFrame &f) { f.idle = 2e6; }, 5e6, 0, 0},
        {"1920 x 1080 capture: at most 9",
         [](RenderPassPlanFrame &f) { f.capture_w = 1920, f.capture_h = 1080, f.period = 8, f.idle = 1e9; }, 1, 9, 0},
        {"capacity", [](RenderPassPlanFrame &f) { f.capacity = 2; }, 1, 2, 0},
        {"a capture too large for two images", [](RenderPassPlanFrame &f) { f.capture_w = f.capture_h = 8192; }, 1, 0,
         0},
        {"not ready", [](RenderPassPlanFrame &f) { f.ready = 0; }, 1, 0, 0},
        {"no source interval since the last plan", [](RenderPassPlanFrame &f) { f.intervals = 0; }, 1, 0, 0},
        {"no schedule", [](RenderPassPlanFrame &f) { f.interval_end = 0; }, 1, 0, 0},
        {"no capacity", [](RenderPassPlanFrame &f) { f.capacity = 0; }, 1, 0, 0},
    };
    for (const Case &c : cases) {
        RenderPassPlanFrame f = frame();
        c.adjust(f);
        RenderPassCostModel m{};
        for (int i = 0; c.cost > 0 && i < 3; ++i) render_pass_cost_add(&m, c.cost, 0);
        PSXRenderPassPlanDiag diag{};
        u64 rewarms = 0;
        u32 out[16] = {}, wanted = 0;
        const u32 n = render_pass_plan_frame(&f, &m, 1, &diag, &rewarms, out, &wanted);
        EXPECT_EQ(n, c.planned) << c.name;
        EXPECT_EQ(diag.zero_credit_refusals, c.zero_credit) << c.name;
        for (u32 i = 1; i < n; ++i) EXPECT_GT(out[i], out[i - 1]) << c.name;
        // A frame refused before planning leaves the plan count at 0, and must then report nothing
        // wanted.
        if (diag.plans) {
            EXPECT_EQ(diag.planned, n) << c.name;
            EXPECT_EQ(diag.wanted, wanted) << c.name;
            EXPECT_GE(wanted, n) << c.name;
        } else {
            EXPECT_EQ(wanted, 0u) << c.name;
        }
    }
}

TEST(PassPlan, APlanReportsItsFiguresInMilliseconds) {
    RenderPassPlanFrame f = frame();
    f.lead = 1;
    f.pass = 2e6;
    RenderPassCostModel m{};
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 3e6, 0);
    PSXRenderPassPlanDiag diag{};
    u32 out[16] = {}, wanted = 0;
    render_pass_plan_frame(&f, &m, 1, &diag, nullptr, out, &wanted);
    EXPECT_EQ(diag.plans, 1u);
    EXPECT_EQ(diag.frame, 77u);
    EXPECT_NEAR(diag.idle_ms, 18, 1e-9);
    EXPECT_NEAR(diag.present_ms, 4, 1e-9);
    EXPECT_NEAR(diag.prior_pass_ms, 2, 1e-9);
    EXPECT_NEAR(diag.present_reserve_ms, 2, 1e-9);
    EXPECT_NEAR(diag.spare_ms, 20, 1e-9);
    EXPECT_NEAR(diag.frame_ms, 1000.0 / 30, 1e-9);
    EXPECT_NEAR(diag.cost_ms, 3, 1e-9);
    // (20 spare + 2 prior) * 0.8 = 17.6 ms, which pays for five passes of 3 ms.
    EXPECT_NEAR(diag.budget_ms, 17.6, 1e-9);
    EXPECT_EQ(diag.planned, 5u);
    // A model measured at another capture size is not used: one pass measures it.
    EXPECT_EQ(render_pass_plan_frame(&f, &m, 0, &diag, nullptr, out, &wanted), 1u);
    EXPECT_EQ(diag.cost_ms, 0);
    EXPECT_EQ(diag.plans, 2u);
}

TEST(PassPlan, ADueRewarmPlansWithoutTheEstimateAndIsCounted) {
    RenderPassPlanFrame f = frame();
    RenderPassCostModel m{};
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 3e6, 0);
    // The next plan is the thirtieth, which triggers the first re-warm. The estimate is dropped
    // before that plan is made, so a cold model with a positive budget gets its one measuring
    // pass.
    m.plans = 29;
    PSXRenderPassPlanDiag diag{};
    u64 rewarms = 0;
    u32 out[16] = {}, wanted = 0;
    EXPECT_EQ(render_pass_plan_frame(&f, &m, 1, &diag, &rewarms, out, &wanted), 1u);
    EXPECT_EQ(rewarms, 1u);
    EXPECT_EQ(diag.cost_ms, 0);
    EXPECT_EQ(m.count, 0u);
    EXPECT_EQ(m.previous, 3e6);
    // A plan with nothing wanted does not count towards a re-warm.
    for (int i = 0; i < 3; ++i) render_pass_cost_add(&m, 3e6, 0);
    m.plans = 29;
    // With the grid ten periods ahead no present falls inside the span, so nothing is wanted and
    // the count stays at 29.
    f.grid = f.interval_end + 10 * f.period * k_source;
    EXPECT_EQ(render_pass_plan_frame(&f, &m, 1, &diag, &rewarms, out, &wanted), 0u);
    EXPECT_EQ(wanted, 0u);
    EXPECT_EQ(rewarms, 1u);
    EXPECT_EQ(m.plans, 29u);
}

TEST(PassPlan, NotedCostsFeedTheModelOfTheCaptureSizeAndThePassTime) {
    // The model, the capture size and the accumulators are globals; the size is saved here and put
    // back at the end for the tests that follow.
    const s32 w0 = s_interp_w, h0 = s_interp_h;
    s_interp_w = 320;
    s_interp_h = 240;
    s_pass_cost = RenderPassCostModel{};
    s_pass_cost_w = s_pass_cost_h = 0;
    s_pass_ticks_accum = 0;
    // Equal counters mean the pass made no GL objects; raising one further down marks an
    // allocating pass.
    s_pass_allocs = s_pass_allocs_begin = 5;
    for (u64 t : {1000000ull, 3000000ull, 2000000ull}) gl_renderer_pass_note_cost(t);
    EXPECT_EQ(s_pass_cost_w, 320);
    EXPECT_EQ(s_pass_cost_h, 240);
    EXPECT_EQ(render_pass_cost_estimate(&s_pass_cost), 2e6);
    EXPECT_EQ(s_pass_ticks_accum, 6000000u);
    PSXRenderPassGlDiag d{};
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.cost_us, 2000u);
    // A pass that made GL objects is timed but not sampled.
    s_pass_allocs = 6;
    // The time still counts towards the pass total, 6e6 + 9e6 = 15e6, although the model ignores
    // the sample.
    gl_renderer_pass_note_cost(9000000);
    EXPECT_EQ(render_pass_cost_estimate(&s_pass_cost), 2e6);
    EXPECT_EQ(s_pass_ticks_accum, 15000000u);
    s_pass_allocs = s_pass_allocs_begin;
    // Another capture size starts the model again.
    s_interp_w = 640;
    gl_renderer_pass_note_cost(4000000);
    EXPECT_EQ(s_pass_cost_w, 640);
    EXPECT_EQ(s_pass_cost.count, 1u);
    EXPECT_EQ(render_pass_cost_estimate(&s_pass_cost), 0);

    // Every plan takes the accumulators, also one that is refused (here: passes cannot run).
    s_idle_ticks_accum = s_present_ticks_accum = 7;
    s_intervals_since_plan = 3;
    u32 out[16] = {}, wanted = 9;
    EXPECT_EQ(gl_renderer_pass_plan(2, 0, out, 16, &wanted), 0u);
    EXPECT_EQ(wanted, 0u);
    // The accumulators are emptied so that the next plan does not count the same time again.
    EXPECT_EQ(s_idle_ticks_accum + s_present_ticks_accum + s_pass_ticks_accum, 0u);
    EXPECT_EQ(s_intervals_since_plan, 0u);

    s_pass_cost = RenderPassCostModel{};
    s_pass_cost_w = s_pass_cost_h = 0;
    s_interp_w = w0;
    s_interp_h = h0;
}

}  // namespace
