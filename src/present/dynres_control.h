// The dynamic-resolution controllers: the present-side controller (dynres_) and the
// render-thread controller (dynrt_), each holding a level between a floor and a ceiling. Both
// are pure functions over a state the host frame owns, fed one sample per vblank; they model
// the load at level L from the load at L0 as load x (share x (L/L0)^2 + 1 - share).
#pragma once
#include "util/types.h"

extern "C" {
// Present-side parameters (times in seconds).
struct DynresParams {
    double window_s;            // window length in summed frame periods
    double late_factor;         // late: frame time above this times the period
    double gap_factor;          // gap: frame time above this times the period
    double gap_hold_s;          // hold after a gap
    double late_busy_load;      // busy load for the late-frames rule
    int late_frames;            // late frames in a window for that rule
    double busy_load;           // busy load for the two-windows rule
    double target_load;         // target load after a down step
    double down_interval_s;     // minimum time between down steps
    int late_frames_sooner;     // late frames that allow a down step sooner
    double min_drop_share;      // part of the predicted drop a down step must remove
    double undo_delay_s;        // delay before undoing a useless down step
    double down_block_first_s;  // first down-step block after an undo
    double down_block_max_s;    // longest down-step block
    double down_block_reset_s;  // time after the last undo after which blocks start again
    double headroom_load;       // largest predicted load at the next level for headroom
    double headroom_s;          // headroom needed to arm an up step
    double up_after_up_s;       // time since a change that was an up step or an undo
    double up_after_down_s;     // time since a change that was a down step
    double up_block_window_s;   // a down step this soon after stepping up blocks the level
    double up_block_first_s;    // first up-step block
    double up_block_max_s;      // longest up-step block
    double up_block_reset_s;    // staying this long at a level resets its block
    double share_start;         // initial share of the load that scales with pixel area
    double share_weight;        // weight of a new share estimate
    double step_cost_start_s;   // initial step cost
};
struct DynresState {
    DynresParams p;
    int floor, ceiling, level, forced;
    double share;
    double win_period, win_busy, win_frame;
    int win_frames, win_late;
    double load, fps;  // last window: load, frames per second of frame time
    int late, valid;
    double prev_load;  // -1: none
    double hold_until_s, headroom_s;
    int up_armed;
    double last_change_s, last_down_s;
    int last_change_up;
    double up_at[33], up_block_until[33], up_block_len[33];
    double down_block_until_s, down_block_len, last_undo_s;
    int eval, eval_from, eval_to, eval_windows, eval_down;
    double eval_load_before, eval_predicted;
    int undo_level;  // 0: none
    double undo_at;
    double step_cost_avg_s;
    u64 downs, ups, undos, up_blocks, windows, resets;
    const char *reason;
    double reason_s;
};
// Render-thread parameters (times in seconds).
struct DynrtParams {
    double window_s;            // window length in summed frame periods
    double margin;              // over budget from load 1 - margin
    int over_windows;           // over-budget windows in a row for "render cost over budget"
    double over_load;           // load that counts as over the whole interval
    double wait_full;           // wait share from which the queue is full
    double wait_none;           // wait share below which the emulation thread does not wait
    double late_factor;         // late: average frame time above this times the period
    double guest_factor;        // guest-bound: cost per frame below this times the frame time
    double headroom_load;       // largest predicted load at the next level for headroom
    double headroom_s;          // headroom needed to step up
    double up_after_s;          // minimum time since the last change to step up
    double min_drop_share;      // part of the predicted drop a down step must remove
    double down_block_first_s;  // first down-step block after an undo
    double down_block_max_s;    // longest down-step block
    double down_block_reset_s;  // time after the last undo after which blocks start again
    double strike_s;            // a strike expires after this
    double up_block_window_s;   // a down step this soon after stepping up blocks the level
    double up_block_first_s;    // first up-step block
    double up_block_max_s;      // longest up-step block
    double up_block_reset_s;    // staying this long at a level resets its block
    double share_start;         // initial share of the load that scales with pixel area
    double share_weight;        // weight of a new share estimate
    double gap_factor;          // gap: frame time minus wait above this times the period
    double gap_hold_s;          // hold after a gap
    double min_frames_per_sample;  // render frames per sample a window needs
    double descent_s;           // fast descent stays armed this long after its first window
    double descent_load;        // target load of a fast descent
};
struct DynrtState {
    DynrtParams p;
    int floor, ceiling, level, forced;
    double share;
    double win_period, win_frame, win_cost, win_wait, win_fg;
    int win_samples, win_frames;
    double load, wait_share, sps, load_no_fg;  // last window
    int valid, guest_bound, over;
    int over_run;  // over-budget windows in a row
    double hold_until_s, headroom_s, last_change_s, last_down_s;
    double up_at[33], up_block_until[33], up_block_len[33];
    double down_block_until_s, down_block_len, last_undo_s;
    int eval, eval_from, eval_to, eval_windows, eval_down;
    double eval_load_before, eval_predicted, eval_wait_before;
    int strike, strike_level;
    double strike_at;
    int descent_armed, descent_used;
    double descent_until;  // < 0: not yet set
    u64 downs, ups, undos, up_blocks, windows, resets, guest_bound_windows, skipped_windows, fast_descents;
    const char *reason;
    double reason_s;
};

// One vblank: its interval, the host time this frame took, the time spent working in it, and
// whether it must not count (boot, FMV, fast-forward and the like).
struct DynresSample {
    double period_s, frame_s, busy_s;
    int invalid;
};
// One vblank on the render-thread side: its interval and host frame time, the render frames
// completed and their cost (frame generation included), the emulation thread's wait for the
// render thread, validity, and the frame-generation part of the cost.
struct DynrtSample {
    double period_s, frame_s;
    int render_frames;
    double cost_s, wait_s;
    int invalid;
    double fg_cost_s;
};
void dynres_default_params(DynresParams *p);
// Holds the controller until now + hold_s at least, and starts a fresh window.
void dynres_hold(DynresState *s, double now_s, double hold_s);
// The level to use after this sample.
int dynres_sample(DynresState *s, double now_s, const DynresSample *sample);
// Clamps the bounds (floor >= 1, ceiling <= 32) and the start level; p null takes the
// defaults. Answers the reason "start".
const char *dynres_init(DynresState *s, const DynresParams *p, int floor, int ceiling, int start);
// Forces level clamped to floor..ceiling (0 or less releases the force); the level to use.
int dynres_force(DynresState *s, int level);
// Folds the measured cost of a level change into the average; answers the previous average.
double dynres_note_step_cost(DynresState *s, double seconds);
// Seconds until up steps to level are allowed again (0 when not blocked).
double dynres_up_blocked_s(const DynresState *s, u32 level, double now_s);
// The load predicted at level to from the load measured at level from.
double dynres_predict(const DynresState *s, double load, int from, int to);
void dynrt_default_params(DynrtParams *p);
const char *dynrt_init(DynrtState *s, const DynrtParams *p, int floor, int ceiling, int start);
int dynrt_force(DynrtState *s, int level);
void dynrt_hold(DynrtState *s, double now_s, double hold_s);
// Arms fast descent (save-state loads, game entry, window resizes) with a fresh deadline.
void dynrt_arm_descent(DynrtState *s);
int dynrt_sample(DynrtState *s, double now_s, const DynrtSample *sample);
double dynrt_up_blocked_s(const DynrtState *s, u32 level, double now_s);
double dynrt_predict(const DynrtState *s, double load, int from, int to);
// The highest level between floor and level whose predicted load is within the fast-descent
// target, else the smaller of floor and level.
int dynrt_descent_target(const DynrtState *s, double load, int level);
}
