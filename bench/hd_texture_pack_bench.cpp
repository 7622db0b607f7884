// The hash-named texture pack: opening a 10,000-file pack against a bare listing of the same
// folder, matching a draw among 2,000 tracked uploads, tracking a 256 x 256 upload against
// the CRC of its words, and checking a tracking block at the fragment limit.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "content/hash_pack/hd_texture_pack.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

struct PackDeleter {
    void operator()(HdTexturePack *p) const { hd_texture_pack_destroy(p); }
};
using PackPtr = std::unique_ptr<HdTexturePack, PackDeleter>;

// Eight hex digits, a dash, eight more and the extension make 21 characters, which fit the buffer
// with the terminator.
std::string hex_name(unsigned tex, unsigned clut) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X-%08X.png", tex, clut);
    return buf;
}

// A flat pack of 10,000 empty numeric PNGs, made once per run.
const fs::path &ten_thousand_files() {
    static qmtest::TempDir dir;
    // The static initialiser runs once, so both folder benchmarks see the same files and neither
    // times their creation.
    static const bool made = [] {
        // Multiplying by an odd constant modulo 2^32 maps different i to different values, so no
        // two names collide. The temporary stream creates the file and closes it at once.
        for (unsigned i = 0; i < 10000; ++i) std::ofstream(dir.path() / hex_name(i * 2654435761u, i % 7));
        return true;
    }();
    (void)made;
    return dir.path();
}

void BM_HdPackCreate10000Files(benchmark::State &state) {
    const fs::path &root = ten_thousand_files();
    for (auto _ : state) {
        // Opening and destroying are both timed.
        HdTexturePack *pack = nullptr;
        if (!hd_texture_pack_create(root.c_str(), &pack, nullptr, 0)) state.SkipWithError("pack did not open");
        hd_texture_pack_destroy(pack);
    }
}
BENCHMARK(BM_HdPackCreate10000Files)->Unit(benchmark::kMillisecond);

