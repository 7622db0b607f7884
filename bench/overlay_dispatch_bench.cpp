// Overlay dispatch: a call taken by a loaded shard on the page-generation fast path, a call
// refused from the miss cache, and the same guest function run by the interpreter. The
// fixture shard (tests/overlays/fixture_shard.c) and its guest code `jr ra; addu v0, a0, a1`.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/dispatch/ram_dispatch.h"
#include "util/hash.h"
#include "devices/dma/dma.h"
#include "guest_harness/guest_harness.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlay_loader_internal.h"
#include "support.h"

namespace {

// Three copies of the same two-instruction function, at separate addresses so that each benchmark
// takes its own path: only kSum is named in the shard's ranges file.
constexpr u32 kSum = 0x80100000u, kNothing = 0x80100200u, kCopy = 0x80100300u;

// Shared by the three benchmarks, so the machine, the guest code and the loaded shard persist from
// one to the next. When ok stays false, each of them skips.
struct Setup {
    guest_harness::Machine m;
    qmtest::TempDir root;
    bool ok = false;
    Setup() {
        m.boot();
        // The addu sits in the delay slot of jr ra, so it still runs before the return.
        const u32 words[2] = {0x03E00008u, 0x00851021u};
        // The mask turns the guest address into a physical one: 0x80100000 becomes 0x00100000.
        dma_host_cdrom_write(kSum & 0x1FFFFFFFu, words, 8, 0);
        dma_host_cdrom_write(kCopy & 0x1FFFFFFFu, words, 8, 0);
        dma_host_cdrom_write(kNothing & 0x1FFFFFFFu, words, 8, 0);
        const std::filesystem::path dir = root.path() / "shards";
        std::filesystem::create_directories(dir);
        std::error_code ec;
        std::filesystem::copy_file(QM_OVERLAY_BENCH_SHARD, dir / "00100000_00000001.so", ec);
        if (ec) return;
        char man[128];
        // The CRC is taken from the same words that were written to RAM, so the ranges file
        // follows any change to them.
        std::snprintf(man, sizeof man, "F %08X %08X\nR %08X 8\n", kSum, crc32_compute(words, 8), kSum);
        std::ofstream(dir / "00100000_00000001.ranges") << man;
        overlay_loader_init(root.path().c_str(), "BENCH", 0);
        ok = load_one_dll((dir / "00100000_00000001.so").c_str(), nullptr) == 1;
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

// The guest function adds a0 and a1, so v0 becomes 42, and returns to address 0 through ra.
void args(CPUState &cpu) {
    cpu.gpr[4] = 40;
    cpu.gpr[5] = 2;
    cpu.gpr[31] = 0;
}

void BM_OverlayDispatchFastPath(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("fixture shard not loaded");
    for (auto _ : state) {
        args(s.m.cpu);
        benchmark::DoNotOptimize(overlay_loader_dispatch(&s.m.cpu, kSum));
    }
}
BENCHMARK(BM_OverlayDispatchFastPath);

void BM_OverlayDispatchMissCache(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("fixture shard not loaded");
    overlay_loader_dispatch(&s.m.cpu, kNothing);  // records the miss
    // No arguments are set: the call is refused, so the registers do not matter.
    for (auto _ : state) benchmark::DoNotOptimize(overlay_loader_dispatch(&s.m.cpu, kNothing));
}
BENCHMARK(BM_OverlayDispatchMissCache);

void BM_OverlaySameCallInterpreted(benchmark::State &state) {
    Setup &s = setup();
    if (!s.ok) return state.SkipWithError("fixture shard not loaded");
    for (auto _ : state) {
        args(s.m.cpu);
        // Calls the interpreter directly and not through the loader, on the copy outside the
        // shard's range.
        benchmark::DoNotOptimize(dirty_ram_dispatch(&s.m.cpu, kCopy, 0));
    }
}
BENCHMARK(BM_OverlaySameCallInterpreted);

}  // namespace
