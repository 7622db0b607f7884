// Render-pass checkpoint on a 2 MiB machine: save plus restore against two memcpy of the RAM
// (what the checkpoint must at least move), a whole transaction with an empty callback and a GL
// double, and the state hash of verification (bytes hashed per second).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "bench_machine.h"
#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "framegen/passes/render_pass_tx.h"

namespace {

struct PassMachine {
    CPUState cpu{};
    std::vector<u8> copy;
    PassMachine() {
        qmbench::boot_headless(cpu);
        // Sized after the boot, from the RAM size the machine reports, so the timed copies need no
        // allocation.
        copy.resize(memory_get_ram_bytes());
    }
};

// Built and booted on the first call; later benchmarks work on the same machine and RAM.
PassMachine &machine() {
    static PassMachine m;
    return m;
}

void BM_RenderPassCheckpoint(benchmark::State &state) {
    PassMachine &m = machine();
    for (auto _ : state) {
        checkpoint_save(&m.cpu);
        checkpoint_restore(&m.cpu);
    }
    // Only the RAM is counted, once out and once back (4 MiB per iteration with 2 MiB of RAM), so
    // the rate compares directly with the plain copies below.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * memory_get_ram_bytes());
}
BENCHMARK(BM_RenderPassCheckpoint)->Unit(benchmark::kMicrosecond);

void BM_RenderPassTwoRamCopies(benchmark::State &state) {
    PassMachine &m = machine();
    u8 *ram = memory_get_ram_ptr();
    const size_t n = memory_get_ram_bytes();
    for (auto _ : state) {
        std::memcpy(m.copy.data(), ram, n);
        // Keeps the compiler from dropping the copy back as redundant, since it writes the bytes
        // RAM already holds.
        benchmark::ClobberMemory();
        std::memcpy(ram, m.copy.data(), n);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(n));
}
BENCHMARK(BM_RenderPassTwoRamCopies)->Unit(benchmark::kMicrosecond);

// Does no work, so the timing holds the transaction's own cost.
int empty_callback(CPUState *, void *, u32) { return 1; }

void BM_RenderPassEmptyTransaction(benchmark::State &state) {
    PassMachine &m = machine();
    // The entries are matched to the table by position, so their order must follow
    // RenderPassGlOps; none of them touches GL.
    const RenderPassGlOps gl = {
        [](u16, u16, u16, u16, int, u32, int) { return 1; }, [](u32, int) { return 1; },
        [](u16, u16, u16, u16, int) { return 1; },           [](int, int) { return 1; },
        [](u16, u16, u16, u16) { return 1; },                [](int) { return 1; },
        [] { return 0; },                                    [] { return 0; },
        [] { return 0; },                                    [] { return u64{0}; },
        [] { return 1; },                                    [](PSXRenderPassBeginDiag *) {},
        [](u64) {},                                          [] {},
    };
    render_pass_set_gl_ops(&gl);
    render_pass_reset_session();
    const PSXRenderPassRequest rq{16, 32768, 0, 0, 320, 240};
    for (auto _ : state) benchmark::DoNotOptimize(render_transaction(&m.cpu, &rq, empty_callback, nullptr, -1));
    // gl lives in this function's frame, so the table is taken out before returning.
    render_pass_set_gl_ops(nullptr);
    render_pass_reset_session();
}
BENCHMARK(BM_RenderPassEmptyTransaction)->Unit(benchmark::kMicrosecond);

void BM_RenderPassStateHash(benchmark::State &state) {
    PassMachine &m = machine();
    checkpoint_save(&m.cpu);  // the DMA buffer exists, as during a pass
    checkpoint_restore(&m.cpu);
    for (auto _ : state) benchmark::DoNotOptimize(state_hash(&m.cpu));
    // The sum is written out by hand and must follow what state_hash covers; with 2 MiB of RAM it
    // is 2097152 + 5120 = 2102272 bytes per hash.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (memory_get_ram_bytes() + 4096 + 1024));
}
BENCHMARK(BM_RenderPassStateHash)->Unit(benchmark::kMicrosecond);

}  // namespace
