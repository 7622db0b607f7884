// Costs that compiled and interpreted guest code pay per block or per instruction for the
// checking and acceleration features: the precise-slice query of a block that ends before
// the next event, and the cached backdrop-site lookup of an addition that is no site.
#include <benchmark/benchmark.h>

#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/bus/mmio.h"
#include "core/check/backdrop_sites.h"
#include "core/check/precise_slices.h"
#include "core/cpu/cpu_state.h"
#include "core/time/cycles.h"
#include "devices/timers/timers.h"
#include "support.h"

namespace {

void BM_SliceQueryBlockBeforeNextEvent(benchmark::State &state) {
    CPUState cpu{};
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    i_mask = 0;
    g_psx_precise_slice = 1;
    for (auto _ : state) benchmark::DoNotOptimize(psx_slice_block_impl(&cpu, 0x80012100u, 8, 0));
    g_psx_precise_slice = 0;
}
BENCHMARK(BM_SliceQueryBlockBeforeNextEvent);

// The same with the vertical blank's, the drive's and the root counters' lines enabled and
// counter 2 counting towards a distant target: the drive and the counters are asked too.
void BM_SliceQueryWithDeviceLinesEnabled(benchmark::State &state) {
    CPUState cpu{};
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    interrupts_init();
    timers_init();
    cdrom_init(nullptr);
    psx_cycles_reset_for_boot();
    psx_write_half(0x1F801128u, 0xFFFFu);
    psx_write_half(0x1F801124u, 0x0210u);  // interrupt at the target, system clock / 8
    i_mask = 0x75;
    g_psx_precise_slice = 1;
    for (auto _ : state) benchmark::DoNotOptimize(psx_slice_block_impl(&cpu, 0x80012100u, 8, 0));
    g_psx_precise_slice = 0;
    i_mask = 0;
}
BENCHMARK(BM_SliceQueryWithDeviceLinesEnabled);

void BM_BackdropLookupCachedNonSite(benchmark::State &state) {
    CPUState cpu{};
    qmtest::boot_machine(cpu, qmtest::make_rom([](unsigned) { return 0u; }));
    const u32 addiu = 0x24420001u;  // addiu v0, v0, 1
    for (u32 a = 0x20000; a < 0x20400; a += 4) std::memcpy(memory_get_ram_ptr() + a, &addiu, 4);
    u32 pc = 0x80020000u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_ws_backdrop_site_kind(pc, nullptr));
        pc = 0x80020000u + ((pc + 4) & 0x3FCu);
    }
}
BENCHMARK(BM_BackdropLookupCachedNonSite);

}  // namespace
