// Interpreter throughput: the CRC guest program over a 256 KiB buffer (interrupts off), loaded
// into the headless harness and run through the scheduler, the dispatcher and RAM-code
// dispatch. Reported as interpreted guest instructions per host second, with the block cache
// off (every word fetched and decoded each time: /0) and on (/1).
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "core/core_test_seams.h"
#include "core/cpu/interp_blocks.h"

namespace {

void BM_InterpreterCrc256K(benchmark::State &state) {
    psx_interp::interp_blocks_set_enabled(static_cast<int>(state.range(0)));
    guest_harness::Machine m;
    guest_harness::Exe exe;
    if (!qmbench::crc_guest_boot(state, m, exe)) return;
    const u64 insns = qmbench::crc_guest_run(state, m, exe);
    state.counters["guest_insns_per_run"] =
        benchmark::Counter(static_cast<double>(insns) / static_cast<double>(state.iterations()));
    psx_interp::interp_blocks_set_enabled(1);
}
BENCHMARK(BM_InterpreterCrc256K)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
