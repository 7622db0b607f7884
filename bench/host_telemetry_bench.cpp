// The host frame's per-frame diagnostics with every switch off: runtime-performance
// diagnostics, game-rate telemetry and the stack profile.
#include <benchmark/benchmark.h>

#include "diag/debug_server.h"
#include "host/host_frame_telemetry.h"
#include "host/host_hotkey_actions.h"
#include "host/host_runtime_perf.h"

namespace {

void BM_FrameDiagnosticsOff(benchmark::State &state) {
    for (auto _ : state) {
        ++s_frame_count;
        runtime_perf_frame();
        fps_telemetry_frame();
        stack_profile_frame();
    }
    benchmark::DoNotOptimize(g_stack_used_now_kb);
}
BENCHMARK(BM_FrameDiagnosticsOff);

}  // namespace
