// VRAM coherence on a real context (EGL, Mesa's llvmpipe where no GPU is present): uploading
// a frame's worth of CPU writes, and the whole-VRAM round trip (upload, pack, readback), at
// scales 1 and 4. Each iteration ends with the GPU work finished (glFinish or the readback).
#include <benchmark/benchmark.h>

#include <cstdio>

#include "gl/coherence/vram_coherence.h"
#include "gl_bench_context.h"
#include "gl/backend/glb_state.h"
#include "gl/context/gl_api.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"

namespace {

// The renderer at the given scale with a random CPU image uploaded.
bool renderer_at(int scale) {
    if (!benchgl::renderer_at(scale)) return false;
    u32 seed = 1;
    for (int i = 0; i < 1024 * 512; ++i) {
        seed = seed * 1664525u + 1013904223u;
        vram[i] = static_cast<u16>(seed >> 16);
    }
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    return true;
}

void BM_FlushCpuUpload16(benchmark::State &state) {
    if (!renderer_at(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state) {
        // Sixteen 64 x 64 rectangles that merge with none.
        for (int i = 0; i < 16; ++i) {
            const int x = (i % 8) * 128, y = (i / 8) * 128;
            up_add(x, y, x + 63, y + 63);
        }
        flush_cpu_upload();
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * 16 * 64 * 64);
}
BENCHMARK(BM_FlushCpuUpload16)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WholeVramRoundTrip(benchmark::State &state) {
    if (!renderer_at(static_cast<int>(state.range(0)))) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    for (auto _ : state) {
        up_add(0, 0, 1023, 511);
        flush_cpu_upload();
        rect_add(&s_pack_dirty, 0, 0, 1023, 511);
        s_gpu_dirty = 1;
        ensure_cpu();
    }
    state.SetItemsProcessed(state.iterations() * 1024 * 512);
}
BENCHMARK(BM_WholeVramRoundTrip)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
