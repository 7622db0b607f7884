// Overlay shards built by the compile script against the interpreter: the shard pipeline's
// guest loop (tests/overlays/shard_guest.S, the window's third function) run natively from a
// gcc shard and from a tcc shard, and run by the interpreter; then the gcc shard's loop
// through the loader's shadow comparison against the same call interpreted. The shards are built when the
// benchmark starts (the script and both compilers must be there).
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bus/bus.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "devices/dma/dma.h"
#include "guest_harness/guest_harness.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_capture.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlay_loader_internal.h"
#include "overlays/overlays_test_seams.h"
#include "platform/process.h"
#include "support.h"

namespace {

namespace fs = std::filesystem;
constexpr u32 kEntry = 0x80180000u;
constexpr u32 kIterations = 2000;

struct Shards {
    guest_harness::Machine m;
    qmtest::TempDir root;
    u32 loop = 0;
    void (*gcc)(CPUState *) = nullptr;
    void (*tcc)(CPUState *) = nullptr;
    std::string error, gcc_path;

    // Compiles the capture with one compiler; the loop function of the published shard.
    void (*build(const char *compiler))(CPUState *) {
        SpawnRequest req;
        req.argv = {"python3", QM_COMPILE_OVERLAYS, "--captures", (root.path() / "caps.json").string(), "--game-toml",
                    (root.path() / "game.toml").string(), "--runtime-include", QM_OVERLAY_INCLUDE, "--out-dir",
                    (root.path() / "cache").string(), "--compiler", compiler};
        if (std::string(compiler) == "tcc") req.argv.insert(req.argv.end(), {"--tcc", QM_TCC});
        req.nice = 0;
        std::string out;
        req.on_output = [&out](std::string_view c) { out.append(c); };
        platform_spawn(req);
        // "PSX_SHARD_PUBLISHED_LEN <n> " and the n bytes of the shard's path.
        static const std::string head = "PSX_SHARD_PUBLISHED_LEN ";
        const size_t at = out.find(head);
        if (at == std::string::npos) {
            error = out;
            return nullptr;
        }
        const size_t blank = out.find(' ', at + head.size());
        const std::string so = out.substr(blank + 1, std::stoul(out.substr(at + head.size(), blank - at - head.size())));
        if (std::string(compiler) == "gcc") gcc_path = so;
        std::ifstream man(so.substr(0, so.size() - 3) + ".ranges");
        std::vector<u32> entries;
        for (std::string l; std::getline(man, l);)
            if (l.rfind("F ", 0) == 0) entries.push_back(static_cast<u32>(std::stoul(l.substr(2, 8), nullptr, 16)));
        std::sort(entries.begin(), entries.end());
        if (entries.size() < 3) return nullptr;
        loop = entries[2];
        void *h = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) return nullptr;
        reinterpret_cast<void (*)(const OverlayCallbacks *)>(dlsym(h, "overlay_init"))(overlay_loader_callbacks());
        // As the loader does: the shard's direct paths into RAM and the clock.
        using FastInit = void (*)(const qm_module_abi::OverlayFastPaths *);
        if (auto fast = reinterpret_cast<FastInit>(dlsym(h, "overlay_init_fast"))) fast(overlay_loader_fast_paths());
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", loop);
        return reinterpret_cast<void (*)(CPUState *)>(dlsym(h, name));
    }

    Shards() {
        m.boot();
        g_psx_cps_mode = 1;
        std::ifstream in(QM_SHARD_GUEST, std::ios::binary);
        const std::vector<u8> guest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        dma_host_cdrom_write(kEntry & 0x1FFFFFFFu, guest.data(), static_cast<u32>(guest.size()), 0);
        m.cpu.pc = kEntry;
        m.cpu.gpr[31] = 0;
        m.cpu.gpr[29] = 0x801FFF00u;
        m.run();  // interpreted once, for the capture
        overlay_capture_set_path((root.path() / "caps.json").c_str());
        overlay_capture_set_enabled(1);
        overlay_capture_set_active(1);
        overlay_capture_write_current("bench", 0, g_psx_ram_size, 0);
        std::ofstream(root.path() / "game.toml") << "[game]\nid = 'BENCH'\n";
        gcc = build("gcc");
        tcc = build("tcc");
    }
};

