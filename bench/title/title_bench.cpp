// Emberwatch, the stand-in title, booted by QuillBIOS from its disc and run headless with the
// software renderer for 1,800 vertical blanks (30 seconds of console time): guest time over host
// time, host time a frame (over the whole run and after the boot), the share of the guest
// instructions outside the overlays that ran natively, and the overlays' interpreted
// instructions a frame.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/time/cycles.h"
#include "title_machine.h"

namespace {

using namespace title_test;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kFrames = 1800, kSteadyFrom = 300;
constexpr double kCpuHz = 33868800.0;

Clock::time_point s_steady_start;
void on_frame(unsigned long frame) {
    if (frame == kSteadyFrom) s_steady_start = Clock::now();
}

void BM_TitleHeadless1800Frames(benchmark::State &state) {
    for (auto _ : state) {
        g_watch = Watch{};
        const u64 native0 = g_counted_native_insns;
        CPUState cpu;
        RunOptions o;
        o.frames = kFrames;
        o.on_frame = on_frame;
        const Clock::time_point t0 = Clock::now();
        if (!run(cpu, o)) {
            state.SkipWithError("the title's machine cannot be set up");
            return;
        }
        const Clock::time_point t1 = Clock::now();
        const double host = std::chrono::duration<double>(t1 - t0).count();
        const double steady = std::chrono::duration<double>(t1 - s_steady_start).count();
        const double guest = static_cast<double>(psx_get_cycle_count()) / kCpuHz;
        const double native = static_cast<double>(g_counted_native_insns - native0);
        state.counters["guest_over_host"] = guest / host;
        state.counters["host_ms_per_frame"] = 1000.0 * host / kFrames;
        state.counters["steady_host_ms_per_frame"] = 1000.0 * steady / (kFrames - kSteadyFrom);
        state.counters["native_share"] = native / (native + static_cast<double>(g_watch.interp_other));
        state.counters["overlay_insns_per_frame"] = static_cast<double>(g_watch.interp_overlay) / kFrames;
    }
}
BENCHMARK(BM_TitleHeadless1800Frames)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
