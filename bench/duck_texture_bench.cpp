// DuckStation-layout packs: opening a pack against a bare walk of the same tree, the VRAM
// rectangle hash against one-shot XXH3 over the same bytes, and one dump PNG written.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <filesystem>
#include <random>
#include <vector>

#include "content/duck/duck_texture_pack_state.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

// 10,000 canonically named empty files in 100 subfolders.
const fs::path &pack_tree() {
    // Built on the first call and shared by the create and bare-walk benchmarks, so both see the
    // same files and neither times their making.
    static qmtest::TempDir dir;
    static bool made = false;
    if (!made) {
        made = true;
        for (int folder = 0; folder < 100; ++folder) {
            const fs::path sub = dir.path() / "replacements" / ("set" + std::to_string(folder));
            fs::create_directories(sub);
            for (int i = 0; i < 100; ++i) {
                DuckTextureKey k{};
                // Since i stays below 100, the folders' ranges never meet and every file name is
                // distinct: folder 2, file 5 gives hash 2006.
                k.hash = u64(folder) * 1000 + u64(i) + 1;
                k.format = 2;
                k.source_width = k.width = 16;
                k.source_height = k.height = 16;
                const std::string path = (sub / (duck_texture::stem(k) + ".png")).string();
                const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                if (fd >= 0) ::close(fd);
            }
        }
    }
    return dir.path();
}

void BM_DuckPackCreate(benchmark::State &state) {
    const fs::path &root = pack_tree();
    for (auto _ : state) {
        DuckTexturePack *pack = nullptr;
        duck_texture_pack_create(root.c_str(), &pack, nullptr, 0);
        benchmark::DoNotOptimize(pack);
        // Destroying the pack is inside the timed loop, so the figure covers opening and teardown
        // together.
        duck_texture_pack_destroy(pack);
    }
    // 100 folders of 100 files; this has to follow the counts in pack_tree for the per-item rate
    // to hold.
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DuckPackCreate)->Unit(benchmark::kMillisecond);

void BM_DuckPackBareWalk(benchmark::State &state) {
    const fs::path &root = pack_tree();
    for (auto _ : state) {
        size_t files = 0;
        // The iterator also yields the 100 folders themselves, which the regular-file test adds as
        // 0.
        for (const auto &entry : fs::recursive_directory_iterator(root / "replacements"))
            files += entry.is_regular_file() ? 1 : 0;
        benchmark::DoNotOptimize(files);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_DuckPackBareWalk)->Unit(benchmark::kMillisecond);

std::vector<u16> &random_vram() {
    static std::vector<u16> vram = [] {
        // The fixed seed gives the same words on every run, and both hash benchmarks read this one
        // copy.
        std::vector<u16> v(duck_texture::kVramWords);
        std::mt19937 rng(7);
        for (u16 &w : v) w = static_cast<u16>(rng());
        return v;
    }();
    return vram;
}

void BM_DuckHashRect256(benchmark::State &state) {
    const std::vector<u16> &vram = random_vram();
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_rect(vram.data(), vram.size(), 512, 0, 256, 256));
    state.SetBytesProcessed(state.iterations() * 256 * 256 * 2);
}
BENCHMARK(BM_DuckHashRect256);

// The same bytes, contiguous, hashed in one call.
void BM_Xxh3OneShot256(benchmark::State &state) {
    const std::vector<u16> &vram = random_vram();
    std::vector<u16> rect;
    // Row y supplies words y * 1024 + 512 up to + 767, so row 1 starts at word 1536. The copy is
    // finished before timing starts.
    for (u32 y = 0; y < 256; ++y) rect.insert(rect.end(), vram.begin() + y * 1024 + 512, vram.begin() + y * 1024 + 768);
    // XXH3 takes a length in bytes, hence twice the word count: 131,072.
    for (auto _ : state) benchmark::DoNotOptimize(XXH3_64bits(rect.data(), rect.size() * 2));
    state.SetBytesProcessed(state.iterations() * 256 * 256 * 2);
}
BENCHMARK(BM_Xxh3OneShot256);

// One 256 x 256 RGBA dump handed to the worker and written (bytes are the image's RGBA).
void BM_DuckDumpPng256(benchmark::State &state) {
    qmtest::TempDir dir;
    DuckTexturePack *pack = nullptr;
    duck_texture_pack_create(dir.path().c_str(), &pack, nullptr, 0);
    auto image = std::make_shared<duck_texture::Image>();
    image->width = image->height = 256;
    image->pixels.resize(256 * 256 * 4);
    for (size_t i = 0; i < image->pixels.size(); ++i) image->pixels[i] = static_cast<u8>(i * 31);
    u64 n = 0;
    for (auto _ : state) {
        // The running number gives each dump a path of its own, also across iterations.
        const fs::path path = pack->dumps_dir / ("d" + std::to_string(n++) + ".png");
        std::string why;
        duck_texture::worker_queue_dump(*pack, {path, image}, why);
        // The file is written on the worker. Without this wait the loop would time only the
        // queueing, and the removal below could run before the file exists.
        duck_texture::worker_wait_idle(*pack);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * 256 * 256 * 4);
    duck_texture_pack_destroy(pack);
}
// Real time is used because CPU time of the benchmark's own thread would leave out the worker's
// share.
BENCHMARK(BM_DuckDumpPng256)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
