// The dynamic-resolution controllers: the present-side controller and the render-thread
// controller, each holding a level between a floor and a ceiling. Their decision logic is not
// part of this build: they keep their bounds, a forced level and the step cost, and never
// move on their own.
#pragma once
#include "core/util/types.h"

extern "C" {
struct DynresParams {
    double budget_share, late_factor;
};
struct DynresState {
    int floor, ceiling, level, forced;
    double load, vblank_hz, scaled_share, hold_until_s, down_block_until_s, step_cost_avg_s;
    int late;
    u64 downs, ups, undos, relapses, windows, held_windows;
    const char *last_reason;
};
struct DynrtParams {
    double budget_share, over_share;
};
struct DynrtState {
    int floor, ceiling, level, forced;
    double load, budget_share, guest_hz, scaled_share, hold_until_s, down_block_until_s;
    int guest_bound, over, descent_armed;
    u64 downs, ups, undos, relapses, windows, held_windows, guest_bound_windows, thin_windows, fast_downs;
    const char *last_reason;
    DynrtParams params;
};

struct DynresSample {
    double period_s, interval_s, headroom_s;
    int representative;
};
struct DynrtSample {
    double period_s, interval_s;
    u64 frames;
    double cpu_s, queue_s;
    int representative;
    double surplus_s;
};
void dynres_default_params(DynresParams *p);
void dynres_hold(DynresState *s, double now_s, double hold_s);
// The level to use after this sample.
int dynres_sample(DynresState *s, double now_s, const DynresSample *sample);
void dynres_init(DynresState *s, const DynresParams *p, int floor, int ceiling, int start);
// Forces level clamped to floor..ceiling (0 or less releases the force); the level to use.
int dynres_force(DynresState *s, int level);
void dynres_note_step_cost(DynresState *s, double seconds);
double dynres_up_blocked_s(const DynresState *s, int level, double now_s);
void dynrt_default_params(DynrtParams *p);
void dynrt_init(DynrtState *s, const DynrtParams *p, int floor, int ceiling, int start);
int dynrt_force(DynrtState *s, int level);
void dynrt_hold(DynrtState *s, double now_s, double hold_s);
void dynrt_arm_descent(DynrtState *s);
int dynrt_sample(DynrtState *s, double now_s, const DynrtSample *sample);
double dynrt_up_blocked_s(const DynrtState *s, int level, double now_s);
}
