// Frame-generation planning and pacing: how many generated frames fit into one guest frame,
// when each is due and where it lies between two real frames, and the records that back off
// after trouble (breaker, cost model, ceiling) or watch the guest's cadence (pacer).
//
// Pure functions over small plain records: no allocation, locks, logging or clock of their own.
// Times are seconds (double) on the render thread's monotonic clock, except fg_next_due and
// fg_clock_phase, which take unsigned 64-bit nanoseconds on the same clock. The records have one
// writing thread each; status readers on other threads read their fields without locks.
#pragma once
#include "util/types.h"

extern "C" {

// Blocks generation for a back-off after a trip; repeated trips double the back-off.
struct FgBreaker {
    double open_until;     // blocking while now is below this; -1e30 after init
    double backoff;        // back-off of the latest trip (s); 0 after init
    double backoff_end;    // end of the latest back-off; -1e30 after init
    double base_backoff;   // back-off of a first or isolated trip
    double max_backoff;    // bound of the doubled back-off
    double repeat_window;  // a trip within this many seconds after backoff_end repeats
    s32 trips;             // trips since init, blocked ones included
    const char *last_reason;  // not owned: callers pass literals
};

// Running estimate of one generated frame's cost, with forced re-measurement when the estimate
// alone would stop generation for good.
struct FgCostModel {
    double cost;           // moving average (s); 0 = no estimate yet
    s32 samples;
    s32 cold_skipped;
    s32 probes;
    s32 cold_left;
    s32 probing;
    double tight_since;    // first time the estimate was seen above the budget; -1 when not
    double probe_start;
    double probe_interval;
    double base_interval;
    double max_interval;
    s32 clamp_spikes;      // clamp a sample above 4x the estimate to 4x before averaging
};

// Upper bound on generated frames per real frame: lowered by trips, raised one per interval.
struct FgCeiling {
    s32 current;
    s32 start;
    double last_step;  // latest trip or recovery step; -1e30 = none
    double interval;
};

// Expected time of the next guest frame boundary.
struct FgPacer {
    double expected;
    s32 started;
};

// Generated frames to show before the next real frame (0 or more).
int fg_plan(double frame_s, double rate_hz, double real_cost_s, double gen_cost_s, double fraction, int ceiling);
// Seconds between two presented frames.
double fg_step_s(double frame_s, double refresh_hz, int n);
// Refresh periods per guest frame: 0, or 1..64.
int fg_slots(double frame_s, double refresh_hz);
// Planned presentation rate in Hz; may exceed the display's refresh rate.
double fg_plan_hz(double frame_s, double refresh_hz);
// Next due time: keeps the cadence when at most half a step late, else re-anchors on now.
u64 fg_next_due(u64 due_ns, u64 now_ns, u64 step_ns);
// Phase in [0, 0.985) of the next presented frame between the real frames; 0 once the next
// real frame is due.
double fg_clock_phase(u64 elapsed_ns, u64 step_ns, u64 period_ns);

void fg_breaker_init(FgBreaker *b, double base, double max, double window);
// The new back-off (s), or open_until when the breaker was already blocking.
double fg_breaker_trip(FgBreaker *b, double now, const char *reason);
// 1 when generation is allowed at now.
int fg_breaker_open(const FgBreaker *b, double now);

void fg_cost_init(FgCostModel *m, double base, double max);
// The next n samples (at least) are dropped as cold.
void fg_cost_cold(FgCostModel *m, int n);
void fg_cost_add(FgCostModel *m, double sample_s, double budget_s);
// The estimate (s), or 0 to ask for one generated frame to be measured.
double fg_cost_estimate(FgCostModel *m, double now, double budget_s);

// 1 when the boundary came late.
int fg_pace_note(FgPacer *p, double now, double period_s, double tolerance_s);

void fg_ceiling_init(FgCeiling *c, int start, double interval);
// n: the generated frames that were in flight when the trouble came.
void fg_ceiling_trip(FgCeiling *c, int n, double now);
int fg_ceiling_get(FgCeiling *c, double now);

}  // extern "C"