Shards &shards() {
    static Shards s;
    return s;
}

void run_native(benchmark::State &state, void (*fn)(CPUState *)) {
    Shards &s = shards();
    if (!fn) return state.SkipWithError(("shard not built: " + s.error).c_str());
    CPUState &cpu = s.m.cpu;
    for (auto _ : state) {
        cpu.gpr[4] = kIterations;
        cpu.gpr[31] = 0;
        cpu.pc = 0;
        fn(&cpu);
        benchmark::DoNotOptimize(cpu.gpr[2]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}

void BM_ShardLoopGcc(benchmark::State &state) { run_native(state, shards().gcc); }
BENCHMARK(BM_ShardLoopGcc)->Unit(benchmark::kMicrosecond);
void BM_ShardLoopTcc(benchmark::State &state) { run_native(state, shards().tcc); }
BENCHMARK(BM_ShardLoopTcc)->Unit(benchmark::kMicrosecond);

void BM_ShardLoopInterpreted(benchmark::State &state) {
    Shards &s = shards();
    if (!s.loop) return state.SkipWithError("shard not built");
    CPUState &cpu = s.m.cpu;
    for (auto _ : state) {
        cpu.gpr[4] = kIterations;
        cpu.gpr[31] = 0;
        benchmark::DoNotOptimize(dirty_ram_dispatch(&cpu, s.loop, 0));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}
BENCHMARK(BM_ShardLoopInterpreted)->Unit(benchmark::kMicrosecond);

// The gcc shard registered with the loader (after the benchmarks above, which run with the
// loader inactive): the loop's candidate.
OverlayCandidate *loop_candidate() {
    static OverlayCandidate *cand = [] {
        Shards &s = shards();
        if (s.gcc_path.empty()) return static_cast<OverlayCandidate *>(nullptr);
        overlay_loader_init((s.root.path() / "cache").c_str(), "BENCH", 0);
        if (load_one_dll(s.gcc_path.c_str(), nullptr) <= 0) return static_cast<OverlayCandidate *>(nullptr);
        for (s32 i = 0; i < overlay_loader_candidate_count(); ++i)
            if (overlay_loader_candidate(i)->entry == (s.loop & 0x1FFFFFFFu)) return overlay_loader_candidate(i);
        return static_cast<OverlayCandidate *>(nullptr);
    }();
    return cand;
}

// Diff mode: every call of the (correct) shard is run by the interpreter and compared with its
// native run on a copy. The candidate's pass count is reset so that no call runs natively.
void BM_ShardLoopShadowCompared(benchmark::State &state) {
    OverlayCandidate *cand = loop_candidate();
    if (!cand) return state.SkipWithError("shard not loaded");
    Shards &s = shards();
    CPUState &cpu = s.m.cpu;
    overlay_loader_set_native_exec(1);
    overlay_loader_set_diff_mode(1);
    u64 divergences = 0;
    for (auto _ : state) {
        cand->diff_passes = 0;
        cpu.gpr[4] = kIterations;
        cpu.gpr[31] = 0;
        cpu.pc = 0;
        benchmark::DoNotOptimize(overlay_loader_dispatch(&cpu, s.loop));
    }
    overlay_loader_set_diff_mode(0);
    overlay_loader_get_shadow_summary(nullptr, &divergences, nullptr);
    if (divergences != 0 || cand->device_touch) state.SkipWithError("the shard diverged");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}
BENCHMARK(BM_ShardLoopShadowCompared)->Unit(benchmark::kMicrosecond);

// The same call through the same dispatch with native execution off: interpreted.
void BM_ShardLoopShadowSameCallInterpreted(benchmark::State &state) {
    if (!loop_candidate()) return state.SkipWithError("shard not loaded");
    Shards &s = shards();
    CPUState &cpu = s.m.cpu;
    overlay_loader_set_diff_mode(0);
    overlay_loader_set_native_exec(0);
    for (auto _ : state) {
        cpu.gpr[4] = kIterations;
        cpu.gpr[31] = 0;
        benchmark::DoNotOptimize(dirty_ram_dispatch(&cpu, s.loop, 0));
    }
    overlay_loader_set_native_exec(1);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kIterations);
}
BENCHMARK(BM_ShardLoopShadowSameCallInterpreted)->Unit(benchmark::kMicrosecond);

}  // namespace
