// Generated frames on llvmpipe (EGL pbuffer, 640 x 480 window): a recorded real frame of 2,000
// textured triangles at 320 x 240 drawn by the guest's own records, one replay generated frame,
// and one reprojection generated frame, the first of a sequence (depth pass) and a later one
// (depth pass cached); each generated frame includes composition and the swap. Scale 1 and 2.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "framegen/fg_capture.h"
#include "framegen/fg_exec.h"
#include "framegen/fg_settings.h"
#include "framegen/fg_state.h"
#include "gl/backend/gl_backend_ops.h"
#include "gl/backend/glb_state.h"
#include "gl/coherence/vram_coherence.h"
#include "gl/context/gl_surface.h"
#include "gl/renderer/gl_renderer.h"
#include "gl/renderer/gl_state.h"
#include "gpu/gpu.h"
#include "present/render_thread.h"
#include "present/rt_ring.h"

namespace {

// Nothing here advances this clock, so frame generation reads the same time at every call and its
// schedule does not depend on how fast the host runs.
u64 s_clock = 1000000000000ull;
u64 bench_clock() { return s_clock; }

// Runs one render-thread command directly, with no ring in between. Short argument lists are
// padded with zeros to 8 words, and the payload size counts the padding: the five words of command
// 7 go out as 32 bytes.
void exec(u16 op, std::vector<s32> w) {
    w.resize(std::max<size_t>(w.size(), 8), 0);
    RtCmdHeader h{};
    h.op = op;
    h.payload = static_cast<u32>(w.size() * 4);
    gl_rth_exec(nullptr, &h, reinterpret_cast<const u8 *>(w.data()));
}

// Shows the 320 x 240 picture at line y. The six display values sit at words 11 to 16 of a 20-word
// record that is otherwise zero apart from its last word.
void present(s32 y) {
    std::vector<s32> p(20, 0);
    const s32 args[6] = {0, y, 320, 240, 0, 0};
    std::memcpy(&p[11], args, sizeof args);
    p[19] = 6;
    exec(31, p);
}

// A textured floor of 33 x 32 quads (the first 2,000 of their triangles) seen by a camera
// turned by yaw, every triangle with its projection source.
std::vector<std::vector<s32>> frame_records(double yaw, s32 by) {
    // A flat list with three records per triangle, each led by its command number, which
    // draw_frame splits off again. 2,000 triangles make 6,000 records.
    std::vector<std::vector<s32>> out;
    constexpr int nx = 33, ny = 32;
    const double c = std::cos(yaw), s = std::sin(yaw);
    struct P {
        double sx, sy, x, y, z;
        u32 id;
        s32 u, v;
    };
    // Holds 34 x 33 = 1,122 grid points row by row, so point (i, j) is at index j * (nx + 1) + i.
    std::vector<P> pts;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
            const double wx = -700 + 1400.0 * i / nx, wy = 150 - 500.0 * j / ny, wz = 400 + 2600.0 * j / ny;
            // Turns the point about the vertical axis. At the yaws used, 0 and 0.03, z stays above
            // 370, so the divisions below never meet zero or a point behind the camera.
            const double x = c * wx + s * wz, z = -s * wx + c * wz;
            // Perspective with factor 300 about the centre (160, 120), moved down by the buffer's
            // line: at yaw 0 the first point, (-700, 150, 400), lands at (-365, 232.5). The id
            // depends only on the grid position and starts at 1, so the same floor point carries
            // the same id in both frames.
            pts.push_back({160 + 300 * x / z, by + 120 + 300 * wy / z, x, wy, z, static_cast<u32>(1 + pts.size()),
                           (i * 8) & 63, (j * 8) & 63});
        }
    int tris = 0;
    for (int j = 0; j < ny && tris < 2000; ++j)
        for (int i = 0; i < nx && tris < 2000; ++i) {
            const P *q[4] = {&pts[j * (nx + 1) + i], &pts[j * (nx + 1) + i + 1], &pts[(j + 1) * (nx + 1) + i],
                             &pts[(j + 1) * (nx + 1) + i + 1]};
            // Two triangles per quad sharing the edge between corners 1 and 2. As they are added
            // in pairs, the count meets 2,000 exactly.
            const int idx[2][3] = {{0, 1, 2}, {1, 3, 2}};
            for (const auto &t : idx) {
                // In src, words 0 to 2 are point ids, 3 to 8 rounded screen positions, 9 to 17
                // camera-space positions and 18 to 20 the projection factor.
                std::vector<s32> pc = {1}, src(21, 0), tri;
                for (int k = 0; k < 3; ++k) {
                    const P &p = *q[t[k]];
                    // Precise positions are 16.16 fixed point, keeping the fraction that the
                    // triangle's own whole-pixel corners lose: 232.5 becomes 15,237,120.
                    pc.push_back(static_cast<s32>(std::lround(p.sx * 65536)));
                    pc.push_back(static_cast<s32>(std::lround(p.sy * 65536)));
                    src[k] = static_cast<s32>(p.id);
                    src[3 + 2 * k] = static_cast<s32>(std::lround(p.sx));
                    src[4 + 2 * k] = static_cast<s32>(std::lround(p.sy));
                    src[9 + 3 * k] = static_cast<s32>(std::lround(p.x));
                    src[10 + 3 * k] = static_cast<s32>(std::lround(p.y));
                    src[11 + 3 * k] = static_cast<s32>(std::lround(p.z));
                    // Must equal the factor used to project the points above, or the source would
                    // not reproduce the screen positions.
                    src[18 + k] = 300;
                    tri.insert(tri.end(), {static_cast<s32>(std::lround(p.sx)), static_cast<s32>(std::lround(p.sy)), p.u, p.v});
                }
                // The first two words are the place where prepare uploads the palette, (0, 480).
                tri.insert(tri.end(), {0, 480, 8});
                out.push_back(pc);
                // The precise positions and the projection source go out ahead of the triangle
                // they belong to.
                out.back().insert(out.back().begin(), 5);
                out.push_back(src);
                out.back().insert(out.back().begin(), 38);
                out.push_back(tri);
                out.back().insert(out.back().begin(), 11);
                ++tris;
            }
        }
    return out;
}

