// The mod runtime on its hot and slow paths: the entry-point check every guest dispatch makes
// once the plan's executable writes are done; a cooked read of an unpatched sector while the
// plan patches other sectors, against the same read with an empty plan; and whole commits (disc
// fingerprint included) of a 650 MB image and of the stand-in title's disc.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>

#include "cdrom/iso_interface.h"
#include "mods/mod_runtime_disc.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

constexpr u32 kEntry = 0x80010000;

void init_empty(const qmtest::TempDir &root) {
    std::string error;
    if (!mod_runtime_initialize(root.path() / "mods", "BENCH-1", kEntry, {}, &error)) std::abort();
}

void BM_ModRuntimeOnDispatchAfterEntry(benchmark::State &state) {
    qmtest::TempDir root;
    init_empty(root);
    ModResolution plan;
    plan.ok = true;
    install_plan(plan, false, false);
    mod_runtime_on_dispatch(kEntry);  // no writes: done at once
    u32 pc = kEntry;
    for (auto _ : state) {
        mod_runtime_on_dispatch(pc);
        pc += 4;
        benchmark::DoNotOptimize(pc);
    }
}
BENCHMARK(BM_ModRuntimeOnDispatchAfterEntry);

// Arg 0: an empty plan; 1: a plan with 512 guarded writes on the odd sectors.
void BM_ModDiscCookedReadUnpatchedSector(benchmark::State &state) {
    qmtest::TempDir dir;
    const fs::path image = dir.path() / "disc.iso";
    {
        std::ofstream out(image, std::ios::binary);
        out.seekp(1024 * 2048 - 1);
        out.put(0);
    }
    init_empty(dir);
    runtime::state().disc_path = image;
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "bench";
    if (state.range(0) == 1) {
        for (u32 lba = 1; lba < 1024; lba += 2) {
            ModResolution::Write w;
            w.target = ModPatchTarget::disc_user;
            w.address = static_cast<u64>(lba) * 2048 + 16;
            w.expected = {0, 0, 0, 0};
            w.replacement = {1, 2, 3, 4};
            plan.writes.push_back(w);
        }
    }
    install_plan(plan, false, false);
    mod_runtime_enable_disc_patches();
    PS1::ISOReader *iso = iso_open(image.c_str());
    u8 buffer[2048];
    u32 lba = 0;
    for (auto _ : state) {
        iso_read_sector(iso, lba, buffer, sizeof buffer);
        benchmark::DoNotOptimize(buffer[16]);
        lba = (lba + 2) & 1023;
    }
    iso_close(iso);
}
BENCHMARK(BM_ModDiscCookedReadUnpatchedSector)->Arg(0)->Arg(1);

// The commit of an empty selection: the image fingerprint dominates. Arg: MiB of image (the
// file is sparse, so this measures hashing, not the disk).
void BM_ModRuntimeCommitDiscHash(benchmark::State &state) {
    qmtest::TempDir dir;
    const fs::path image = dir.path() / "disc.iso";
    {
        std::ofstream out(image, std::ios::binary);
        out.seekp(state.range(0) * 1024 * 1024 - 1);
        out.put(0);
    }
    init_empty(dir);
    for (auto _ : state) {
        runtime::state().disc_path.clear();  // hash again
        std::string error;
        benchmark::DoNotOptimize(mod_runtime_commit(image, &error, true));
    }
}
BENCHMARK(BM_ModRuntimeCommitDiscHash)->Arg(3)->Arg(650)->Unit(benchmark::kMillisecond)->Iterations(2);

// The same commit of the stand-in title's disc (its CUE sheet, so its data BIN is hashed), found
// in the build folder beside bench/.
void BM_ModRuntimeCommitTitleDisc(benchmark::State &state) {
    std::error_code ec;
    const fs::path cue = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "title" / "emberwatch.cue";
    if (ec || !fs::is_regular_file(cue)) {
        state.SkipWithError("the stand-in title disc is not built");
        return;
    }
    qmtest::TempDir dir;
    init_empty(dir);
    for (auto _ : state) {
        runtime::state().disc_path.clear();  // hash again
        std::string error;
        benchmark::DoNotOptimize(mod_runtime_commit(cue, &error, true));
    }
}
BENCHMARK(BM_ModRuntimeCommitTitleDisc)->Unit(benchmark::kMillisecond);

}  // namespace
