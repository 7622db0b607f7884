// The data-shard bus hook: a guest word read with no recording (the bus's one test of
// g_ds_recording) and with a recording armed (the per-byte first-read bookkeeping, over a
// window that stays inside the touched-byte budget).
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "core/bus/bus.h"
#include "overlays/data_shards.h"
#include "overlays/overlays_test_seams.h"

namespace {

constexpr u32 kReads = 4096;

void reads(benchmark::State &state) {
    u32 i = 0;
    for (auto _ : state) {
        u32 sum = 0;
        for (u32 k = 0; k < kReads; ++k, ++i) sum += psx_read_word(0x80000000u + ((i * 4u) & 0xFFFCu));
        benchmark::DoNotOptimize(sum);
    }
    state.counters["ns_per_read"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReads,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DataShardReadRecordingOff(benchmark::State &state) {
    CPUState cpu{};
    qmbench::boot_headless(cpu);
    ds_reset_for_tests();
    reads(state);
}
BENCHMARK(BM_DataShardReadRecordingOff);

void BM_DataShardReadRecordingOn(benchmark::State &state) {
    CPUState cpu{};
    qmbench::boot_headless(cpu);
    ds_reset_for_tests();
    ds_set_enabled(1);
    psx_datashard_enter(&cpu, 0x80040000u);
    reads(state);
    ds_reset_for_tests();
}
BENCHMARK(BM_DataShardReadRecordingOn);

}  // namespace
