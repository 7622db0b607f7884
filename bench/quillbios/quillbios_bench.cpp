// QuillBIOS's boot to the end of its demo program, headless: host time per boot, guest cycles,
// and how many guest instructions ran natively (translated ROM, kernel and shell code) against
// interpreted (the demo program and patched kernel code).
#include <benchmark/benchmark.h>

#include "core/bios/bios_backend.h"
#include "core/cpu/scheduler.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "host/headless_boot.h"

extern "C" {
u64 g_counted_native_insns = 0;
}

namespace {

struct BootCounts {
    u64 cycles, native, interpreted;
};

BootCounts boot_once(const PSXBiosBackend *b) {
    CPUState cpu;
    const u64 native0 = g_counted_native_insns, interp0 = g_dirty_ram_insns_run;
    headless_boot(&cpu, QM_QUILLBIOS_IMAGE, b);
    psx_scheduler_run(&cpu);
    return {psx_get_cycle_count(), g_counted_native_insns - native0, g_dirty_ram_insns_run - interp0};
}

void BM_QuillBiosBootToDemoEnd(benchmark::State &state) {
    const PSXBiosBackend *b = psx_bios_bundled();
    if (!b) {
        state.SkipWithError("no built-in backend");
        return;
    }
    // The instruction count comes from one boot in exact mode, where generated code charges
    // every instruction on its own (batched charges would hide them from the count). Counting
    // changes no cycle: exact_cycles equals guest_cycles.
    g_event_step_conservative = 1;
    const BootCounts exact = boot_once(b);
    g_event_step_conservative = 0;
    BootCounts timed{};
    for (auto _ : state) timed = boot_once(b);
    state.counters["guest_cycles"] = static_cast<double>(timed.cycles);
    state.counters["exact_cycles"] = static_cast<double>(exact.cycles);
    state.counters["native_insns"] = static_cast<double>(exact.native);
    state.counters["interp_insns"] = static_cast<double>(exact.interpreted);
    const u64 all = exact.native + exact.interpreted;
    state.counters["native_share"] = all ? static_cast<double>(exact.native) / static_cast<double>(all) : 0;
}
BENCHMARK(BM_QuillBiosBootToDemoEnd)->Unit(benchmark::kMillisecond);

}  // namespace