void BM_DirectoryListing10000Files(benchmark::State &state) {
    const fs::path &root = ten_thousand_files();
    for (auto _ : state) {
        size_t n = 0;
        // Reading each name keeps the listing from being a bare count of entries.
        for (const auto &entry : fs::directory_iterator(root)) n += entry.path().filename().native().size() != 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_DirectoryListing10000Files)->Unit(benchmark::kMillisecond);

// 2,000 uploads of 16 x 16 words tiling VRAM, every other one with a replacement.
struct MatchScene {
    // Declared before pack, so the pack is destroyed first, while its folder object still exists.
    qmtest::TempDir dir;
    PackPtr pack;
    // Stays zero: the upload words go to the pack and are not copied here.
    std::vector<u16> vram = std::vector<u16>(1024 * 512);
    std::vector<u16> data;
    MatchScene() {
        data.resize(2000 * 256);
        // The product alone repeats every 65,536 words, which would make upload 256 equal to
        // upload 0 and share its hash. Mixing in i >> 8, the upload's index, tells them apart.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<u16>(i * 40503u ^ i >> 8);
        // Even uploads get an empty file named by the CRC of their 256 words, written before the
        // pack is opened on the folder.
        for (int i = 0; i < 2000; i += 2)
            std::ofstream(dir.path() / hex_name(hd_texture_crc32_words_le(&data[size_t(i) * 256], 256), 0));
        HdTexturePack *p = nullptr;
        hd_texture_pack_create(dir.path().c_str(), &p, nullptr, 0);
        pack.reset(p);
        for (int i = 0; i < 2000; ++i)
            hd_texture_pack_track_upload(pack.get(), static_cast<u16>(i % 64 * 16), static_cast<u16>(i / 64 * 16), 16, 16,
                                         &data[size_t(i) * 256], 256, nullptr);
    }
    // A 15-bit draw of 12 x 12 texels starting at word (x, y).
    HdTextureDrawQuery draw(u32 x, u32 y) const {
        // Splits a VRAM position into a page and an offset within it. At 15 bits a texel is one
        // word, so (642, 242) gives page (640, 0), u 2..13 and v 242..253. The caller must keep x
        // % 64 + 11 and y % 256 + 11 inside the page.
        HdTextureDrawQuery q{};
        q.page_x = static_cast<u16>(x / 64 * 64);
        q.page_y = static_cast<u16>(y / 256 * 256);
        q.depth = 2;
        q.u_min = static_cast<u8>(x % 64);
        q.u_max = static_cast<u8>(x % 64 + 11);
        q.v_min = static_cast<u8>(y % 256);
        q.v_max = static_cast<u8>(y % 256 + 11);
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
};

void match_bench(benchmark::State &state, u32 x, u32 y, int expect) {
    // Shared by the hit and miss benchmarks and built once, outside the timed loop.
    static MatchScene scene;
    const HdTextureDrawQuery q = scene.draw(x, y);
    HdTextureMatch m;
    // Checks the answer before timing, so a hit that turned into a miss is reported rather than
    // measured.
    if (hd_texture_pack_match(scene.pack.get(), &q, &m) != expect) state.SkipWithError("unexpected answer");
    for (auto _ : state) benchmark::DoNotOptimize(hd_texture_pack_match(scene.pack.get(), &q, &m));
}

// Inside upload 1000 (a replacement), and straddling uploads 1000 and 1001.
void BM_HdPackMatchHit(benchmark::State &state) { match_bench(state, 1000 % 64 * 16 + 2, 1000 / 64 * 16 + 2, 1); }
// Starting at x = 648, the draw spans u 8..19 and crosses the upload edge at 16 into upload 1001,
// which is odd and has no file.
void BM_HdPackMatchMiss(benchmark::State &state) { match_bench(state, 1000 % 64 * 16 + 8, 1000 / 64 * 16 + 2, 0); }
BENCHMARK(BM_HdPackMatchHit);
BENCHMARK(BM_HdPackMatchMiss);

std::vector<u16> upload_256() {
    std::vector<u16> w(256 * 256);
    // The odd multiplier makes all 65,536 words different.
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<u16>(i * 40503u);
    return w;
}

void BM_HdPackTrackUpload256x256(benchmark::State &state) {
    qmtest::TempDir dir;
    std::ofstream(dir.path() / "0-0.png");
    HdTexturePack *p = nullptr;
    hd_texture_pack_create(dir.path().c_str(), &p, nullptr, 0);
    PackPtr pack(p);
    const std::vector<u16> words = upload_256();
    for (auto _ : state) {
        u32 crc = 0;
        // The same rectangle is tracked every time, so from the second iteration on it exactly
        // covers the previous upload.
        hd_texture_pack_track_upload(pack.get(), 512, 0, 256, 256, words.data(), words.size(), &crc);
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256 * 2);
}
BENCHMARK(BM_HdPackTrackUpload256x256);

void BM_HdPackCrc32Words256x256(benchmark::State &state) {
    const std::vector<u16> words = upload_256();
    for (auto _ : state) benchmark::DoNotOptimize(hd_texture_crc32_words_le(words.data(), words.size()));
    // Counts the same 131,072 bytes per iteration as the tracking benchmark, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 256 * 256 * 2);
}
BENCHMARK(BM_HdPackCrc32Words256x256);

// One upload of 262,144 disjoint 2 x 1 fragments: the largest a block may hold.
void BM_HdPackStateCheckFragmentLimit(benchmark::State &state) {
    std::vector<u8> b;
    // Appends the low bytes of v, least significant first.
    auto put = [&](u64 v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<u8>(v >> (8 * i)));
    };
    put(0x31544448, 4), put(1, 4), put(2, 8), put(1, 4), put(0, 4);
    // The last value is the fragment count and must match the loop below.
    put(1, 8), put(0, 4), put(1024, 2), put(512, 2), put(262144, 4);
    for (u32 i = 0; i < 262144; ++i) {
        // 512 fragments of width 2 fill a 1024-word line, and 512 lines make 262,144, so the
        // fragments tile VRAM without overlapping. At 12 bytes each they take 3,145,728 bytes.
        const u32 x = (i % 512) * 2, y = i / 512;
        put(x, 2), put(y, 2), put(2, 2), put(1, 2), put(x, 2), put(y, 2);
    }
    for (auto _ : state)
        if (!hd_texture_pack_tracking_state_check(b.data(), b.size())) state.SkipWithError("block refused");
}
BENCHMARK(BM_HdPackStateCheckFragmentLimit)->Unit(benchmark::kMillisecond);

}  // namespace
