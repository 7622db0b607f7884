// Interpreter throughput: the CRC guest program over a 256 KiB buffer (interrupts off), loaded
// into the headless harness and run through the scheduler, the dispatcher and RAM-code
// dispatch. Reported as interpreted guest instructions per host second.
#include <benchmark/benchmark.h>

#include "bench_machine.h"

namespace {

void BM_InterpreterCrc256K(benchmark::State &state) {
    guest_harness::Machine m;
    guest_harness::Exe exe;
    if (!qmbench::crc_guest_boot(state, m, exe)) return;
    const u64 insns = qmbench::crc_guest_run(state, m, exe);
    state.counters["guest_insns_per_run"] =
        benchmark::Counter(static_cast<double>(insns) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_InterpreterCrc256K)->Unit(benchmark::kMillisecond);

}  // namespace
