// Installing a package from a 500-entry ZIP archive of 20 MiB unpacked (half the entries
// deflated slices of the repository's sources, half stored pseudo-random bytes): reading and
// checking the archive, inflating, writing the staging folder, reading the manifest and
// publishing. Each run installs into the same mods root; the version is deleted again with
// the clock stopped.
#include <benchmark/benchmark.h>

#include <fstream>
#include <random>
#include <string>

#include "deflate_corpus.h"
#include "mods/package/mod_package_manager.h"
#include "support.h"
#include "zip_writer.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int kEntries = 500;
constexpr std::size_t kEntryBytes = (std::size_t{20} << 20) / kEntries;

Bytes bench_archive() {
    const Bytes text = qmtest::source_tree_bytes(QM_BENCH_SOURCE_DIR, std::size_t{4} << 20);
    std::mt19937 rng(112);
    qmtest::ZipWriter w;
    w.add("manifest.toml", std::string("format_version = 9\nid = \"bench\"\nversion = \"1.0.0\"\nname = \"Bench\"\n"
                                       "[[target]]\ngame_id = \"SLXQ-07731\"\n"));
    for (int i = 1; i < kEntries; ++i) {
        Bytes data(kEntryBytes);
        if (i % 2 == 0) {
            for (std::size_t k = 0; k < data.size(); ++k) data[k] = text[(i * 7919 + k) % text.size()];
        } else {
            for (auto &b : data) b = static_cast<std::uint8_t>(rng());
        }
        w.add("data/" + std::to_string(i / 50) + "/entry" + std::to_string(i) + ".bin", data, i % 2 == 0);
    }
    return w.finish().bytes;
}

void BM_InstallArchive(benchmark::State &state) {
    qmtest::TempDir dir;
    const fs::path archive = dir.path() / "bench.zip";
    const Bytes bytes = bench_archive();
    std::ofstream(archive, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    QuillmereV4::ModPackageManager manager(dir.path() / "mods");
    for (auto _ : state) {
        std::string error;
        if (!manager.install_archive(archive, nullptr, nullptr, &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.PauseTiming();
        if (!manager.remove_version("bench", "1.0.0", &error)) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.ResumeTiming();
    }
    state.counters["archive_MiB"] = static_cast<double>(bytes.size()) / (1 << 20);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kEntries * kEntryBytes);
}
BENCHMARK(BM_InstallArchive)->Unit(benchmark::kMillisecond);

}  // namespace
