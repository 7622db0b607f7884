// One freeze-watchdog pass: read the counters, file the sample, classify it and build the
// heartbeat text (up to 64 KiB, with a full 64-sample ring), without the file write.
#include <benchmark/benchmark.h>

#include <vector>

#include "diag/diag_test_seams.h"
#include "diag/freeze_watchdog.h"

namespace {

void BM_WatchdogPass(benchmark::State &state) {
    std::vector<char> text(64 * 1024);
    for (int i = 0; i < 64; ++i) freeze_watchdog_pass_for_bench(text.data(), text.size());  // a full ring
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = freeze_watchdog_pass_for_bench(text.data(), text.size());
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["heartbeat_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WatchdogPass);

}  // namespace
