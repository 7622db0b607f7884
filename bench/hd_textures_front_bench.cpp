// The HD texture front per draw: no session, a session whose pack matches nothing, a single
// part answered from the renderer's GL cache, a composition found again; and opening a
// 10,000-file hash-named pack through the session against the pack's own creation.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "content/duck/duck_texture_pack.h"
#include "content/gpu_hd_textures.h"
#include "content/gpu_hd_textures_gl.h"
#include "content/hash_pack/hd_texture_pack.h"
#include "gl/textured/tex_internal.h"
#include "gl_bench_context.h"
#include "png_file.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;

// Times how quickly a draw gets its replacement texture from the HD session, and how long a large
// pack takes to open. One fixed video memory image ties the pieces together: its hash names the
// pack's PNG and the session is handed the same words, so the tracked upload matches that file.
// Benchmarks that need the replacement open the session, track the upload and wait for the decode
// outside the timed loop, and run_draws then times acquire and release. The session is
// process-wide state, so one left open would carry over into the next benchmark.
constexpr u32 kC16Page0 = 2u << 7;

// Static because the session is given a bare pointer to this buffer. The contents are the same on
// every run, and the | 1 keeps each word non-zero: word 0 is 1, word 1 is 7735.
std::vector<u16> &vram() {
    static std::vector<u16> v = [] {
        std::vector<u16> words(1024 * 512);
        for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<u16>(((i * 40503u) & 0x7FFF) | 1);
        return words;
    }();
    return v;
}

// A w x h PNG of one RGBA colour.
void write_png(const fs::path &path, u32 w, u32 h, u32 rgba) {
    std::vector<u8> raw;
    for (u32 y = 0; y < h; ++y) {
        // Each PNG row starts with a filter type byte; 0 means the row is stored unfiltered.
        raw.push_back(0);
        for (u32 x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) raw.push_back(static_cast<u8>(rgba >> (24 - 8 * k)));
    }
    std::ofstream(path, std::ios::binary) << qmtest::png_file(w, h, 8, 6, raw);
}

bool open_session(const fs::path &root) {
    char error[256];
    std::fflush(stdout);
    gpu_hd_textures_set_vram(vram().data());
    return gpu_hd_textures_configure(root.c_str(), 1, 0, error, sizeof error) == 1;
}

// A DuckStation-layout pack with a 2x replacement of the 16 x 16 C16 upload at (0, 0).
const fs::path &duck_pack() {
    static qmtest::TempDir dir;
    static const bool made = [] {
        // The hash has to cover exactly the area later tracked as an upload, 16 x 16 at (0, 0), or
        // the file name would match nothing.
        const u64 hash = duck_texture_hash_rect(vram().data(), vram().size(), 0, 0, 16, 16);
        DuckTextureKey key{};
        key.hash = hash;
        key.format = 2;
        key.source_width = key.width = 16;
        key.source_height = key.height = 16;
        char name[256];
        duck_texture_format_name(&key, name, sizeof name);
        fs::create_directories(dir.path() / "replacements");
        write_png(dir.path() / "replacements" / (std::string(name) + ".png"), 32, 32, 0xC8C8C8FFu);
        return true;
    }();
    (void)made;
    return dir.path();
}

