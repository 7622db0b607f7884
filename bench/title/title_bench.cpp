// Emberwatch, the stand-in title, booted by QuillBIOS from its disc and run headless with the
// software renderer for 1,800 vertical blanks (30 seconds of console time): guest time over host
// time, host time a frame (over the whole run and after the boot), the share of the guest
// instructions outside the overlays that ran natively, and the overlays' interpreted
// instructions a frame; and the host time per second of console time over a stretch of the
// opening movie (MDEC, XA and SPU busy) against a quiet stretch of the game loop after it.
#include <benchmark/benchmark.h>

#include <chrono>

#include "core/time/cycles.h"
#include "title_machine.h"

namespace {

using namespace title_test;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kFrames = 1800, kSteadyFrom = kBootFrames + 60;
constexpr double kCpuHz = 33868800.0, kVblankHz = 59.94;
// The movie plays over the 160 vertical blanks before kBootFrames; 120 of them are measured,
// and as many of the game loop once it runs steadily.
constexpr unsigned long kMovieFrom = kBootFrames - 140, kQuietFrom = kBootFrames + 300, kStretch = 120;

Clock::time_point s_steady_start, s_movie[2], s_quiet[2];
void on_frame(unsigned long frame) {
    const Clock::time_point now = Clock::now();
    if (frame == kSteadyFrom) s_steady_start = now;
    if (frame == kMovieFrom) s_movie[0] = now;
    if (frame == kMovieFrom + kStretch) s_movie[1] = now;
    if (frame == kQuietFrom) s_quiet[0] = now;
    if (frame == kQuietFrom + kStretch) s_quiet[1] = now;
}

// Host milliseconds per second of console time between two vertical blanks kStretch apart.
double ms_per_console_second(const Clock::time_point *t) {
    return 1000.0 * std::chrono::duration<double>(t[1] - t[0]).count() / (kStretch / kVblankHz);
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
        state.counters["movie_host_ms_per_s"] = ms_per_console_second(s_movie);
        state.counters["quiet_host_ms_per_s"] = ms_per_console_second(s_quiet);
    }
}
BENCHMARK(BM_TitleHeadless1800Frames)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
