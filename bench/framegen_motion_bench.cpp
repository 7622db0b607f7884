// Projection capture and replay against the GTE's own RTPT, and motion sets writing back 256
// tracked matrices.
//
// BM_ProjectionRtpt runs frames of 1024 RTPTs (16 models of 64, each model its own matrix)
// through the GTE with no hook, with the capture hook, and with the replay hook blending every
// command; items are RTPTs, so the hook's cost per RTPT is the difference to "gte_only" and the
// goal is at most twice the GTE's own time. Capture begin and end lie outside the timing;
// BM_ProjectionCaptureEnd times the pairing of one such frame on its own.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

#include "bench_machine.h"
#include "core/gte/gte_api.h"
#include "core/time/cycles.h"
#include "framegen/motion_sets.h"
#include "framegen/projection_capture.h"
#include "framegen/render_pass.h"

namespace {

constexpr u32 kRtpt = 0x00280030u;
constexpr u32 kModels = 16, kPerModel = 64, kFrame = kModels * kPerModel;

PSXMotionMatrix model_matrix(u32 model, int frame) {
    const double a = 0.05 * model + 0.02 * frame;
    const s16 c = static_cast<s16>(std::lround(std::cos(a) * 4096)), s = static_cast<s16>(std::lround(std::sin(a) * 4096));
    PSXMotionMatrix m{};
    const s16 r[9] = {c, static_cast<s16>(-s), 0, s, c, 0, 0, 0, 4096};
    std::memcpy(m.m, r, sizeof r);
    m.t[0] = static_cast<s32>(model * 40) + frame * 3;
    m.t[1] = -200 + frame;
    m.t[2] = 2000 + static_cast<s32>(model * 10);
    return m;
}

void load_matrix(CPUState &cpu, const PSXMotionMatrix &m) {
    u32 *c = cpu.cop2_ctrl;
    for (int k = 0; k < 4; ++k) c[k] = static_cast<u16>(m.m[2 * k]) | static_cast<u32>(static_cast<u16>(m.m[2 * k + 1])) << 16;
    c[4] = static_cast<u32>(static_cast<s32>(m.m[8]));
    for (int k = 0; k < 3; ++k) c[5 + k] = static_cast<u32>(m.t[k]);
}

// One frame of the scene through the GTE.
void draw_frame(CPUState &cpu, int frame) {
    for (u32 model = 0; model < kModels; ++model) {
        load_matrix(cpu, model_matrix(model, frame));
        for (u32 v = 0; v < kPerModel; ++v) {
            const u32 x = v * 3, y = v * 5 + model;
            cpu.cop2_data[0] = (x & 0xFFFFu) | (y << 16);
            cpu.cop2_data[1] = 100;
            cpu.cop2_data[2] = ((x + 1) & 0xFFFFu) | (y << 16);
            cpu.cop2_data[3] = 110;
            cpu.cop2_data[4] = (x & 0xFFFFu) | ((y + 1) << 16);
            cpu.cop2_data[5] = 120;
            psx_hle_gte_execute(&cpu, kRtpt);
        }
    }
}

void setup_cpu(CPUState &cpu) {
    std::memset(&cpu, 0, sizeof cpu);
    cpu.cop2_ctrl[24] = 160u << 16;
    cpu.cop2_ctrl[25] = 120u << 16;
    cpu.cop2_ctrl[26] = 300;
    cpu.gpr[31] = 0x80012000u;
}

// mode 0 no hook, 1 capture, 2 replay at phase one half.
void BM_ProjectionRtpt(benchmark::State &state) {
    const int mode = static_cast<int>(state.range(0));
    CPUState cpu;
    setup_cpu(cpu);
    psx_projection_reset_session();
    ProjectionHistory *h = psx_projection_create(kFrame);
    for (int f = 0; f < 2; ++f) {
        psx_projection_capture_begin(h);
        draw_frame(cpu, f);
        psx_projection_capture_end(h, 1, 1e6);
    }
    u32 st[7];
    psx_projection_stats(h, st);
    if (st[2] != kFrame) state.SkipWithError("the scene's frames did not pair");
    if (mode == 2) g_psx_render_pass_active = 1;
    for (auto _ : state) {
        state.PauseTiming();
        if (mode == 1) psx_projection_capture_begin(h);
        if (mode == 2) psx_projection_replay_begin(h, 32768);
        state.ResumeTiming();
        draw_frame(cpu, 1);
        state.PauseTiming();
        if (mode == 1) psx_projection_capture_end(h, 1, 1e6);
        if (mode == 2) psx_projection_replay_end(h);
        state.ResumeTiming();
    }
    psx_projection_stats(h, st);
    if (mode == 2 && st[6] != kFrame) state.SkipWithError("not every command was replayed");
    g_psx_render_pass_active = 0;
    psx_projection_destroy(h);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
    state.SetLabel(mode == 0 ? "gte_only" : mode == 1 ? "capture" : "replay");
}
BENCHMARK(BM_ProjectionRtpt)->Arg(0)->Arg(1)->Arg(2);

void BM_ProjectionCaptureEnd(benchmark::State &state) {
    CPUState cpu;
    setup_cpu(cpu);
    psx_projection_reset_session();
    ProjectionHistory *h = psx_projection_create(kFrame);
    int frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_projection_capture_begin(h);
        draw_frame(cpu, frame ^= 1);
        state.ResumeTiming();
        psx_projection_capture_end(h, 1, 1e6);
    }
    psx_projection_destroy(h);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kFrame);
}
BENCHMARK(BM_ProjectionCaptureEnd);

// 256 matrices (type 1) in guest RAM, paired across two frames, written back at phase one half.
void BM_MotionApply256(benchmark::State &state) {
    guest_harness::Machine m;
    m.boot();
    constexpr u32 kBase = 0x80100000u, kCount = 256;
    PSXMotionSet *set = psx_motion_set_create(kCount);
    for (int f = 0; f < 2; ++f) {
        psx_motion_begin(set, f);
        for (u32 i = 0; i < kCount; ++i) {
            const PSXMotionMatrix mm = model_matrix(i % 64, f * 3);
            psx_motion_write_matrix(kBase + 32 * i, &mm, 1);
            psx_motion_track(set, 1, kBase + 32 * i, i);
        }
        psx_motion_prepare(set, nullptr, nullptr);
    }
    if (psx_motion_prepare(set, nullptr, nullptr) != kCount) state.SkipWithError("the matrices did not pair");
    for (auto _ : state) psx_motion_apply(set, 0.5);
    psx_motion_set_destroy(set);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount);
}
BENCHMARK(BM_MotionApply256)->Unit(benchmark::kMicrosecond);

}  // namespace
