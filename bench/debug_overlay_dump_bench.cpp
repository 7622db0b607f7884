// overlay_dump with every page of the 2 MiB of RAM dirty: one run of 512 pages, its CRC-32 and
// its file, in process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "core/bus/bus.h"
#include "core/dispatch/code_guard.h"
#include "diag/debug_commands.h"
#include "guest_harness/guest_harness.h"

namespace {

void BM_OverlayDumpAllDirty(benchmark::State &state) {
    static guest_harness::Machine machine;
    machine.boot();
    for (u32 i = 0; i < 0x200000u; i += 4) psx_host_write_byte(0x80000000u + i, i * 2654435761u >> 24);
    dirty_ram_mark_executable_range(0, 0x200000u);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qm_bench_overlay_dump";
    const std::string line = "{\"id\":1,\"cmd\":\"overlay_dump\",\"lo\":0,\"dir\":\"" + dir.string() + "\"}";
    for (auto _ : state) {
        debug_reply_begin();
        debug_run_line(line.c_str());
        debug_reply_end();
        benchmark::DoNotOptimize(debug_reply_text().size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 0x200000);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OverlayDumpAllDirty)->Unit(benchmark::kMillisecond);

}  // namespace
