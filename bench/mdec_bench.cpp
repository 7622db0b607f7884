// MDEC decode throughput: one 320x240 frame (300 macroblocks) of LCG-made streams with
// about ten AC coefficients per block and some DC-only blocks, fed through
// mdec_dma_write_words and read back completely, at depths 2 and 3. The same frame moved by
// DMA channels 0 and 1 through the device service while the CPU polls a CHCR, as a movie
// player waits for its frame.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_machine.h"
#include "core/bus/bus.h"
#include "core/bus/interrupts.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_service.h"
#include "devices/dma/dma.h"
#include "devices/mdec/mdec.h"

namespace {

constexpr u32 kMacroblocks = 300;

std::vector<u32> make_frame(u32 depth) {
    u32 x = 0xBEEF;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return x >> 8;
    };
    std::vector<u16> h;
    for (u32 b = 0; b < kMacroblocks * 6; ++b) {
        h.push_back(static_cast<u16>((1 + next() % 16) << 10 | (next() & 0x3FF)));
        const u32 ac = next() % 8 == 0 ? 0 : 6 + next() % 9;
        for (u32 i = 0; i < ac; ++i) h.push_back(static_cast<u16>(((next() % 4) << 10) | (((next() % 64) - 32) & 0x3FFu)));
        h.push_back(0xFE00);
    }
    if (h.size() % 2) h.push_back(0xFE00);
    std::vector<u32> words;
    words.push_back(0x20000000u | depth << 27 | static_cast<u32>(h.size() / 2));
    for (size_t i = 0; i < h.size(); i += 2) words.push_back(h[i] | u32{h[i + 1]} << 16);
    return words;
}

void load_scale_table() {
    mdec_write(0x1F801820u, 0x60000000u);
    for (u32 i = 0; i < 32; ++i) mdec_write(0x1F801820u, (0x5A82u + 97u * i) | (0x3B21u - 131u * i) << 16);
}

void BM_MdecFrame(benchmark::State &state) {
    mdec_init();
    load_scale_table();
    const std::vector<u32> frame = make_frame(static_cast<u32>(state.range(0)));
    std::vector<u32> out(kMacroblocks * 768 / 4);
    for (auto _ : state) {
        mdec_dma_write_words(frame.data(), static_cast<u32>(frame.size()));
        u32 n = 0;
        while (mdec_dma_read_ready() && n < out.size()) out[n++] = mdec_dma_read_word();
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["macroblocks/s"] =
        benchmark::Counter(static_cast<double>(kMacroblocks) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MdecFrame)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

// One 24-bit frame: channel 1 takes the output into RAM while channel 0 feeds the stream, and
// the CPU reads channel 1's CHCR every `poll` cycles until the transfer ends (arg: the poll
// period in cycles). Reports the guest cycles per frame.
void BM_MdecDmaFrameServiced(benchmark::State &state) {
    static CPUState cpu{};
    qmbench::boot_headless(cpu);
    psx_cycles_reset_for_boot();
    interrupts_init();
    dma_init();
    mdec_init();
    load_scale_table();
    const std::vector<u32> frame = make_frame(2);
    constexpr u32 kIn = 0x10000, kOut = 0x100000, kOutWords = kMacroblocks * 768 / 4, kBlock = 32;
    std::memcpy(memory_get_ram_ptr() + kIn, frame.data(), frame.size() * 4);
    const u32 poll = static_cast<u32>(state.range(0));
    u64 cycles = 0, frames = 0;
    for (auto _ : state) {
        const u64 start = psx_cycle_count;
        psx_write_word(0x1F8010F0u, 0x0FFFFFFFu);  // every channel enabled
        psx_write_word(0x1F801824u, 0x60000000u);  // MDEC: DMA in and out
        psx_write_word(0x1F801090u, kOut);
        psx_write_word(0x1F801094u, (kOutWords / kBlock) << 16 | kBlock);
        psx_write_word(0x1F801098u, 0x01000200u);
        psx_write_word(0x1F801080u, kIn);
        psx_write_word(0x1F801084u, 0x00010000u | static_cast<u32>(frame.size()));
        psx_write_word(0x1F801088u, 0x01000201u);
        while (psx_read_word(0x1F801098u) & 0x01000000u) psx_advance_cycles(poll);
        cycles += psx_cycle_count - start;
        ++frames;
    }
    state.counters["guest_cycles_per_frame"] = static_cast<double>(cycles) / static_cast<double>(frames ? frames : 1);
    psx_cycles_reset_for_boot();
}
BENCHMARK(BM_MdecDmaFrameServiced)->Arg(12)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
