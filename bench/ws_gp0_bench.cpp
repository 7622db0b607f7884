// Widescreen cost in the GP0 paths: the typical frame through the GPU core on the software
// backend with widescreen off, in projection mode without tags or sites (every per-command
// test runs and finds nothing) and in 16:9 native-wide (the wide pass draws each primitive
// again); compare the times of the three rows.
#include <benchmark/benchmark.h>

#include <vector>

#include "gl_frame_stream.h"
#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"
#include "widescreen/widescreen_test_seams.h"
#include "widescreen/ws_config.h"

namespace {

void BM_WsTypicalFrame(benchmark::State &state) {
    const int mode = static_cast<int>(state.range(0));
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    gpu_reset_state(1);
    gpu_write_gp1(0x08000001u);  // 320 x 240
    gpu_ws_reset_config();
    if (mode != 0) {
        gpu_ws_configure(16, 9, 0, 0, mode);
        gpu_ws_set_full_2d(1);
    }
    for (u32 word : benchframe::setup_stream()) gpu_write_gp0(word);
    const std::vector<u32> frame = benchframe::frame_stream(42);
    for (auto _ : state)
        for (u32 word : frame) gpu_write_gp0(word);
    gpu_ws_reset_config();
    state.SetLabel(mode == 0 ? "SW_BACKEND off" : mode == 1 ? "SW_BACKEND projection" : "SW_BACKEND native-wide");
}
BENCHMARK(BM_WsTypicalFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
