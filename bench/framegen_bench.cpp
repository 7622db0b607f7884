// Frame-generation maths on a synthetic frame of 3,000 primitives in two views: the camera fit,
// run once per real frame, and vertex placement, run once per generated frame, on the render
// thread. Shared: every point is a vertex of three primitives (a mesh); unshared: every vertex
// is a point of its own (the most distinct sources a frame of this size can have).
#include <benchmark/benchmark.h>

#include <vector>

#include "framegen/fg_camfit.h"
#include "framegen/fg_place.h"
#include "framegen/fg_scene.h"

namespace {

constexpr int kPrimsPerView = 1500;

// The synthetic frame pair with its fit, built once per benchmark.
struct FittedFrame {
    fgscene::Scene s;
    FgCamParams params;
    FgCamFit fit;
    std::vector<FgVertexPlace> states;
    bool ok;

    explicit FittedFrame(const benchmark::State &state) {
        fgscene::two_view_scene(s, kPrimsPerView, state.range(0) ? kPrimsPerView : 3 * kPrimsPerView);
        fg_cam_defaults(&params);
        states.resize(3 * s.second.count);
        ok = fit_once();
    }
    bool fit_once() { return fg_cam_fit(&s.first, &s.second, &params, &fit, states.data()) == 1; }
};

void BM_FgCamFit(benchmark::State &state) {
    FittedFrame f(state);
    for (auto _ : state) {
        if (!f.fit_once()) state.SkipWithError("fit failed");
        benchmark::DoNotOptimize(f.fit);
    }
}
BENCHMARK(BM_FgCamFit)->ArgName("shared")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_FgCamPlace(benchmark::State &state) {
    FittedFrame f(state);
    if (!f.ok) {
        state.SkipWithError("fit failed");
        return;
    }
    std::vector<float> px(3 * f.s.second.count), py(3 * f.s.second.count);
    float margins[16];
    for (auto _ : state) {
        fg_cam_place(&f.s.second, &f.fit, f.states.data(), 0.5, px.data(), py.data(), margins);
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(BM_FgCamPlace)->ArgName("shared")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace
