// Resident packs: LBA lookups over a pack of 1,000 files, and verifying a cached 64 MiB pack
// (read, table digest, every blob hash) against plain SHA-256 over the same bytes.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include "util/hash.h"
#include "mods/resident/resident_pack.h"
#include "support.h"

namespace {

using namespace QuillmereV4::resident;

// count files of sectors sectors each, every file's bytes distinct.
std::unique_ptr<PSXResidentPack> make_pack(u32 count, u32 sectors) {
    auto pack = std::make_unique<PSXResidentPack>();
    PSXResidentSink sink;
    sink.pack = pack.get();
    sink.file_count = count;
    std::vector<u8> bytes(static_cast<size_t>(sectors) * 2048);
    u32 lba = 100;
    for (u32 i = 0; i < count; ++i) {
        // The pattern alone repeats every 256 files, since 256 * 7 is a multiple of 256, so files
        // 0 and 256 would match; the index written into bytes 0 and 1 below keeps up to 65,536
        // files distinct.
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<u8>((k * 131 + i * 7) ^ (k >> 11));
        bytes[0] = static_cast<u8>(i);
        bytes[1] = static_cast<u8>(i >> 8);
        u32 blob = 0;
        add_blob(sink, bytes.data(), static_cast<u32>(bytes.size()), blob);
        pack->files.push_back({lba, static_cast<u32>(bytes.size()) - 100, static_cast<u32>(bytes.size()), 1, blob});
        // Three sectors after each file belong to no file: with two-sector files the starts run
        // 100, 105, 110 and so on.
        lba += sectors + 3;
    }
    index_lba(*pack);
    return pack;
}

void BM_ResidentFindLba(benchmark::State &state) {
    const auto pack = make_pack(1000, 2);
    std::vector<u32> lbas;
    // Probes fall in 100 to 5099, the span of the 1,000 files with their gaps. The product wraps
    // at 32 bits and scatters them: i = 1 gives 761, so LBA 861, the second sector of file 152,
    // which starts at 860. Offsets with remainder 2 to 4 modulo 5 land in a gap, so misses are
    // measured too.
    for (u32 i = 0; i < 4096; ++i) lbas.push_back(100 + (i * 2654435761u) % (1000 * 5));
    size_t n = 0;
    for (auto _ : state) {
        u32 index = 0;
        benchmark::DoNotOptimize(psx_resident_find_lba(pack.get(), lbas[n++ & 4095], 2048, &index));
    }
}
BENCHMARK(BM_ResidentFindLba);

struct CachedPack {
    qmtest::TempDir dir;
    std::filesystem::path path;
    PackKey key{};
    std::vector<u8> file;  // the whole file, for the reference hash
    CachedPack() {
        const auto pack = make_pack(64, 512);  // 64 files of 1 MiB
        path = dir.path() / "bench.pack";
        file = pack_head(*pack, key);
        file.insert(file.end(), pack->data.begin(), pack->data.end());
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a benchmark reads it.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    }
};
CachedPack &cached_pack() {
    static CachedPack pack;
    return pack;
}

void BM_ResidentVerifyCachedPack64MiB(benchmark::State &state) {
    CachedPack &c = cached_pack();
    for (auto _ : state) {
        PSXResidentPack pack;
        std::string reason;
        if (!read_pack(c.path, c.key, 64, pack, reason)) state.SkipWithError(reason.c_str());
        benchmark::DoNotOptimize(pack.data.data());
    }
    // Counts the head as well as the blobs, the same length the reference hashes, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.file.size()));
}
BENCHMARK(BM_ResidentVerifyCachedPack64MiB)->Unit(benchmark::kMillisecond);

void BM_ResidentSha256Reference64MiB(benchmark::State &state) {
    CachedPack &c = cached_pack();
    for (auto _ : state) {
        u8 digest[32];
        psx_sha256_compute(c.file.data(), c.file.size(), digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.file.size()));
}
BENCHMARK(BM_ResidentSha256Reference64MiB)->Unit(benchmark::kMillisecond);

}  // namespace
