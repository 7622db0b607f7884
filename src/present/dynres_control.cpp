/*
 * Two feedback controllers move a resolution level between a floor and a ceiling so that the
 * measured load fits the frame interval. Samples gather in a window; once it is full, it yields a
 * load, the last step is judged against its prediction, and a new step may be chosen. The dynres
 * functions measure busy time and hold an up step back until a frame has idle time for it; the
 * dynrt functions measure render cost and waiting. Both use the templates at the top. A state must
 * be initialised before it is sampled, and its times must come from one clock.
 */
#include "present/dynres_control.h"

#include <algorithm>

namespace {

// Stands for "never happened": so far in the past that any test of the form now - t < window fails
// without a separate flag.
constexpr double kNone = -1e9;

template <class S>
int clamp_level(const S *s, int level) {
    return level < s->floor ? s->floor : level > s->ceiling ? s->ceiling : level;
}

// Only the share of the load that depends on resolution scales, with the square of the level; the
// rest stays fixed. With share 0.6 and load 0.9, going from 4 to 3 gives 0.9 * (0.6 * 9/16 + 0.4),
// about 0.66.
double predict(double share, double load, int from, int to) {
    if (from <= 0 || to <= 0) return load;
    const double r = static_cast<double>(to) * to / (static_cast<double>(from) * from);
    return load * (share * r + 1.0 - share);
}

template <class S>
void set_reason(S *s, const char *reason, double now) {
    s->reason = reason;
    s->reason_s = now;
}

// Parts both controllers share (their states name these fields alike).

template <class S>
void init_common(S *s, int floor, int ceiling, int start) {
    // The level indexes the per-level arrays, which are filled from 0 to 32, so the ceiling may
    // not pass 32. The ceiling is settled first because the floor is limited by it, and the start
    // level by both.
    s->ceiling = std::min(std::max(ceiling, 1), 32);
    s->floor = std::min(std::max(floor, 1), s->ceiling);
    s->level = clamp_level(s, start);
    s->share = s->p.share_start;
    s->last_change_s = s->last_down_s = kNone;
    for (int i = 0; i <= 32; ++i) {
        s->up_at[i] = kNone;
        s->up_block_len[i] = s->p.up_block_first_s;
    }
    s->down_block_len = s->p.down_block_first_s;
    s->last_undo_s = kNone;
    s->reason = "start";
}

// A down step soon after stepping up into the current level blocks up steps to it.
template <class S>
void up_block_on_down(S *s, double now) {
    // Reads the level being left, so callers must run this before they change s->level. The block
    // doubles on each repeat: with a first length of 10 and a maximum of 160 it lasts 10, 20, 40,
    // 80, then 160 seconds.
    const int L = s->level;
    if (now - s->up_at[L] < s->p.up_block_window_s) {
        s->up_block_until[L] = now + s->up_block_len[L];
        s->up_block_len[L] = std::min(2.0 * s->up_block_len[L], s->p.up_block_max_s);
        ++s->up_blocks;
    }
    s->up_at[L] = kNone;
}

// Staying long enough at the current level resets its up-step block.
template <class S>
void up_block_expiry(S *s, double now) {
    // A level that was not entered by an up step holds kNone here, which counts as having stayed
    // long enough.
    if (now - s->up_at[s->level] >= s->p.up_block_reset_s) {
        s->up_block_len[s->level] = s->p.up_block_first_s;
        s->up_at[s->level] = kNone;
    }
}

// Blocks down steps after an undo, longer on repeats.
template <class S>
void down_block(S *s, double now) {
    // After a quiet spell longer than the reset time the length starts again from its first value;
    // otherwise the doubled length from the previous undo applies.
    const double B = now - s->last_undo_s > s->p.down_block_reset_s ? s->p.down_block_first_s : s->down_block_len;
    s->down_block_until_s = now + B;
    s->down_block_len = std::min(2.0 * B, s->p.down_block_max_s);
    s->last_undo_s = now;
}

// Re-estimates the share from the load measured after the step under evaluation.
template <class S>
void reestimate_share(S *s, double load) {
    // Equal levels would divide by zero below, and a load near zero makes the ratio meaningless.
    if (s->eval_load_before <= 0.05 || s->eval_from == s->eval_to) return;
    const double f = s->eval_from, t = s->eval_to;
    // This solves predict() for the share. A step from 4 to 3 that took the load from 0.9 to 0.7
    // gives (0.778 - 1) / (0.5625 - 1), about 0.51. The clamp limits what a noisy window can do,
    // and the weight moves the stored share only part of the way.
    const double est = std::clamp((load / s->eval_load_before - 1.0) / (t * t / (f * f) - 1.0), 0.1, 0.95);
    s->share += (est - s->share) * s->p.share_weight;
}

template <class S>
double up_blocked(const S *s, u32 level, double now) {
    // The bound protects the array index; a negative level converted to u32 also ends here and
    // reads as not blocked.
    return level > 32 ? 0.0 : std::max(0.0, s->up_block_until[level] - now);
}

// Discards the partial window together with the headroom and the evaluation, since loads from
// before and after a break cannot be compared. The negative prev_load makes the two-window busy
// test start over. A pending undo is kept.
void reset_window(DynresState *s) {
    if (s->win_frames > 0) ++s->resets;
    s->win_period = s->win_busy = s->win_frame = 0.0;
    s->win_frames = s->win_late = 0;
    s->prev_load = -1.0;
    s->headroom_s = 0.0;
    s->up_armed = 0;
    s->eval = 0;
}

// Must run while s->level is still the old level: both eval_from and the prediction are taken from
// it.
void record_step(DynresState *s, int to, int down, double load_before) {
    s->eval = 1;
    s->eval_from = s->level;
    s->eval_to = to;
    s->eval_windows = 0;
    s->eval_down = down;
    s->eval_load_before = load_before;
    s->eval_predicted = predict(s->share, load_before, s->level, to);
}

void step_down(DynresState *s, double now, const char *reason) {
    const DynresParams &p = s->p;
    int to = s->floor;
    // Takes the highest lower level whose predicted load fits the target, and the floor if none
    // does. With share 1, load 1.6 and target 0.8 at level 4, level 3 predicts 0.9 and is passed
    // over, level 2 predicts 0.4 and is taken.
    for (int i = s->level - 1; i > s->floor; --i)
        if (predict(s->share, s->load, s->level, i) <= p.target_load) {
            to = i;
            break;
        }
    up_block_on_down(s, now);
    record_step(s, to, 1, s->load);
    s->level = to;
    s->last_down_s = s->last_change_s = now;
    s->last_change_up = 0;
    s->prev_load = -1.0;
    s->headroom_s = 0.0;
    s->up_armed = 0;
    ++s->downs;
    set_reason(s, reason, now);
}

void step_up(DynresState *s, double now) {
    const int to = s->level + 1;
    record_step(s, to, 0, s->load);
    s->level = to;
    // The entry time lets a down step that follows soon after recognise this level as too high and
    // block it.
    s->up_at[to] = now;
    s->last_change_s = now;
    s->last_change_up = 1;
    s->headroom_s = 0.0;
    s->up_armed = 0;
    s->prev_load = -1.0;
    ++s->ups;
    set_reason(s, "headroom", now);
}

int close_window(DynresState *s, double now) {
    const DynresParams &p = s->p;
    // The period sum is above zero here because dynres_sample ignores samples without a positive
    // period.
    const double load = s->win_busy / s->win_period, period = s->win_period;
    s->load = load;
    s->late = s->win_late;
    s->fps = s->win_frame > 0 ? s->win_frames / s->win_frame : 0.0;
    s->valid = 1;
    const int late = s->win_late;
    s->win_period = s->win_busy = s->win_frame = 0.0;
    s->win_frames = s->win_late = 0;
    ++s->windows;

    // The step under evaluation: its first window only counts, the second judges it.
    bool first_after_step = false;
    if (s->eval) {
        // An up step can land in the middle of a window, so the first window to close after it may
        // mix frames of both levels.
        first_after_step = ++s->eval_windows == 1;
        if (!first_after_step) {
            s->eval = 0;
            const double predicted_drop = s->eval_load_before - s->eval_predicted,
                         drop = s->eval_load_before - load;
            // The step failed if it brought less than the required part of the predicted drop:
            // with a predicted drop of 0.2 and min_drop_share 0.3, anything under 0.06. Down steps
            // are then blocked and the old level is scheduled to return. Every other outcome
            // corrects the share instead.
            if (s->eval_down && predicted_drop > 0 && drop < p.min_drop_share * predicted_drop) {
                down_block(s, now);
                s->undo_level = s->eval_from;
                s->undo_at = now + p.undo_delay_s;
                set_reason(s, "down step did not lower the load (not resolution-bound)", now);
            } else {
                reestimate_share(s, load);
            }
        }
    }

    // Zero means no undo is pending, which works because levels start at 1. The undo records no
    // evaluation, so it is not judged as a step itself.
    if (s->undo_level > 0 && now >= s->undo_at) {
        const int to = clamp_level(s, s->undo_level);
        s->undo_level = 0;
        if (to != s->level) {
            ++s->undos;
            s->level = to;
            s->last_change_s = now;
            s->last_change_up = 1;
            s->prev_load = -1.0;
            s->headroom_s = 0.0;
            s->up_armed = 0;
            set_reason(s, "undo", now);
            return s->level;
        }
    }

    up_block_expiry(s, now);
    const double previous = s->prev_load;
    s->prev_load = load;
    // No new step is decided on a window that may be mixed, nor while an undo is waiting to
    // restore the level.
    if (first_after_step || s->undo_level > 0) return s->level;

    // Late frames count only together with a fairly high load, as they can have other causes.
    // Without them it takes two windows in a row above busy_load, so a single spike changes
    // nothing.
    const bool busy = (load >= p.late_busy_load && late >= p.late_frames) || (load > p.busy_load && previous > p.busy_load);
    if (!busy) {
        if (s->level < s->ceiling) {
            // Headroom must be unbroken: one late frame, or a next level predicted to be too
            // heavy, starts the count again.
            if (late > 0 || predict(s->share, load, s->level, s->level + 1) > p.headroom_load)
                s->headroom_s = 0.0;
            else
                s->headroom_s += period;
            const double since = s->last_change_up ? p.up_after_up_s : p.up_after_down_s;
            // Arming only permits the step; dynres_sample takes it later. The 1e-9 absorbs
            // rounding in the summed periods, and the array index is valid because the level is
            // below the ceiling.
            s->up_armed = s->headroom_s >= p.headroom_s - 1e-9 && now - s->last_change_s >= since &&
                          now >= s->up_block_until[s->level + 1];
        } else {
            s->headroom_s = 0.0;
            s->up_armed = 0;
        }
        return s->level;
    }
    s->headroom_s = 0.0;
    s->up_armed = 0;
    // Down steps keep a minimum distance from each other, which a window with enough late frames
    // may cut short.
    if (s->level > s->floor && now >= s->down_block_until_s &&
        (now - s->last_down_s >= p.down_interval_s || late >= p.late_frames_sooner))
        step_down(s, now, late < p.late_frames ? "busy for two windows" : "busy with late frames");
    return s->level;
}

// Render-thread controller.

void rt_reset_window(DynrtState *s) {
    if (s->win_samples > 0) ++s->resets;
    s->win_period = s->win_frame = s->win_cost = s->win_wait = s->win_fg = 0.0;
    s->win_samples = s->win_frames = 0;
    s->headroom_s = 0.0;
    s->over_run = 0;
    s->eval = 0;
}

// Records the expectation for both directions before the level changes; up_block_on_down also
// needs the old level.
void rt_step(DynrtState *s, double now, int to, const char *reason) {
    const int L = s->level;
    const bool down = to < L;
    s->eval = 1;
    s->eval_from = L;
    s->eval_to = to;
    s->eval_windows = 0;
    s->eval_down = down;
    s->eval_load_before = s->load;
    s->eval_wait_before = s->wait_share;
    s->eval_predicted = predict(s->share, s->load, L, to);
    if (down) {
        up_block_on_down(s, now);
        s->last_down_s = now;
        ++s->downs;
    } else {
        s->up_at[to] = now;
        ++s->ups;
    }
    s->level = to;
    s->last_change_s = now;
    s->over_run = 0;
    s->headroom_s = 0.0;
    set_reason(s, reason, now);
}

int rt_close_window(DynrtState *s, double now) {
    const DynrtParams &p = s->p;
    const double period = s->win_period, frame = s->win_frame, cost = s->win_cost, wait = s->win_wait,
                 fg = s->win_fg;
    const int samples = s->win_samples, frames = s->win_frames;
    s->win_period = s->win_frame = s->win_cost = s->win_wait = s->win_fg = 0.0;
    s->win_samples = s->win_frames = 0;
    ++s->windows;
    // With too few rendered frames for the samples taken, the cost per frame says little. The
    // window is dropped, along with any evaluation in progress, and the level stays.
    if (frames < 1 || frames < p.min_frames_per_sample * samples) {
        ++s->skipped_windows;
        s->over_run = 0;
        s->headroom_s = 0.0;
        s->eval = 0;
        return s->level;
    }
    const double avg_period = period / samples, avg_frame = frame / samples, per_frame = cost / frames;
    // Cost per rendered frame against the average interval: 60 samples over 1 s with 30 frames
    // costing 0.3 s give 0.01 / 0.0167, a load of 0.6. Frames that were not rendered therefore do
    // not make the load look lower.
    s->load = per_frame / avg_period;
    s->load_no_fg = ((cost - fg) / frames) / avg_period;
    s->wait_share = frame > 0 ? wait / frame : 0.0;
    s->sps = frame > 0 ? samples / frame : 0.0;
    s->valid = 1;
    const double load = s->load, wait_share = s->wait_share;

    if (s->descent_armed) {
        // A negative value means the clock has not started. The first usable window starts it, so
        // holds and skipped windows before that do not use up the descent time.
        if (s->descent_until < 0)
            s->descent_until = now + p.descent_s;
        else if (now > s->descent_until)
            s->descent_armed = s->descent_used = 0;
    }
    // Frames come late although there is hardly any waiting and rendering takes clearly less than
    // the frame. A lower level would not help, so such a window never counts as over budget.
    s->guest_bound = wait_share < p.wait_none && avg_frame > avg_period * p.late_factor &&
                     per_frame < avg_frame * p.guest_factor;
    if (s->guest_bound) ++s->guest_bound_windows;

    bool first_after_step = false, no_descent = false;
    if (s->eval) {
        first_after_step = ++s->eval_windows == 1;
        if (!first_after_step) {
            s->eval = 0;
            const double predicted_drop = s->eval_load_before - s->eval_predicted, drop = s->eval_load_before - load;
            // A step that emptied a full queue did its work even if the cost fell less than
            // predicted.
            const bool cured_queue = s->eval_wait_before >= p.wait_full && wait_share < p.wait_none;
            if (s->eval_down && predicted_drop > 0 && drop < p.min_drop_share * predicted_drop && !cured_queue) {
                s->descent_armed = s->descent_used = 0;
                if (s->strike) {
                    s->strike = 0;
                    down_block(s, now);
                    // Returns to the highest level involved, undoing both steps: a strike on 5 to
                    // 4 followed by a failed 4 to 3 goes back to 5.
                    const int back = clamp_level(s, std::max({s->floor, s->eval_from, s->strike_level}));
                    if (back != s->level) {
                        ++s->undos;
                        s->level = back;
                        s->last_change_s = now;
                    }
                    s->over_run = 0;
                    s->headroom_s = 0.0;
                    set_reason(s, "two down steps did not lower the cost: undone, down steps blocked", now);
                    return s->level;
                }
                // One failure may be noise, so the level stays and is only remembered. The strike
                // lapses after strike_s or when a later down step is judged good.
                s->strike = 1;
                s->strike_level = s->eval_from;
                s->strike_at = now;
                set_reason(s, "down step removed less than predicted (one strike)", now);
                no_descent = true;
            } else {
                if (s->eval_down) s->strike = 0;
                reestimate_share(s, load);
            }
        }
    }
    if (s->strike && now - s->strike_at > p.strike_s) s->strike = 0;

    up_block_expiry(s, now);
    if (first_after_step) return s->level;

    s->over = !s->guest_bound && (wait_share >= p.wait_full || load >= 1.0 - p.margin);
    if (s->over) {
        ++s->over_run;
        s->headroom_s = 0.0;
        if (s->level <= s->floor) {
            set_reason(s, "over budget at the floor", now);
            return s->level;
        }
        if (now < s->down_block_until_s) return s->level;
        const char *reason = wait_share >= p.wait_full ? "queue full (render thread behind)"
                             : load >= p.over_load     ? "render cost over the interval"
                                                       : "render cost over budget";
        // A full queue or a load past over_load acts at once; a milder excess must last
        // over_windows windows in a row.
        if (wait_share < p.wait_full && load < p.over_load && s->over_run < p.over_windows) return s->level;
        int to = s->level - 1;
        if (s->descent_armed && !no_descent && (load >= p.over_load || s->over_run >= p.over_windows)) {
            const int cand = dynrt_descent_target(s, load, s->level);
            // The jump is used only when it goes further than the ordinary single step.
            if (cand < s->level - 1) {
                to = cand;
                ++s->fast_descents;
                reason = "fast descent (predicted from area)";
            }
            s->descent_used = 1;
        }
        rt_step(s, now, to, reason);
        return s->level;
    }
    s->over_run = 0;
    // The first window back within budget after a descent was tried ends the fast mode, leaving
    // single steps from then on.
    if (s->descent_used) s->descent_armed = s->descent_used = 0;
    if (s->guest_bound) set_reason(s, "guest-bound (no step)", now);
    if (s->level >= s->ceiling) {
        s->headroom_s = 0.0;
        return s->level;
    }
    if (wait_share < p.wait_none && predict(s->share, load, s->level, s->level + 1) <= p.headroom_load)
        s->headroom_s += period;
    else
        s->headroom_s = 0.0;
    if (s->headroom_s >= p.headroom_s - 1e-9 && now - s->last_change_s >= p.up_after_s &&
        now >= s->up_block_until[s->level + 1]) {
        s->descent_armed = s->descent_used = 0;
        rt_step(s, now, s->level + 1, "headroom");
    }
    return s->level;
}

}  // namespace

