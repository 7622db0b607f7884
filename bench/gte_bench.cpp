// The GTE as guest code drives it: per triangle the three vertices written with MTC2, RTPT,
// NCLIP and AVSZ3 run, and the screen positions, MAC0 and OTZ read back with MFC2
// (BM_GteTriangle); and per triangle three normals lit by NCDT (BM_GteLighting). Items are
// triangles.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/cpu/cpu_state.h"
#include "core/gte/gte_api.h"

namespace {

// The low six bits select the operation. Bit 19 shifts results right by 12 for the 4.12 matrices,
// and bit 10 in NCDT clamps negative results to zero.
constexpr u32 kRtpt = 0x00080030u, kNclip = 0x00000006u, kAvsz3 = 0x0000002Du, kNcdt = 0x00080416u;
constexpr int kTriangles = 256;

void setup(CPUState &cpu) {
    std::memset(&cpu, 0, sizeof cpu);
    // Pairs of control register and value. A matrix packs two 16-bit elements to a word, so its
    // nine elements fill five registers, with 0x1000 as 1.0.
    const u32 ctrl[][2] = {
        {0, 0x00000FA0}, {1, 0xF0600000}, {2, 0x0FA00200}, {3, 0x01000080}, {4, 0x00000F00},  // rotation
        {5, 40}, {6, 0xFFFFFF38}, {7, 2400},                                                 // translation
        {8, 0x08000400}, {9, 0xF8000100}, {10, 0x04000C00}, {11, 0x02000200}, {12, 0x00000800},  // light
        {13, 200}, {14, 300}, {15, 400},                                                     // background
        {16, 0x10000800}, {17, 0x04000C00}, {18, 0x08000400}, {19, 0x02000E00}, {20, 0x00000600},  // colour
        {21, 0x100}, {22, 0x80}, {23, 0x40},                                                 // far colour
        {24, 160u << 16}, {25, 120u << 16}, {26, 300}, {27, 0xFFFFFF9C}, {28, 0x01400000},  // OFX..DQB
        {29, 0x155}, {30, 0x100},
    };
    for (const auto &c : ctrl) gte_write_ctrl(&cpu, c[0], c[1]);
    gte_write_data(&cpu, 6, 0x20808080u);  // RGBC
    cpu.gpr[31] = 0x80012000u;
}

// x lies in -300..299 and y in -200..199. Masking x keeps its sign bits out of y: t = 0, k = 0
// gives (-300, -200), packed as 0xFF38FED4.
u32 vertex_xy(int t, int k) {
    const u32 x = static_cast<u32>((t * 7 + k * 13) % 600 - 300), y = static_cast<u32>((t * 11 + k * 5) % 400 - 200);
    return (x & 0xFFFFu) | (y << 16);
}

void BM_GteTriangle(benchmark::State &state) {
    CPUState cpu;
    setup(cpu);
    u32 sink = 0;
    for (auto _ : state) {
        for (int t = 0; t < kTriangles; ++t) {
            for (u32 k = 0; k < 3; ++k) {
                // Vertex k takes data registers 2k for x and y and 2k + 1 for z, so the three fill
                // registers 0 to 5.
                gte_write_data(&cpu, 2 * k, vertex_xy(t, static_cast<int>(k)));
                gte_write_data(&cpu, 2 * k + 1, static_cast<u32>(100 + (t + static_cast<int>(k) * 37) % 300));
            }
            gte_execute(&cpu, kRtpt);
            // NCLIP works on the screen positions RTPT has just queued. Its MAC0 must be read
            // before AVSZ3, which overwrites that register.
            gte_execute(&cpu, kNclip);
            sink += gte_read_data(&cpu, 24);
            gte_execute(&cpu, kAvsz3);
            sink += gte_read_data(&cpu, 7);
            for (u32 n = 12; n <= 14; ++n) sink += gte_read_data(&cpu, n);
        }
    }
    // Using the sum keeps the register reads from being optimised away.
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

void BM_GteLighting(benchmark::State &state) {
    CPUState cpu;
    setup(cpu);
    u32 sink = 0;
    for (auto _ : state) {
        for (int t = 0; t < kTriangles; ++t) {
            for (u32 k = 0; k < 3; ++k) {
                // The mask leaves each component in 0..4095, just under 1.0, so -300 (0xFED4)
                // becomes 0x0ED4. The normals therefore have no negative x or y.
                gte_write_data(&cpu, 2 * k, vertex_xy(t, static_cast<int>(k)) & 0x0FFF0FFFu);
                gte_write_data(&cpu, 2 * k + 1, static_cast<u32>(0x800 + t * 3 + static_cast<int>(k)));
            }
            gte_execute(&cpu, kNcdt);
            for (u32 n = 20; n <= 22; ++n) sink += gte_read_data(&cpu, n);
        }
    }
    benchmark::DoNotOptimize(sink);
    state.SetItemsProcessed(state.iterations() * kTriangles);
}

}  // namespace

BENCHMARK(BM_GteTriangle);
BENCHMARK(BM_GteLighting);
