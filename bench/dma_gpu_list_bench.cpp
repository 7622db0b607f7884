// The CPU held while DMA channel 2 walks a GPU ordering table: a list of `arg` nodes of three
// GP0 no-op words each (a node of k words costs k + 1 guest cycles), started by the guest's
// CHCR store on a booted headless machine, with the devices serviced along the walk. Reports
// the host time per walk beside the guest cycles held and the GP0 words it moved, from the DMA's
// own hold record.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "core/bus/bus.h"
#include "core/time/cycles.h"
#include "devices/dma/dma.h"

namespace {

constexpr u32 kList = 0x40000;

void BM_DmaGpuListHold(benchmark::State &state) {
    static CPUState cpu{};
    qmbench::boot_headless(cpu);
    const u32 nodes = static_cast<u32>(state.range(0));
    u8 *ram = memory_get_ram_ptr();
    for (u32 n = 0; n < nodes; ++n) {
        const u32 node = kList + 16 * n;
        const u32 header = 0x03000000u | (n + 1 == nodes ? 0xFFFFFFu : node + 16);
        for (u32 i = 0; i < 4; ++i) {
            const u32 w = i == 0 ? header : 0u;
            for (u32 b = 0; b < 4; ++b) ram[node + 4 * i + b] = static_cast<u8>(w >> (8 * b));
        }
    }
    DmaHoldStats before{};
    dma_debug_get_gpu_hold(&before, nullptr);
    u64 walks = 0;
    for (auto _ : state) {
        psx_write_word(0x1F8010F0u, 0x0FFFFFFFu);  // every channel enabled
        psx_write_word(0x1F8010A0u, kList);
        psx_write_word(0x1F8010A4u, 0);
        psx_write_word(0x1F8010A8u, 0x01000401u);  // linked list, to the GPU, start: the CPU is held
        ++walks;
    }
    DmaHoldStats after{};
    dma_debug_get_gpu_hold(&after, nullptr);
    const double w = static_cast<double>(walks ? walks : 1);
    state.counters["held_cycles_per_walk"] = static_cast<double>(after.cycles - before.cycles) / w;
    state.counters["words_per_walk"] = static_cast<double>(after.words - before.words) / w;
    if (psx_read_word(0x1F8010A0u) != 0xFFFFFFu) state.SkipWithError("the walk did not reach the end marker");
}
BENCHMARK(BM_DmaGpuListHold)->Arg(64)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
