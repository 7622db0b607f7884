// Fill rate of the software rasteriser: Gouraud triangles and textured triangles (4-bit and
// 8-bit CLUT, 15-bit direct), right triangles of 8, 32 and 128 pixels a side and a mix of the three,
// at scale 1 and at scale 4 (where the 1x pass and the scaled pass both run, as in the
// program), and VRAM fills. Two triangle rates are reported: 1x pixels covered per second ("px1x") and pixels
// written per second over every surface ("written").
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "gpu/sw_renderer.h"

namespace {

enum Kind { kGouraud, kTextured4, kTextured15, kTextured8 };

std::vector<u16> &bench_vram() {
    static std::vector<u16> image(1024 * 512);
    return image;
}

// Texture page 0 holds nonzero 15-bit texels, also read as nonzero 4-bit indices; the
// CLUT at (0, 480) has no transparent entry among its 256.
void prepare(int scale) {
    std::vector<u16> &image = bench_vram();
    std::fill(image.begin(), image.end(), u16{0});
    u32 seed = 12345;
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 256; ++u) {
            seed = seed * 1103515245u + 12345u;
            image[v * 1024 + u] = static_cast<u16>(((seed >> 16) & 0x7FFF) | 0x1111);
        }
    for (int i = 0; i < 256; ++i) image[480 * 1024 + i] = static_cast<u16>(0x0421 * (i + 1) & 0x7FFF);
    sw_renderer_set_scale(scale);
    sw_wide_configure(0, 0);
    sw_renderer_init(image.data());
}

void draw(Kind kind, int n, int x, int y) {
    const int t = std::min(n, 255);
    switch (kind) {
    case kGouraud:
        sw_draw_gouraud_triangle(x, y, 0x001F, x + n, y, 0x03E0, x, y + n, 0x7C00);
        break;
    case kTextured4:
        sw_draw_textured_triangle(x, y, 0, 0, x + n, y, t, 0, x, y + n, 0, t, 0, 480, 0);
        break;
    case kTextured15:
        sw_draw_textured_triangle(x, y, 0, 0, x + n, y, t, 0, x, y + n, 0, t, 0, 0, 2 << 7);
        break;
    case kTextured8:
        sw_draw_textured_triangle(x, y, 0, 0, x + n, y, t, 0, x, y + n, 0, t, 0, 480, 1 << 7);
        break;
    }
}

// Size 0 is the mix: one triangle of each size.
void draw_set(Kind kind, int size) {
    if (size == 0) {
        draw(kind, 8, 300, 10);
        draw(kind, 32, 320, 10);
        draw(kind, 128, 360, 10);
    } else {
        draw(kind, size, 300, 10);
    }
}

long count_nonzero(const u16 *p, size_t n) {
    return static_cast<long>(std::count_if(p, p + n, [](u16 v) { return v != 0; }));
}

void BM_SwTriangleFill(benchmark::State &state) {
    const Kind kind = static_cast<Kind>(state.range(0));
    const int size = static_cast<int>(state.range(1));
    const int scale = static_cast<int>(state.range(2));
    prepare(scale);
    if (sw_renderer_scale() != scale) {
        state.SkipWithError("internal-scale surface unavailable");
        return;
    }
    // Count the pixels one set covers: on a clean image below the texture, then the same
    // region of the scaled surface.
    const std::vector<u16> before = bench_vram();
    const long hr_before = g_hr ? count_nonzero(g_hr, static_cast<size_t>(g_hr_w) * g_hr_h) : 0;
    draw_set(kind, size);
    long covered = 0;
    for (size_t i = 0; i < before.size(); ++i) covered += before[i] != bench_vram()[i];
    const long scaled = g_hr ? count_nonzero(g_hr, static_cast<size_t>(g_hr_w) * g_hr_h) - hr_before : 0;

    for (auto _ : state) {
        draw_set(kind, size);
        benchmark::ClobberMemory();
    }
    const double sets = static_cast<double>(state.iterations());
    state.counters["px1x"] = benchmark::Counter(sets * covered, benchmark::Counter::kIsRate);
    state.counters["written"] = benchmark::Counter(sets * (covered + scaled), benchmark::Counter::kIsRate);
    sw_renderer_set_scale(1);
}

void sizes(benchmark::internal::Benchmark *b) {
    for (int kind : {kGouraud, kTextured4, kTextured15, kTextured8})
        for (int size : {8, 32, 128, 0})
            for (int scale : {1, 4}) b->Args({kind, size, scale});
    b->ArgNames({"kind", "size", "scale"});
}

// VRAM fills (the GP0 fill command): a w x h rectangle of one colour; items are pixels.
void BM_SwFillRect(benchmark::State &state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    prepare(1);
    u16 colour = 0x1234;
    for (auto _ : state) {
        sw_fill_rect(0, 256, w, h, colour);
        colour ^= 0x0101;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

}  // namespace

BENCHMARK(BM_SwTriangleFill)->Apply(sizes);
BENCHMARK(BM_SwFillRect)->Args({64, 64})->Args({640, 240})->ArgNames({"w", "h"});
