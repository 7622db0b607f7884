// PGXP hooks: a load and an ALU step with PGXP inactive (the cost every translated instruction
// pays) and active, and the GPU's precise-vertex lookup on a memory-shadow hit.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "widescreen/pgxp.h"
#include "widescreen/pgxp_cpu.h"
#include "widescreen/pgxp_gpu.h"

namespace {

constexpr u32 kAddr = 0x80010000u;
// x sits in the low half and y in the high half: 0x000A is 10, 0x0014 is 20.
constexpr u32 kWord = 0x0014000Au;              // (10, 20)
constexpr u32 kLw = 0x8C880000u;                // lw t0, 0(a0)
constexpr u32 kAddiu = 0x250A0005u;             // addiu t2, t0, 5

// Boots once and shares the CPU state between the benchmarks, but sets the PGXP switch on each
// call; callers turn it off when done.
CPUState &machine(bool active) {
    static CPUState cpu{};
    static bool booted = false;
    if (!booted) {
        qmbench::boot_headless(cpu);
        booted = true;
    }
    pgxp_set_enabled(active ? 1 : 0);
    if (active) {
        // In 16.16 fixed point x is 10.5 and y is 20.0; their whole parts match the packed word.
        pgxp_test_seed_gte_sxy(2, kWord, 10 * 65536 + 32768, 20 * 65536, 300, 1);
        // Register 14 is SXY2, the entry just seeded; storing it gives kAddr the shadow that later
        // lookups find.
        pgxp_store_gte_reg(kAddr, 14);
    }
    return cpu;
}

void BM_PgxpLoad(benchmark::State &state) {
    CPUState &cpu = machine(state.range(0) != 0);
    for (auto _ : state) {
        psx_pgxp_load(&cpu, kLw, kAddr, kWord);
        benchmark::ClobberMemory();
    }
    pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpLoad)->ArgName("active")->Arg(0)->Arg(1);

void BM_PgxpAlu(benchmark::State &state) {
    CPUState &cpu = machine(state.range(0) != 0);
    pgxp_set_cpu_mode(1);
    // Gives t0 its shadow before the timing starts, since the addiu reads t0.
    psx_pgxp_load(&cpu, kLw, kAddr, kWord);
    for (auto _ : state) {
        psx_pgxp_alu(&cpu, kAddiu, kWord + 5, kWord, 5);
        benchmark::ClobberMemory();
    }
    pgxp_set_cpu_mode(0);
    pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpAlu)->ArgName("active")->Arg(0)->Arg(1);

void BM_PgxpPreciseVertexHit(benchmark::State &state) {
    machine(true);
    s32 x = 0, y = 0;
    u16 z = 0;
    for (auto _ : state) {
        const int r = pgxp_get_precise_vertex(kAddr, kWord, 10, 20, &x, &y, &z);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(x);
    }
    // Outside the timing: a lookup that misses fails the run instead of passing for a hit.
    if (pgxp_get_precise_vertex(kAddr, kWord, 10, 20, &x, &y, &z) != 2) state.SkipWithError("no memory-shadow hit");
    pgxp_set_enabled(0);
}
BENCHMARK(BM_PgxpPreciseVertexHit);

}  // namespace
