// One reprojected frame on the GL context (EGL): a display of 480 x 270 at scale 4 (1920 x 1080
// pixels), and 320 x 240 at scales 1 and 2; a sloped world of 2,000 triangles turning and moving
// with the camera, and a few HUD elements. "first" classifies the frame (new key every iteration), as the first generated
// frame of a sequence does; "later" reuses the classification, as the frames after it do. Each
// iteration ends with glFinish, so the time includes the GPU work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "framegen/fg_gl_objects.h"
#include "framegen/rp_passes.h"
#include "framegen/rp_scene.h"
#include "gl_bench_context.h"

namespace {

constexpr int kCols = 40, kRows = 25;  // 2,000 triangles

// The display, its scene and the GL objects for one benchmark run. W and H are in display units.
// Textures and the renderbuffer are W * S by H * S pixels, so 480 x 270 at S = 4 gives 1920 x
// 1080.
struct Frame {
    const int W, H, S;
    rpscene::World w;
    GLuint cap_fbo = 0, cap_tex = 0, dst_fbo = 0, dst_tex = 0, dst_rb = 0;
    // Stays false on an early return from the constructor, so run() has to test it before making a
    // request.
    bool ok = false;

    Frame(int width, int height, int scale) : W(width), H(height), S(scale), w(width, height, -8, 3, 12) {
        const double a = 0.02;  // radians about y
        // A quaternion takes half the angle: 0.02 radians gives about 0.99995 here and 0.01 in the
        // y term.
        w.fit.view[0].rotation[0] = std::cos(a / 2);
        w.fit.view[0].rotation[2] = std::sin(a / 2);
        const float cw = float(W) / kCols, ch = float(H) / kRows;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                // Each grid cell is split along the diagonal from (x1, y0) to (x0, y1). At 480 x
                // 270 a cell is 12 x 10.8, and z runs from 700 in the first cell to 700 + 288 +
                // 117 = 1105 in the last.
                const float x0 = c * cw, y0 = r * ch, x1 = x0 + cw, y1 = y0 + ch;
                const float z = 700.0f + 12.0f * r + 3.0f * c;
                const float ax[3] = {x0, x1, x0}, ay[3] = {y0, y0, y1};
                const float bx[3] = {x1, x1, x0}, by[3] = {y0, y1, y1};
                w.tri(ax, ay, z);
                w.tri(bx, by, z);
            }
        for (int i = 0; i < 8; ++i) w.hud(10.0f + 30 * i, static_cast<float>(H - 20), 12, 2);
        w.rect(static_cast<float>(W - 80), 10, static_cast<float>(W - 10), 40);
        if (!benchgl::renderer_at(1)) return;
        cap_tex = make_tex(GL_RGBA8, W * S, H * S, GL_RGBA, GL_UNSIGNED_BYTE);
        std::vector<u32> px(static_cast<size_t>(W) * S * H * S);
        // The product is shifted before the OR, and the OR forces alpha to 0xFF. For i = 1,
        // 0x9E3779B1 >> 8 is 0x9E3779, giving 0xFF9E3779.
        for (size_t i = 0; i < px.size(); ++i) px[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
        // This writes to whichever texture is bound, so it must come before dst_tex is made.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W * S, H * S, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        dst_tex = make_tex(GL_RGBA8, W * S, H * S, GL_RGBA, GL_UNSIGNED_BYTE);
        p_glGenRenderbuffers(1, &dst_rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, dst_rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, W * S, H * S);
        ok = make_fbo(&cap_fbo, cap_tex, 0) && make_fbo(&dst_fbo, dst_tex, dst_rb) && rp_gl_build(nullptr);
    }
    ~Frame() {
        rp_gl_release();
        if (cap_fbo) p_glDeleteFramebuffers(1, &cap_fbo);
        if (dst_fbo) p_glDeleteFramebuffers(1, &dst_fbo);
        if (cap_tex) glDeleteTextures(1, &cap_tex);
        if (dst_tex) glDeleteTextures(1, &dst_tex);
        if (dst_rb) p_glDeleteRenderbuffers(1, &dst_rb);
    }

    // The request points into w for the fit and the states, so the Frame must outlive it.
    RpRequest request(u64 key) const {
        RpRequest rq{};
        rq.src = w.src_frame();
        rq.other = w.other_frame();
        rq.fit = &w.fit;
        rq.states = w.states.data();
        rq.phase = 0.5;
        rq.cap = RpCapture{cap_fbo, cap_tex, W * S, H * S, S};
        rq.target = dst_fbo;
        rq.w = W;
        rq.h = H;
        rq.S = S;
        rq.key = key;
        return rq;
    }
};

void run(benchmark::State &state, bool first) {
    Frame f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    if (!f.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    u64 key = 1;
    RpPassInfo info{};
    RpRequest rq = f.request(key);
    // An untimed call with key 1. "later" keeps that key and so times only reuse, while "first"
    // moves on to 2, 3 and so on.
    rp_gl_reproject(&rq, &info);
    glFinish();
    double depth = 0, warp = 0;
    for (auto _ : state) {
        if (first) rq.key = ++key;
        if (!rp_gl_reproject(&rq, &info)) {
            state.SkipWithError("fell back");
            return;
        }
        glFinish();
        // These come from the pass's own report and are summed to give a mean per iteration; zn
        // below is simply the last call's value.
        depth += info.depth_ms;
        warp += info.warp_ms;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["depth_cpu_ms"] = depth / n;
    state.counters["warp_cpu_ms"] = warp / n;
    state.counters["zn"] = info.zn;
}

void BM_ReprojectFirst(benchmark::State &state) { run(state, true); }
void BM_ReprojectLater(benchmark::State &state) { run(state, false); }

void sizes(benchmark::internal::Benchmark *b) {
    b->ArgNames({"w", "h", "S"})->Args({480, 270, 4})->Args({320, 240, 1})->Args({320, 240, 2});
    // Wall time is used because waiting in glFinish need not count as CPU time of this thread.
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_ReprojectFirst)->Apply(sizes);
BENCHMARK(BM_ReprojectLater)->Apply(sizes);

}  // namespace