void draw_frame(s32 by, const std::vector<std::vector<s32>> &recs) {
    // Both corners are inclusive: for by = 240 the lines are 240 to 479.
    exec(20, {0, by, 319, by + 239});
    exec(21, {0, by});
    exec(7, {0, by, 320, 240, 0x4210});
    for (const auto &r : recs) exec(static_cast<u16>(r[0]), std::vector<s32>(r.begin() + 1, r.end()));
}

// The renderer at scale with two recorded frames and a planned sequence; false without GL.
bool prepare(int scale, int method, std::vector<std::vector<s32>> &frame_b) {
    static void *window = nullptr;
    // An earlier benchmark may have left a renderer behind. The window is static and kept, and
    // only the renderer is built anew at the requested scale.
    gl_renderer_shutdown();
    if (!window) window = gl_egl_window_open(640, 480);
    if (!window) return false;
    gl_surface_use(&GL_SURFACE_EGL);
    glb_set_scale(scale);
    if (!gl_renderer_init_context(window)) return false;
    std::fflush(stdout);
    glb_init(vram);
    gl_renderer_flush_cpu_uploads();
    std::vector<u16> page(64 * 64);
    // The OR sets the low bit of every group of four bits, so no 4-bit texel is index 0.
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<u16>((i * 2654435761u >> 9) | 0x1111);
    glb_vram_transfer_in(512, 0, 64, 64, page.data());
    std::vector<u16> clut(16);
    // 0x421 raises each five-bit colour channel by one per entry. The base keeps entry 0 from
    // being 0x0000, which the PlayStation draws as transparent.
    for (int i = 0; i < 16; ++i) clut[i] = static_cast<u16>(0x1000 + i * 0x421);
    glb_vram_transfer_in(0, 480, 16, 1, clut.data());
    // The fixed clock is in place before frame generation is switched on.
    fg_clock = bench_clock;
    gl_renderer_set_frame_generation_method(method);
    gl_renderer_set_frame_generation(1);
    // This state is global and survives from one benchmark to the next, so it is set by hand here.
    s_fg_nbuf = 0;
    s_fg_guest_hz = 59.94;
    s_fg_refresh_hz = 60.0;
    present(0);
    present(240);
    draw_frame(0, frame_records(0.0, 0));
    present(0);
    present(0);
    exec(37, {0});
    s_fg_real_ema = s_fg_swap_ema = 0.0;
    // A yaw of 0.03 shifts the picture's centre by about 9 pixels (300 * tan 0.03), which gives
    // the camera fit real motion between the frames.
    frame_b = frame_records(0.03, 240);
    draw_frame(240, frame_b);
    present(240);
    exec(37, {0});
    // generated_frame relies on both: a planned sequence to rewind and a camera fit that
    // succeeded.
    return s_fg_pending == 1 && s_fg_fit.ok == 1;
}

