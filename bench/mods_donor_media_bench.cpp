// Donor media verification against the bare hash it is built on, in one run: load_mod_media
// of a 64 MiB "file" resource (size check, one allocation, chunked read, SHA-256 once) and
// psx_sha256_compute over the same bytes already in memory. Throughput is of medium bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "util/hash.h"
#include "mods/package/value_rules.h"
#include "mods/resolution/donor_media.h"
#include "support.h"

namespace {

constexpr std::size_t kMedium = std::size_t{64} << 20;

struct Medium {
    qmtest::TempDir dir;
    std::vector<std::uint8_t> bytes;
    std::filesystem::path file;
    std::string sha256;

    Medium() : bytes(kMedium), file(dir.path() / "medium.bin") {
        std::uint32_t x = 0x12345678;
        for (std::uint8_t &b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<std::uint8_t>(x >> 24);
        }
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        u8 digest[32];
        psx_sha256_compute(bytes.data(), bytes.size(), digest);
        sha256 = QuillmereV4::lowercase_hex(digest, sizeof digest);
    }
};

Medium &medium() {
    static Medium m;
    return m;
}

void BM_LoadModMediaFile(benchmark::State &state) {
    const Medium &m = medium();
    std::shared_ptr<const std::vector<std::uint8_t>> out;
    for (auto _ : state) {
        if (!QuillmereV4::load_mod_media(m.file, "file", kMedium, m.sha256, out)) state.SkipWithError("rejected");
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedium));
}
BENCHMARK(BM_LoadModMediaFile)->Unit(benchmark::kMillisecond);

void BM_Sha256Bare(benchmark::State &state) {
    const Medium &m = medium();
    u8 digest[32];
    for (auto _ : state) {
        psx_sha256_compute(m.bytes.data(), m.bytes.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMedium));
}
BENCHMARK(BM_Sha256Bare)->Unit(benchmark::kMillisecond);

}  // namespace
