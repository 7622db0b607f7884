// Runtime-performance diagnostics (PSX_RUNTIME_PERF_DIAG): the guest's own running time between
// host frames, a periodic "runtime cadence" line of rates and counter differences, and a
// benchmark window (PSX_BENCH_WINDOW "start:end") that prints one "[BENCH]" line with the
// differences of the counters over those frames. Beside them the frame report
// (PSX_FRAME_REPORT_MS): frame rates and the emulation's busy share every interval.
#pragma once
#include "util/types.h"

extern "C" {
// Ticks the host frame spent in its normal pacer wait (the frame report's idle time).
extern u64 g_frame_report_wait_ticks;
// The per-frame step (the host frame's diagnostics and the frame report): reads the switches on
// the first call.
void runtime_perf_frame(void);
// The end of a host frame: stamps the frame end while enabled.
void runtime_perf_frame_end(void);
// Adds ticks of the host frame's normal pacer wait: the frame report's idle time and the
// pacer figure.
void runtime_perf_add_pacer(u64 ticks);
// Adds ticks of the host frame's other pacer waits (fast forward, accelerated loading, the
// netplay tail): the pacer figure only.
void runtime_perf_add_pacer_figure(u64 ticks);
// Adds ticks of the overlay autocapture step and of the code provider's poll (while enabled).
void runtime_perf_add_autocapture(u64 ticks);
void runtime_perf_add_provider_poll(u64 ticks);
int runtime_perf_enabled(void);
}