// Puts the real clock back and switches generation off. Benchmarks also call it when prepare
// fails, since prepare may already have changed these settings.
void finish() {
    fg_clock = rt_now_ns;
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_shutdown();
}

// One generated frame of the planned sequence, again and again (k and the due time reset).
void generated_frame(bool new_flip) {
    s_fg_pending = 1;
    s_fg_k = 1;
    // The tick below is given this same time, so the frame is due at once and nothing is spent
    // waiting.
    s_fg_due = s_fg_t0;
    // A changed flip count makes the frame count as the first of a new sequence, so the depth pass
    // runs again.
    if (new_flip) ++s_fg_flips;
    fg_tick(nullptr, s_fg_t0);
    // Waits for the drawing itself; otherwise only the issuing of commands might be timed.
    glFinish();
}

void BM_FgRealFrame(benchmark::State &state) {
    std::vector<std::vector<s32>> b;
    if (!prepare(static_cast<int>(state.range(0)), 0, b)) {
        state.SkipWithError("no GL context or no plan");
        finish();
        return;
    }
    // Setup needed generation on to record and plan; the loop is to time the guest's drawing
    // alone.
    gl_renderer_set_frame_generation(0);
    for (auto _ : state) {
        draw_frame(240, b);
        // Triangles still held in batches have to be submitted first, or glFinish would not wait
        // for them.
        coherence_flush_batches(0);
        glFinish();
    }
    finish();
}
BENCHMARK(BM_FgRealFrame)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_FgReplayFrame(benchmark::State &state) {
    std::vector<std::vector<s32>> b;
    if (!prepare(static_cast<int>(state.range(0)), 0, b)) {
        state.SkipWithError("no GL context or no plan");
        finish();
        return;
    }
    // Taken after setup, so the counter reports only frames generated by the loop.
    const u64 before = s_fg_generated.load();
    for (auto _ : state) generated_frame(false);
    state.counters["generated"] = static_cast<double>(s_fg_generated.load() - before);
    finish();
}
BENCHMARK(BM_FgReplayFrame)->ArgName("scale")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// first = 1: every frame starts a sequence (depth pass); 0: later frames (depth pass cached).
void BM_FgReprojectFrame(benchmark::State &state) {
    std::vector<std::vector<s32>> b;
    if (!prepare(static_cast<int>(state.range(0)), 1, b)) {
        state.SkipWithError("no GL context or no plan");
        finish();
        return;
    }
    const bool first = state.range(1) != 0;
    const u64 before = s_fg_reprojected;
    for (auto _ : state) generated_frame(first);
    state.counters["reprojected"] = static_cast<double>(s_fg_reprojected - before);
    finish();
}
BENCHMARK(BM_FgReprojectFrame)
    ->ArgNames({"scale", "first"})
    ->Args({1, 1})
    ->Args({1, 0})
    ->Args({2, 1})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
