// SPU mixer cost per second of audio: every iteration is one second of guest time (44,100
// samples), with CD sectors arriving at their real rate and the output ring drained. The time per
// iteration in milliseconds is the share of one core that real-time audio needs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/time/cycles.h"
#include "devices/spu/spu.h"
#include "devices/spu/spu_shadow.h"

namespace {

constexpr u32 kIo = 0x1F800000u;
void reg(u32 off, u32 v) { spu_write(kIo + off, v); }

// Four-block looping sample at addr: a loop start, two plain blocks and a loop end with repeat.
void upload_loop(u32 addr, u32 seed) {
    reg(0x1DA6, addr / 8);
    for (u32 b = 0; b < 4; ++b) {
        u8 blk[16] = {};
        blk[0] = static_cast<u8>(((b + seed) % 5) << 4 | ((seed + b) % 9));
        blk[1] = b == 0 ? 0x04 : (b == 3 ? 0x03 : 0x00);
        for (u32 i = 2; i < 16; ++i) {
            seed = seed * 1103515245u + 12345u;
            blk[i] = static_cast<u8>(seed >> 16);
        }
        for (u32 i = 0; i < 16; i += 2) reg(0x1DA8, blk[i] | (blk[i + 1] << 8));
    }
}

void setup(bool voices) {
    psx_cycle_count = 0;
    g_psx_cyc_batch = 0;
    g_psx_cyc_local_acc = nullptr;
    spu_set_output_gate(nullptr);
    spu_init();
    spu_catch_up();
    // Reverb over a 0x10000-byte buffer with its offsets spread across it.
    const u16 rev[32] = {0x0400, 0x0300, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                         0x1F00, 0x1D00, 0x1B00, 0x1900, 0x1700, 0x1500, 0x1300, 0x1100, 0x0F00, 0x0D00,
                         0x0B00, 0x0A00, 0x0900, 0x0800, 0x0700, 0x0600, 0x0500, 0x0480, 0x0380, 0x0200,
                         0x6000, 0x6000};
    for (u32 i = 0; i < 32; ++i) reg(0x1DC0 + 2 * i, rev[i]);
    reg(0x1DA2, 0xE000);
    reg(0x1D84, 0x5000);
    reg(0x1D86, 0x5000);
    reg(0x1DB0, 0x4000);
    reg(0x1DB2, 0x4000);
    reg(0x1D80, 0x3FFF);
    reg(0x1D82, 0x3FFF);
    reg(0x1DAA, 0x8000 | 0x0080 | 0x0004 | 0x0001);
    if (!voices) return;
    for (u32 v = 0; v < 24; ++v) {
        const u32 addr = 0x1000 + v * 0x40;
        upload_loop(addr, v + 1);
        const u32 base = 0x1C00 + 16 * v;
        reg(base + 0, 0x1000);
        reg(base + 2, 0x1000);
        reg(base + 4, 0x0800 + v * ((0x3FFF - 0x0800) / 23));
        reg(base + 6, addr / 8);
        reg(base + 8, 0x00FF);   // fast attack, decay to sustain at once
        reg(base + 10, 0x1FC0);  // sustain holds
    }
    reg(0x1D98, 0xFFFF);
    reg(0x1D9A, 0x00FF);
    reg(0x1D88, 0xFFFF);
    reg(0x1D8A, 0x00FF);
}

void BM_SpuOneSecond(benchmark::State &state) {
    spu_shadow_set_enabled(static_cast<int>(state.range(1)));
    setup(state.range(0) != 0);
    std::vector<s16> cd(2 * 588);
    for (size_t i = 0; i < cd.size(); ++i) cd[i] = static_cast<s16>(i * 211);
    static s16 drain[2 * SPU_OUT_RING_FRAMES];
    for (auto _ : state) {
        // One CD sector of 588 frames per 1/75 s; each push catches the mixer up first.
        for (u32 s = 0; s < 75; ++s) {
            psx_cycle_count += PSX_CYCLES_PER_SECOND / 75;
            spu_cd_audio_push(cd.data(), 588);
            benchmark::DoNotOptimize(spu_output_pop(drain, SPU_OUT_RING_FRAMES));
        }
        spu_catch_up();
        benchmark::DoNotOptimize(spu_output_pop(drain, SPU_OUT_RING_FRAMES));
    }
    spu_shadow_set_enabled(0);
}
// shadow:1 adds the floating-point shadow mix and its verifier.
BENCHMARK(BM_SpuOneSecond)
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->ArgNames({"voices", "shadow"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
