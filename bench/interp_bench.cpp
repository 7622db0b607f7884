// Interpreter throughput: the CRC guest program over a 256 KiB buffer (interrupts off), loaded
// into the headless harness and run through the scheduler, the dispatcher and RAM-code
// dispatch. Reported as interpreted guest instructions per host second.
#include <benchmark/benchmark.h>

#include "core/dispatch/ram_dispatch.h"
#include "guest_harness/guest_harness.h"

namespace {

void BM_InterpreterCrc256K(benchmark::State &state) {
    const guest_harness::Exe exe = guest_harness::read_exe(guest_harness::exe_path("crc_big"));
    if (exe.payload.empty()) {
        state.SkipWithError("crc_big.exe not found (set QM_BUILD_DIR to the build folder)");
        return;
    }
    guest_harness::Machine m;
    m.boot();
    u64 insns = 0;
    for (auto _ : state) {
        m.load(exe);
        const u64 before = g_dirty_ram_insns_run;
        m.run();
        insns += g_dirty_ram_insns_run - before;
        benchmark::DoNotOptimize(m.mailbox(0));
    }
    state.counters["guest_insns_per_s"] = benchmark::Counter(static_cast<double>(insns), benchmark::Counter::kIsRate);
    state.counters["guest_insns_per_run"] =
        benchmark::Counter(static_cast<double>(insns) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_InterpreterCrc256K)->Unit(benchmark::kMillisecond);

}  // namespace
