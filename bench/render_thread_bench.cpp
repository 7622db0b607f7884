// The render thread: (a) ring throughput, 32-byte records (16 bytes of payload) through a
// no-op executor, with and without a tick asked for; (b) the emulation thread's time for the
// typical 3D frame while the render thread records it, against drawing it directly on the same
// thread (GL_BACKEND, to glFinish).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gl/batch/gl_batch.h"
#include "gl/renderer/gl_renderer.h"
#include "gl_bench_context.h"
#include "gl_frame_stream.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"

namespace {

void noop_exec(void *, const RtCmdHeader *, const u8 *) {}
void noop_ctx(void *, int) {}

// With range 1 a tick is asked for (an hour ahead) the whole time, as while frame generation
// runs: the render thread then checks it between records.
u64 s_far_tick = 0;
void far_tick_exec(void *, const RtCmdHeader *, const u8 *) { rt_tick_at(s_far_tick); }
u64 no_tick(void *, u64) { return 0; }

void BM_RingThroughput(benchmark::State &state) {
    const bool tick = state.range(0) != 0;
    RtStartDesc d{};
    d.ring_bytes = 32u << 20;
    d.max_frames = 2;
    d.exec = tick ? far_tick_exec : noop_exec;
    d.ctx = noop_ctx;
    d.tick = tick ? no_tick : nullptr;
    s_far_tick = rt_now_ns() + 3600ull * 1000000000ull;
    if (!rt_start(&d)) {
        state.SkipWithError("ring refused to start");
        return;
    }
    constexpr int kBatch = 100000;
    const u32 words[4] = {1, 2, 3, 4};
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            u8 *p = rt_cmd_begin(static_cast<u16>(1 + (i & 15)), 0, 16);
            std::memcpy(p, words, 16);
            rt_cmd_commit();
        }
        rt_frame_end();
    }
    rt_drain();
    rt_stop();
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(tick ? "tick asked for" : "no tick");
}
BENCHMARK(BM_RingThroughput)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TypicalFrameEmulationThread(benchmark::State &state) {
    const bool threaded = state.range(0) != 0;
    if (!benchgl::renderer_at(1)) {
        state.SkipWithError("no OpenGL context");
        return;
    }
    gr_set_backend(GPU_RENDERER_OPENGL);
    gpu_reset_state(0);
    for (u32 word : benchframe::setup_stream()) gpu_write_gp0(word);
    const std::vector<u32> frame = benchframe::frame_stream(42);
    if (threaded && !gl_renderer_render_thread_start(2)) {
        state.SkipWithError("render thread refused to start");
        return;
    }
    for (auto _ : state) {
        for (u32 word : frame) gpu_write_gp0(word);
        if (!threaded) {
            flush_flat_batch_impl();
            flush_tex_batch_impl();
            glFinish();
            continue;
        }
        // The frame's close and the wait for the render thread are not the recording's cost.
        state.PauseTiming();
        gl_renderer_render_thread_frame_boundary();
        rt_drain();
        state.ResumeTiming();
    }
    if (threaded) {
        RtStats st;
        rt_get_stats(&st);
        state.counters["records"] = static_cast<double>(st.records) / static_cast<double>(state.iterations());
        state.counters["acquires"] = static_cast<double>(st.acquires);
        // What one record costs the render thread, beside what the ring itself adds per record.
        state.counters["render_ns_per_record"] =
            st.records ? static_cast<double>(st.render_busy_ns) / static_cast<double>(st.records) : 0.0;
        gl_renderer_render_thread_stop();
    }
    gr_set_backend(GPU_RENDERER_SOFTWARE);
    state.SetLabel(threaded ? "recorded (render thread)" : "drawn directly");
}
BENCHMARK(BM_TypicalFrameEmulationThread)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
