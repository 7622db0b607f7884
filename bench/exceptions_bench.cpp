// The interrupt check with nothing pending: it runs at every block end of generated code.
// Measured with idle skipping off and on (the stand-in title's game.toml turns it on, and then
// every such check also notes the loop it may be in).
#include <benchmark/benchmark.h>

#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/time/cycles.h"
#include "core/time/device_service.h"

namespace {

void BM_CheckInterruptsNothingPending(benchmark::State &state) {
    const s32 idle = g_idle_skip_enabled;
    g_idle_skip_enabled = static_cast<s32>(state.range(0));
    CPUState cpu;
    psx_cpu_state_reset_for_boot(&cpu);
    psx_cycles_reset_for_boot();
    psx_next_service_cycle = ~0ull;  // no device service inside the loop
    interrupts_init();
    cpu.cop0[PSX_COP0_SR] = 0x401u;
    u32 resume = 0x80010000u;
    for (auto _ : state) {
        psx_check_interrupts_at(&cpu, resume);
        resume ^= 4u;
        ++g_guest_store_count;  // the guest works between checks: no loop is skipped
        benchmark::ClobberMemory();
    }
    g_idle_skip_enabled = idle;
    // Reported as nanoseconds per check.
    state.counters["ns_per_check"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_CheckInterruptsNothingPending)->ArgName("idle_skip")->Arg(0)->Arg(1);

}  // namespace
