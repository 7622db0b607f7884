// The debug server's captures: screenshot_file of a 640 x 480 display (1x from VRAM, software
// renderer) and screenshot_hires at internal scale 4 on the GL renderer (EGL, llvmpipe where no
// GPU is present), each writing its PNG to a temporary folder.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "diag/debug_commands.h"
#include "gl_bench_context.h"
#include "gpu/gpu_display.h"
#include "gpu/renderer.h"

namespace {

void show_640x480(void) {
    gpu_write_gp1(0x00000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12));
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));
    gpu_write_gp1(0x08000000u | 3u | 0x24u);  // 640 wide, interlaced 480 lines
    gpu_write_gp1(0x03000000u);
}

void capture(benchmark::State &state, const char *cmd) {
    const std::string dir = (std::filesystem::temp_directory_path() / "qm_bench_shots").string();
    std::filesystem::create_directories(dir);
    const std::string line = std::string("{\"id\":1,\"cmd\":\"") + cmd + "\",\"path\":\"" + dir + "/shot.png\"}";
    for (auto _ : state) {
        debug_reply_begin();
        debug_run_line(line.c_str());
        debug_reply_end();
    }
    if (debug_reply_text().find("\"ok\":true") == std::string::npos) state.SkipWithError(debug_reply_text().c_str());
    std::filesystem::remove_all(dir);
}

void BM_ScreenshotFile640x480(benchmark::State &state) {
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    show_640x480();
    capture(state, "screenshot_file");
}
BENCHMARK(BM_ScreenshotFile640x480)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScreenshotHiresScale4Gl(benchmark::State &state) {
    if (!benchgl::renderer_at(4)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gr_set_backend(GPU_RENDERER_OPENGL);
    show_640x480();
    capture(state, "screenshot_hires");
    gr_set_backend(GPU_RENDERER_SOFTWARE);
}
BENCHMARK(BM_ScreenshotHiresScale4Gl)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
