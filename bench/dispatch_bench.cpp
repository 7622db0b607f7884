// A guest call/return pair through the dispatcher: the fixture's A calls B, B returns through
// A's continuation stub, A returns. Three dispatch passes per iteration.
#include <benchmark/benchmark.h>

#include "bios_fixture/bios_fixture.h"
#include "core/time/cycles.h"
#include "core/time/pipeline.h"

namespace {

void BM_DispatchCallReturnPair(benchmark::State &state) {
    CPUState cpu;
    psx_cpu_state_reset_for_boot(&cpu);
    psx_cycles_reset_for_boot();
    psx_icache_reset();
    psx_bios_activate(&FixtureBIOS_psx_bios_backend);
    constexpr u32 kPasses = 3;
    for (auto _ : state) {
        cpu.gpr[29] = 0x801FFF00u;
        cpu.gpr[31] = 0;
        psx_dispatch(&cpu, bios_fixture::kA);
        benchmark::DoNotOptimize(cpu.gpr[2]);
    }
    // Reported as nanoseconds per dispatch pass.
    state.counters["ns_per_pass"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPasses,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DispatchCallReturnPair);

}  // namespace
