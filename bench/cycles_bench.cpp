// Cost of the hot charging paths: a charge inside a generated function (deferred batch),
// the per-instruction interlock step and a timed RAM load on its fast path.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/check/cycle_scale.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"

namespace {

void fresh(CPUState &cpu) {
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = ~0ull;  // no device deadline in the measured stretch
    std::memset(&cpu, 0, sizeof cpu);
    cpu.load_pending = PSX_LOAD_NONE;
}

void BM_CycChargeDeferred(benchmark::State &state) {
    CPUState cpu;
    fresh(cpu);
    g_psx_cyc_bb_defer = 1;
    for (auto _ : state) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
}
BENCHMARK(BM_CycChargeDeferred);

void BM_CycChargeBatched(benchmark::State &state) {
    CPUState cpu;
    fresh(cpu);
    for (auto _ : state) {
        psx_cyc_charge(1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CycChargeBatched);

void BM_CycStep(benchmark::State &state) {
    CPUState cpu;
    fresh(cpu);
    u32 mask = 0;
    for (auto _ : state) {
        psx_cyc_step(&cpu, mask);
        mask = (mask + 0x10u) & 0xF0u;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CycStep);

void BM_CycLoadWordFast(benchmark::State &state) {
    CPUState cpu;
    fresh(cpu);
    psx_load_delay_enabled();
    u32 addr = 0x80010000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&cpu, addr, 2, 1u << 4));
        addr = 0x80010000u | ((addr + 4) & 0xFFFu);
    }
}
BENCHMARK(BM_CycLoadWordFast);

}  // namespace
