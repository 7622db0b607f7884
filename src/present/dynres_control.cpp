#include "present/dynres_control.h"

namespace {
template <class S>
int force(S *s, int level) {
    if (level <= 0) {
        s->forced = 0;
        return s->level;
    }
    s->forced = level < s->floor ? s->floor : level > s->ceiling ? s->ceiling : level;
    s->level = s->forced;
    return s->forced;
}
}  // namespace

extern "C" {
void dynres_default_params(DynresParams *p) { *p = DynresParams{0.85, 1.1}; }
void dynres_hold(DynresState *s, double now_s, double hold_s) {
    if (now_s + hold_s > s->hold_until_s) s->hold_until_s = now_s + hold_s;
}
int dynres_sample(DynresState *s, double, const DynresSample *) { return s->level; }
void dynres_init(DynresState *s, const DynresParams *, int floor, int ceiling, int start) {
    *s = DynresState{};
    s->floor = floor;
    s->ceiling = ceiling;
    s->level = start;
}
int dynres_force(DynresState *s, int level) { return force(s, level); }
void dynres_note_step_cost(DynresState *s, double seconds) {
    s->step_cost_avg_s = s->step_cost_avg_s > 0 ? s->step_cost_avg_s * 0.75 + seconds * 0.25 : seconds;
}
double dynres_up_blocked_s(const DynresState *, int, double) { return 0.0; }
void dynrt_default_params(DynrtParams *p) { *p = DynrtParams{0.85, 0.15}; }
void dynrt_init(DynrtState *s, const DynrtParams *p, int floor, int ceiling, int start) {
    *s = DynrtState{};
    s->params = *p;
    s->floor = floor;
    s->ceiling = ceiling;
    s->level = start;
}
int dynrt_force(DynrtState *s, int level) { return force(s, level); }
void dynrt_hold(DynrtState *s, double now_s, double hold_s) {
    if (now_s + hold_s > s->hold_until_s) s->hold_until_s = now_s + hold_s;
}
void dynrt_arm_descent(DynrtState *s) { s->descent_armed = 1; }
int dynrt_sample(DynrtState *s, double, const DynrtSample *) { return s->level; }
double dynrt_up_blocked_s(const DynrtState *, int, double) { return 0.0; }
}
