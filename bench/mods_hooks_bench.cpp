// Guest hook dispatch when the address misses: psx_mod_function_entry and psx_mod_instruction
// over 64 active hooks, beside the count test the call sites make when no hook is active.
#include <benchmark/benchmark.h>

#include <string>

#include "mods/mod_runtime_hooks.h"
#include "mods/mod_runtime_vblank.h"
#include "mods/registry/mod_plugin_registry.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"
#include "support.h"

using namespace QuillmereV4;

namespace {

void nothing(CPUState *, u32) {}

// 64 entry hooks and 64 instruction hooks of one activated plugin, none at the probed address.
void activate_64_hooks() {
    static qmtest::TempDir dir;
    static bool done = false;
    if (done) return;
    done = true;
    std::string error;
    mod_runtime_initialize(dir.path() / "mods", "SLXQ-07731", 0x80010000, {}, &error);
    for (u32 i = 0; i < 64; ++i) {
        mod_register_function_entry_plugin("bench.hooks", 0x80100000u + 0x100 * i, nothing);
        mod_register_instruction_plugin("bench.hooks", 0x80100000u + 0x100 * i, 0, nothing);
    }
    ModResolution plan;
    plan.ok = true;
    plan.fingerprint = "fp";
    plan.plugins.push_back({"bench.hooks", "p", "f"});
    install_plan(std::move(plan), false, false, &error);
    mod_runtime_activate_plugins();
}

void BM_ModFunctionEntryMiss(benchmark::State &state) {
    activate_64_hooks();
    CPUState cpu{};
    u32 pc = 0x80100080u;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, pc));
        benchmark::DoNotOptimize(pc);
    }
}
BENCHMARK(BM_ModFunctionEntryMiss);

void BM_ModInstructionMiss(benchmark::State &state) {
    activate_64_hooks();
    CPUState cpu{};
    u32 pc = 0x80100080u;
    for (auto _ : state) {
        psx_mod_instruction(&cpu, pc, 0);
        benchmark::DoNotOptimize(pc);
    }
}
BENCHMARK(BM_ModInstructionMiss);

// The call site with nothing active: one integer test.
void BM_ModHookCountZero(benchmark::State &state) {
    CPUState cpu{};
    u32 pc = 0x80100080u;
    s32 count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(count);
        int r = 0;
        if (count != 0) r = psx_mod_function_entry(&cpu, pc);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ModHookCountZero);

}  // namespace
