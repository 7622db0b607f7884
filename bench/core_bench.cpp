// Throughput of the hashes over 1 MiB and the cost of one guest word read from RAM.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/bus/bus.h"
#include "util/hash.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

std::vector<u8> bench_buffer() {
    std::vector<u8> v(kMiB);
    u32 x = 0x9E3779B9u;
    for (auto &b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<u8>(x);
    }
    return v;
}

void BM_Crc32Compute1MiB(benchmark::State &state) {
    const std::vector<u8> buf = bench_buffer();
    for (auto _ : state) benchmark::DoNotOptimize(crc32_compute(buf.data(), buf.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_Crc32Compute1MiB);

void BM_Sha256Compute1MiB(benchmark::State &state) {
    const std::vector<u8> buf = bench_buffer();
    u8 digest[32];
    for (auto _ : state) {
        psx_sha256_compute(buf.data(), buf.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kMiB));
}
BENCHMARK(BM_Sha256Compute1MiB);

// Word reads spread over the 2 MiB RAM window through KSEG0, the guest's usual view.
void BM_ReadWordRam(benchmark::State &state) {
    // Real contents rather than never-touched zero pages.
    u8 *ram = memory_get_ram_ptr();
    for (u32 i = 0; i < PSX_RAM_2MB; ++i) ram[i] = static_cast<u8>(i * 131u + 7u);
    constexpr u32 kReads = 4096;
    u32 i = 0;
    for (auto _ : state) {
        u32 sum = 0;
        for (u32 k = 0; k < kReads; ++k, ++i) sum += psx_read_word(0x80000000u + ((i * 4u) & 0x1FFFFCu));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kReads);
    // Reported as nanoseconds per read.
    state.counters["ns_per_read"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * kReads,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReadWordRam);

}  // namespace
