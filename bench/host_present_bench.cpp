// The host frame's CPU side: staging a 15-bit display into the pixel buffer (320x240 and
// 640x480), 60 FPS smoothing of a 1280x960 picture shown for two vblanks each (hash, compare
// and blend), and one headless host frame.
#include <benchmark/benchmark.h>

#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_display.h"
#include "host/host_frame.h"
#include "host/host_present.h"
#include "launcher/launcher.h"

namespace {

// Measures the CPU work between the emulated display and the host window. This function programs
// the GPU through its command ports so that real display state and a striped picture exist; the
// staging benchmark then copies that picture out, while the smoothing one makes its own pixels.
// The global switches g_smooth_60fps and g_headless choose the path taken, and the benchmarks that
// set them to 1 clear them afterwards.
void show(u32 hres_bits, int w, int h, u32 interlace) {
    gpu_init();
    gpu_write_gp1(0x05000000u);
    // The range is counted in GPU clocks, 8 per pixel at 320 wide and 4 at 640, so both widths
    // span 2560 and end at 0xC60.
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + static_cast<u32>(w) * (w == 640 ? 4u : 8u)) << 12);
    gpu_write_gp1(0x07000000u | 16u | (16u + 240u) << 10);
    gpu_write_gp1(0x08000000u | hres_bits | interlace);
    gpu_write_gp1(0x03000000u);
    for (int y = 0; y < 512; y += 16) {
        gpu_write_gp0(0x02000000u | static_cast<u32>(y * 4097));
        gpu_write_gp0(static_cast<u32>(y) << 16);
        // A fill 1008 wide and 16 high; a width of 1024 would wrap to 0 in the fill command.
        gpu_write_gp0(16u << 16 | 1008u);
    }
    (void)h;
}

void BM_StageDisplay(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    show(w == 640 ? 0x03u : 0x01u, w, h, h > 240 ? 0x24u : 0u);
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The staging call writes into sdl_pixel_buf, so the buffer has to be large enough before the
    // loop.
    ensure_sdl_pixel_buf_capacity(static_cast<u64>(d.width) * d.height);
    g_smooth_60fps = 0;
    for (auto _ : state) {
        const StagedPicture p = present_stage_cpu(&d, d.width, d.height, d.height, 0, 1, 0, nullptr);
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(sdl_pixel_buf[0]);
    }
    state.SetLabel(std::to_string(d.width) + "x" + std::to_string(d.height));
}
BENCHMARK(BM_StageDisplay)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_Smooth60Present(benchmark::State &state) {
    const unsigned w = 1280, h = 960;
    std::vector<u32> a(w * h), b(w * h), px(w * h);
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
        // Flips bit 4 of each colour channel, so every pixel differs by 16 per channel and alpha
        // stays the same.
        b[i] = a[i] ^ 0x00101010u;
    }
    g_smooth_60fps = 1;
    smooth_60_drop();
    u64 n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The copy is kept out of the timing. n = 0 and 1 show a, 2 and 3 show b, then a again.
        px = ((n++ / 2) & 1) ? b : a;  // each picture shown for two vblanks
        state.ResumeTiming();
        smooth_60_present(px.data(), w, h, true);
        benchmark::DoNotOptimize(px[0]);
    }
    g_smooth_60fps = 0;
}
BENCHMARK(BM_Smooth60Present)->Unit(benchmark::kMicrosecond);

void BM_HeadlessHostFrame(benchmark::State &state) {
    gpu_init();
    g_headless = 1;
    for (auto _ : state) sdl_vblank_present();
    g_headless = 0;
}
BENCHMARK(BM_HeadlessHostFrame);

}  // namespace
