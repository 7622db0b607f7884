// One sample of each dynamic-resolution controller, over a load that keeps it deciding
// (windows close, steps are taken and judged): the cost the host frame pays per vblank.
#include <benchmark/benchmark.h>

#include "present/dynres_control.h"

namespace {

constexpr double kPeriod = 1.0 / 60.0;

void BM_DynresSample(benchmark::State &state) {
    DynresState s;
    dynres_init(&s, nullptr, 1, 8, 8);
    double now = 0.0;
    int i = 0;
    for (auto _ : state) {
        now += kPeriod;
        const double load = (i++ / 120) % 2 ? 0.95 : 0.3;
        const DynresSample x{kPeriod, kPeriod, load * kPeriod, 0};
        benchmark::DoNotOptimize(dynres_sample(&s, now, &x));
    }
}
BENCHMARK(BM_DynresSample);

void BM_DynrtSample(benchmark::State &state) {
    DynrtState s;
    dynrt_init(&s, nullptr, 1, 8, 8);
    double now = 0.0;
    int i = 0;
    for (auto _ : state) {
        now += kPeriod;
        const double load = (i++ / 60) % 2 ? 0.95 : 0.3;
        const DynrtSample x{kPeriod, kPeriod, 1, load * kPeriod, 0.0, 0, 0.0};
        benchmark::DoNotOptimize(dynrt_sample(&s, now, &x));
    }
}
BENCHMARK(BM_DynrtSample);

}  // namespace