extern "C" {
// The values are matched to the fields by position, so a change in the order of DynresParams must
// be repeated here.
void dynres_default_params(DynresParams *p) {
    *p = DynresParams{0.5,  1.1,  4.0,   1.0,   0.9,  2,    0.92, 0.8, 2.0,  6,    0.3,  1.0, 30.0,
                      480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
}

const char *dynres_init(DynresState *s, const DynresParams *p, int floor, int ceiling, int start) {
    *s = DynresState{};
    // The parameters must be in place before init_common, which reads the starting share and block
    // lengths from them.
    if (p)
        s->p = *p;
    else
        dynres_default_params(&s->p);
    init_common(s, floor, ceiling, start);
    s->prev_load = -1.0;
    s->step_cost_avg_s = s->p.step_cost_start_s;
    return s->reason;
}

void dynres_hold(DynresState *s, double now_s, double hold_s) {
    // A hold can only be extended: a shorter one leaves the later end standing, and a negative
    // length counts as zero.
    s->hold_until_s = std::max(s->hold_until_s, now_s + std::max(hold_s, 0.0));
    reset_window(s);
}

int dynres_sample(DynresState *s, double now_s, const DynresSample *x) {
    if (s->forced || !x || x->period_s <= 0) return s->level;
    if (x->invalid) {
        reset_window(s);
        return s->level;
    }
    if (now_s < s->hold_until_s) {
        if (s->win_frames > 0) reset_window(s);
        return s->level;
    }
    const DynresParams &p = s->p;
    // A frame this long is treated as an interruption, not as load, and measuring pauses until
    // things settle.
    if (x->frame_s > p.gap_factor * x->period_s) {
        dynres_hold(s, now_s, p.gap_hold_s);
        set_reason(s, "gap", now_s);
        return s->level;
    }
    const double busy = std::max(x->busy_s, 0.0);
    // An armed up step is taken when it fits into this frame's idle time.
    if (s->up_armed && x->period_s - busy >= s->step_cost_avg_s && s->level < s->ceiling) {
        step_up(s, now_s);
        return s->level;
    }
    s->win_period += x->period_s;
    s->win_busy += busy;
    s->win_frame += x->frame_s;
    ++s->win_frames;
    if (x->frame_s > p.late_factor * x->period_s) ++s->win_late;
    if (s->win_period >= p.window_s - 1e-9) return close_window(s, now_s);
    return s->level;
}

// While forced is set, dynres_sample returns before measuring. Zero or less releases it and leaves
// the level where it is; clearing undo_level keeps an old undo from moving the level after the
// release.
int dynres_force(DynresState *s, int level) {
    reset_window(s);
    if (level <= 0) {
        s->forced = 0;
        s->reason = "force released";
        return s->level;
    }
    s->forced = s->level = clamp_level(s, level);
    s->undo_level = 0;
    s->reason = "forced";
    return s->level;
}

// Returns the average from before this measurement, so the caller can compare the two. With an
// average of 0.004, a step of 0.014 moves it to 0.007 and 0.004 is returned.
double dynres_note_step_cost(DynresState *s, double seconds) {
    const double before = s->step_cost_avg_s;
    if (seconds > 0) s->step_cost_avg_s += (seconds - s->step_cost_avg_s) * 0.3;
    return before;
}

double dynres_up_blocked_s(const DynresState *s, u32 level, double now_s) { return up_blocked(s, level, now_s); }

double dynres_predict(const DynresState *s, double load, int from, int to) { return predict(s->share, load, from, to); }

void dynrt_default_params(DynrtParams *p) {
    *p = DynrtParams{0.25, 0.15, 2,    1.0,   0.05,  0.01, 1.03, 0.9, 0.7, 3.0, 2.0, 0.3, 20.0, 320.0,
                     300.0, 2.0, 10.0, 10.0, 160.0, 60.0, 0.8,  0.3, 4.0, 1.0, 0.5, 6.0, 0.78};
}

const char *dynrt_init(DynrtState *s, const DynrtParams *p, int floor, int ceiling, int start) {
    *s = DynrtState{};
    if (p)
        s->p = *p;
    else
        dynrt_default_params(&s->p);
    init_common(s, floor, ceiling, start);
    // A descent time of zero or less turns fast descents off, here and in dynrt_arm_descent.
    s->descent_armed = s->p.descent_s > 0 ? 1 : 0;
    s->descent_until = -1.0;
    return s->reason;
}

int dynrt_force(DynrtState *s, int level) {
    rt_reset_window(s);
    if (level <= 0) {
        s->forced = 0;
        s->reason = "force released";
        return s->level;
    }
    s->forced = s->level = clamp_level(s, level);
    s->reason = "forced";
    return s->level;
}

void dynrt_hold(DynrtState *s, double now_s, double hold_s) {
    s->hold_until_s = std::max(s->hold_until_s, now_s + std::max(hold_s, 0.0));
    rt_reset_window(s);
}

void dynrt_arm_descent(DynrtState *s) {
    if (s->p.descent_s <= 0) return;
    s->descent_armed = 1;
    s->descent_used = 0;
    s->descent_until = -1.0;
}

int dynrt_sample(DynrtState *s, double now_s, const DynrtSample *x) {
    if (s->forced || !x || x->period_s <= 0) return s->level;
    if (x->invalid || now_s < s->hold_until_s) {
        if (s->win_samples > 0) rt_reset_window(s);
        return s->level;
    }
    const DynrtParams &p = s->p;
    // Waiting is subtracted first, because a frame stretched by a full queue is the overload to be
    // measured, not a gap.
    if (x->frame_s - std::max(x->wait_s, 0.0) > p.gap_factor * x->period_s) {
        dynrt_hold(s, now_s, p.gap_hold_s);
        set_reason(s, "gap", now_s);
        return s->level;
    }
    s->win_period += x->period_s;
    s->win_frame += x->frame_s;
    ++s->win_samples;
    // Samples without a rendered frame still add to the period and frame time, but not to the
    // cost.
    if (x->render_frames > 0 && x->cost_s >= 0) {
        s->win_frames += x->render_frames;
        s->win_cost += x->cost_s;
        // Limited to 0 and the cost, so cost minus this part cannot become negative.
        s->win_fg += std::min(x->cost_s, std::max(x->fg_cost_s, 0.0));
    }
    if (x->wait_s > 0) s->win_wait += x->wait_s;
    if (s->win_period >= p.window_s - 1e-9) return rt_close_window(s, now_s);
    return s->level;
}

double dynrt_up_blocked_s(const DynrtState *s, u32 level, double now_s) { return up_blocked(s, level, now_s); }

double dynrt_predict(const DynrtState *s, double load, int from, int to) { return predict(s->share, load, from, to); }

// Scales the whole load by area, without the share, and takes the highest lower level that fits.
// At level 4 with load 1.5 and descent_load 0.78, level 3 gives 0.84 and fails, level 2 gives
// 0.375 and is returned. The final minimum keeps the result from rising above the given level.
int dynrt_descent_target(const DynrtState *s, double load, int level) {
    for (int i = level - 1; i > s->floor; --i)
        if (s->p.descent_load >= static_cast<double>(i) * i * load / (static_cast<double>(level) * level)) return i;
    return std::min(s->floor, level);
}
}
