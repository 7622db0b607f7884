// The GL side of a render pass on llvmpipe with a 320 x 240 pass rectangle at internal scale 1
// and 2: begin + end of a first pass (a generation opened with the real frame as image 0, the
// backup taken, the picture stored, everything restored), of a second pass reusing the backup,
// and the same regions (hi-res colour and stencil, raw, CPU rows) blitted out and back by
// hand. Nothing is drawn in between; each iteration is timed to glFinish. Goals: reused <= 0.5 x first, first <= 2.5 x hand.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "framegen/fg_gl_objects.h"
#include "framegen/framegen_test_seams.h"
#include "framegen/pass_generations.h"
#include "framegen/passes/pass_gl.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/context/gl_api.h"
#include "gl/renderer/gl_state.h"
#include "gl_bench_context.h"
#include "gpu/gpu.h"
#include "present/interp.h"
#include "present/interp_schedule.h"
#include "present/interp_state.h"
#include "present/presentation.h"

namespace {

constexpr int kW = 320, kH = 240;

// The renderer at scale with blending following guest flips and one 320 x 240 frame captured.
bool ready(benchmark::State &state, int scale) {
    if (!benchgl::renderer_at(scale)) {
        state.SkipWithError("no EGL context");
        return false;
    }
    gl_renderer_set_interpolation(1, 144, 0, 60, 2);
    gl_renderer_set_interpolation_source(1);
    glb_fill_rect(0, 0, kW, kH, 0x7C00);
    frame_interpolation_schedule_reset(&s_interp_schedule);
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
    std::fflush(stdout);
    if (gl_renderer_pass_unavailable() != 0) {
        state.SkipWithError("render passes unavailable");
        return false;
    }
    return true;
}

void done(benchmark::State &state, int scale) {
    state.counters["scale"] = scale;
    gl_renderer_set_interpolation_source(0);
    gl_renderer_set_interpolation(0, 144, 0, 60, 0);
    std::fflush(stdout);
}

void BM_RenderPassFirst(benchmark::State &state) {
    const int scale = static_cast<int>(state.range(0));
    if (!ready(state, scale)) return;
    for (auto _ : state) {
        gl_renderer_pass_begin(0, 0, kW, kH, 1, 1, 0);
        gl_renderer_pass_end(32768, 1);
        glFinish();
    }
    done(state, scale);
}
BENCHMARK(BM_RenderPassFirst)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RenderPassReused(benchmark::State &state) {
    const int scale = static_cast<int>(state.range(0));
    if (!ready(state, scale)) return;
    gl_renderer_pass_begin(0, 0, kW, kH, 1, 1, 0);
    gl_renderer_pass_end(16384, 1);
    const int slot = gl_renderer_pass_write_slot();
    for (auto _ : state) {
        gl_renderer_pass_begin(0, 0, kW, kH, 0, 1, 1);
        gl_renderer_pass_end(32768, 1);
        glFinish();
        if (slot >= 0) s_pgen[slot].count = 2;  // room for the next picture (one store)
    }
    done(state, scale);
}
BENCHMARK(BM_RenderPassReused)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The same regions out and back with plain GL blits and row copies, into targets made once.
void BM_RenderPassHandBlits(benchmark::State &state) {
    const int scale = static_cast<int>(state.range(0));
    if (!ready(state, scale)) return;
    const int S = s_hr_scale;
    GLuint hr_tex = 0, hr_rb = 0, hr_fbo = 0, raw_tex = 0, raw_fbo = 0;
    hr_tex = make_tex(GL_RGBA8, kW * S, kH * S, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &hr_rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, hr_rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, kW * S, kH * S);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    make_fbo(&hr_fbo, hr_tex, hr_rb);
    raw_tex = make_tex(GL_R16UI, kW, kH, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    make_fbo(&raw_fbo, raw_tex, 0);
    std::vector<u16> rows(static_cast<size_t>(kW) * kH);
    const auto blit = [](GLuint src, GLuint dst, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, dst);
        p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    };
    glDisable(GL_SCISSOR_TEST);
    for (auto _ : state) {
        const GLbitfield cs = GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
        blit(s_hr_fbo, hr_fbo, 0, 0, 0, 0, kW * S, kH * S, cs);
        blit(s_raw_fbo, raw_fbo, 0, 0, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT);
        for (int r = 0; r < kH; ++r) std::memcpy(&rows[static_cast<size_t>(r) * kW], vram + r * 1024, kW * 2);
        blit(hr_fbo, s_hr_fbo, 0, 0, 0, 0, kW * S, kH * S, cs);
        blit(raw_fbo, s_raw_fbo, 0, 0, 0, 0, kW, kH, GL_COLOR_BUFFER_BIT);
        for (int r = 0; r < kH; ++r) std::memcpy(vram + r * 1024, &rows[static_cast<size_t>(r) * kW], kW * 2);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
    p_glDeleteFramebuffers(1, &hr_fbo);
    p_glDeleteFramebuffers(1, &raw_fbo);
    glDeleteTextures(1, &hr_tex);
    glDeleteTextures(1, &raw_tex);
    p_glDeleteRenderbuffers(1, &hr_rb);
    done(state, scale);
}
BENCHMARK(BM_RenderPassHandBlits)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