// Acquires until the pack's worker has decoded the image; false when it never comes.
bool wait_ready(const int bounds[4]) {
    // Up to 5000 tries with a 1 ms sleep after each, so an image that never comes costs at least
    // five seconds. A failed try is released too, so im has to start zeroed.
    for (int i = 0; i < 5000; ++i) {
        GpuHdTextureImage im{};
        const int ok = gpu_hd_textures_acquire_draw(kC16Page0, 0, 0, bounds, 0, 0, &im);
        gpu_hd_textures_release_image(&im);
        if (ok) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void run_draws(benchmark::State &state, const int bounds[4]) {
    // As the renderer does: an image is released only when one was returned.
    for (auto _ : state) {
        GpuHdTextureImage im;
        if (gpu_hd_textures_acquire_gl_draw(kC16Page0, 0, 0, bounds, 0, 0, &im)) gpu_hd_textures_release_image(&im);
        benchmark::DoNotOptimize(im);
    }
}

void BM_HdAcquireNoSession(benchmark::State &state) {
    gpu_hd_textures_shutdown();
    const int bounds[4] = {0, 0, 15, 15};
    run_draws(state, bounds);
}
BENCHMARK(BM_HdAcquireNoSession);

void BM_HdAcquireNoMatch(benchmark::State &state) {
    qmtest::TempDir empty;
    // After SkipWithError the library runs no iterations of the loop in run_draws, so control
    // still reaches the shutdown below.
    if (!open_session(empty.path())) state.SkipWithError("session did not open");
    const int bounds[4] = {0, 0, 63, 63};
    run_draws(state, bounds);
    gpu_hd_textures_shutdown();
}
BENCHMARK(BM_HdAcquireNoMatch);

void BM_HdAcquireSingleFromGlCache(benchmark::State &state) {
    if (!benchgl::renderer_at(1)) {
        state.SkipWithError("no GL context");
        return;
    }
    const int bounds[4] = {0, 0, 15, 15};
    // The comma expression fixes the order: the upload is tracked once the session is open, and
    // the wait's result then decides the branch. If opening fails, neither call is made.
    if (!open_session(duck_pack()) || (gpu_hd_textures_track_upload(0, 0, 16, 16), !wait_ready(bounds))) {
        state.SkipWithError("replacement not ready");
        return;
    }
    GpuHdTextureImage im{};
    // One acquire through the renderer comes first, so that the probe below can be answered from
    // the GL cache.
    const u32 tex = tex_hd_acquire(kC16Page0, 0, 0, bounds, &im);
    gpu_hd_textures_release_image(&im);
    GpuHdTextureImage probe{};
    gpu_hd_textures_acquire_gl_draw(kC16Page0, 0, 0, bounds, 0, 0, &probe);
    // An answer from the cache has a size but no pixels; 32 is the 16-texel source at 2x. Without
    // this check the loop could time the path that hands out pixels instead.
    const bool cached = tex && !probe.pixels && probe.width == 32;
    gpu_hd_textures_release_image(&probe);
    if (!cached) state.SkipWithError("not answered from the GL cache");
    else run_draws(state, bounds);
    gpu_hd_textures_shutdown();
}
BENCHMARK(BM_HdAcquireSingleFromGlCache);

void BM_HdAcquireCompositionHit(benchmark::State &state) {
    const int bounds[4] = {0, 0, 16, 15};  // column 16 lies outside the part: a composition
    if (!open_session(duck_pack()) || (gpu_hd_textures_track_upload(0, 0, 16, 16), !wait_ready(bounds))) {
        state.SkipWithError("composition not ready");
        return;
    }
    run_draws(state, bounds);
    GpuHdTextureDiag d;
    // Read before the shutdown, while the session that served the draws is still open.
    gpu_hd_textures_get_diag(&d);
    state.counters["builds"] = static_cast<double>(d.composition_builds);
    gpu_hd_textures_shutdown();
}
BENCHMARK(BM_HdAcquireCompositionHit);

// A flat hash-named pack of 10,000 empty numeric PNGs, made once per run.
const fs::path &ten_thousand() {
    static qmtest::TempDir dir;
    static const fs::path root = dir.path() / "bench-texture-replacements";
    static const bool made = [] {
        fs::create_directories(root);
        for (unsigned i = 0; i < 10000; ++i) {
            char name[32];
            // The odd multiplier gives each i a different 32-bit value, so no two names collide: i
            // = 1 gives 9E3779B1-00000001.png.
            std::snprintf(name, sizeof name, "%08X-%08X.png", i * 2654435761u, i % 7);
            std::ofstream(root / name);
        }
        return true;
    }();
    (void)made;
    return root;
}

void BM_HdFrontConfigure10000Files(benchmark::State &state) {
    const fs::path &root = ten_thousand();
    // The session's report line goes to /dev/null meanwhile.
    std::fflush(stdout);
    // Stdout was flushed first because text still buffered would otherwise end up in /dev/null.
    // The duplicate of descriptor 1 is what allows it to be restored after the loop.
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    for (auto _ : state) {
        if (!open_session(root)) state.SkipWithError("session did not open");
        gpu_hd_textures_shutdown();
    }
    // Pushes buffered report lines out while descriptor 1 still points at /dev/null; restoring it
    // first would print them among the results.
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (null >= 0) close(null);
}
BENCHMARK(BM_HdFrontConfigure10000Files)->Unit(benchmark::kMillisecond);

void BM_HdFrontPackCreate10000Files(benchmark::State &state) {
    const fs::path &root = ten_thousand();
    for (auto _ : state) {
        HdTexturePack *pack = nullptr;
        if (!hd_texture_pack_create(root.c_str(), &pack, nullptr, 0)) state.SkipWithError("pack did not open");
        hd_texture_pack_destroy(pack);
    }
}
BENCHMARK(BM_HdFrontPackCreate10000Files)->Unit(benchmark::kMillisecond);

}  // namespace
