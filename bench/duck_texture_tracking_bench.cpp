// DuckStation-layout pack tracking, matching and dump authoring with 500 tracked uploads and
// 2,000 replacement entries, against hashing the same words.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <vector>

#include "content/duck/duck_texture_pack_state.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

constexpr u32 kUploads = 500;

// The constructor's order matters: VRAM is filled before it is hashed, the files exist before the
// pack is opened, and the pack is open before uploads are tracked. The destructor body destroys
// the pack while the folder and VRAM still exist.
struct Scene {
    qmtest::TempDir dir;
    std::vector<u16> vram = std::vector<u16>(duck_texture::kVramWords);
    DuckTexturePack *pack = nullptr;

    // Upload i: 16 x 16 halfwords at (16 * (i % 64), 16 * (i / 64)).
    static u16 ux(u32 i) { return u16(16 * (i % 64)); }
    static u16 uy(u32 i) { return u16(16 * (i / 64)); }

    Scene() {
        std::mt19937 rng(62);
        for (u16 &w : vram) w = static_cast<u16>(rng());
        fs::create_directories(dir.path() / "replacements");
        auto touch = [&](const DuckTextureKey &k) {
            const std::string path = (dir.path() / "replacements" / (duck_texture::stem(k) + ".png")).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0) ::close(fd);
        };
        // 500 entries for the uploads (P8, palette row 480), 1,500 that match nothing.
        for (u32 i = 0; i < 2000; ++i) {
            DuckTextureKey k{};
            k.format = 1;
            k.source_width = k.source_height = 16;
            // A P8 halfword holds two texels, so 16 halfwords of source are 32 texels wide.
            k.width = 32;
            k.height = 16;
            k.palette_max = 255;
            k.hash = i < kUploads ? duck_texture_hash_rect(vram.data(), vram.size(), ux(i), uy(i), 16, 16) : rng();
            // All 2,000 entries share this palette hash, so only the texture hash tells them
            // apart.
            k.palette_hash = duck_texture_hash_words_le(vram.data() + 480 * 1024, 256);
            touch(k);
        }
        duck_texture_pack_create(dir.path().c_str(), &pack, nullptr, 0);
        for (u32 i = 0; i < kUploads; ++i) duck_texture_pack_track_upload(pack, ux(i), uy(i), 16, 16, vram.data(), vram.size());
    }
    ~Scene() { duck_texture_pack_destroy(pack); }

    // A P8 draw of the page at x 128 * (i % 8), over texels u0..u0+31 of lines v0..v0+15.
    HdTextureDrawQuery query(u16 page, u8 u0, u8 v0) const {
        HdTextureDrawQuery q{};
        // A P8 page is 256 texels, or 128 halfwords, wide; page 1 starts at x 128.
        q.page_x = u16(128 * page);
        q.depth = 1;
        q.u_min = u0;
        // The sum has to stay within a byte: the largest u0 used, 224, ends at 255, as does the
        // largest v0, 240.
        q.u_max = u8(u0 + 31);
        q.v_min = v0;
        q.v_max = u8(v0 + 15);
        q.clut_y = 480;
        // The query points into this scene's VRAM and must not outlive it.
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
};

void BM_DuckMatchRepeated(benchmark::State &state) {
    Scene scene;
    const HdTextureDrawQuery q = scene.query(1, 64, 32);
    DuckTextureMatch parts[64];
    size_t n = 0;
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_pack_match_parts(scene.pack, &q, 0, parts, 64, &n));
    state.counters["parts"] = double(n);
}
BENCHMARK(BM_DuckMatchRepeated);

// Every draw is new to the match cache: 8 pages x 8 columns x 16 rows of positions.
void BM_DuckMatchNew(benchmark::State &state) {
    Scene scene;
    // Each position covers one 16 x 16 halfword cell. Of the 1,024 cells the first 500 in upload
    // order are tracked; the others lie on no upload.
    std::vector<HdTextureDrawQuery> queries;
    for (u16 page = 0; page < 8; ++page)
        for (u32 u = 0; u < 8; ++u)
            for (u32 v = 0; v < 16; ++v) queries.push_back(scene.query(page, u8(u * 32), u8(v * 16)));
    DuckTextureMatch parts[64];
    size_t n = 0, i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(duck_texture_pack_match_parts(scene.pack, &queries[i], 0, parts, 64, &n));
        // After 1,024 draws the index wraps and the positions come round again in the same order.
        i = (i + 1) % queries.size();
    }
}
BENCHMARK(BM_DuckMatchNew);

void BM_DuckDumpDrawRepeated(benchmark::State &state) {
    Scene scene;
    const HdTextureDrawQuery q = scene.query(1, 64, 32);
    // The first dump of this draw is made before timing, so the loop sees only repeats.
    duck_texture_pack_dump_draw(scene.pack, &q, 0, nullptr, 0);
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_pack_dump_draw(scene.pack, &q, 0, nullptr, 0));
}
BENCHMARK(BM_DuckDumpDrawRepeated);

void BM_DuckTrackUpload256(benchmark::State &state) {
    Scene scene;
    for (auto _ : state)
        benchmark::DoNotOptimize(duck_texture_pack_track_upload(scene.pack, 512, 256, 256, 256, scene.vram.data(), scene.vram.size()));
    state.SetBytesProcessed(state.iterations() * 256 * 256 * 2);
}
BENCHMARK(BM_DuckTrackUpload256);

// The same 256 x 256 words, contiguous, through the pack's word hash.
void BM_DuckHashWords256(benchmark::State &state) {
    Scene scene;
    std::vector<u16> words;
    for (u32 y = 0; y < 256; ++y)
        words.insert(words.end(), scene.vram.begin() + (256 + y) * 1024 + 512, scene.vram.begin() + (256 + y) * 1024 + 768);
    // This hash takes its length in words, not bytes.
    for (auto _ : state) benchmark::DoNotOptimize(duck_texture_hash_words_le(words.data(), words.size()));
    state.SetBytesProcessed(state.iterations() * 256 * 256 * 2);
}
BENCHMARK(BM_DuckHashWords256);

}  // namespace
