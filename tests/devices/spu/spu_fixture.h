// Shared helpers of the SPU tests: a controllable guest clock, register access by guest
// address, ADPCM block building and FIFO upload, and a reference voice computed from the
// published decoding, interpolation and envelope rules.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/bus/mmio.h"
#include "core/time/cycles.h"
#include "util/debug_rings.h"
#include "devices/spu/spu.h"

namespace spu_test {

constexpr u32 kIo = 0x1F800000u;
constexpr u32 kCycles = 768;

// SPUCNT bits.
constexpr u16 kEnable = 0x8000, kRevWrite = 0x0080, kIrqOn = 0x0040, kCdRev = 0x0004, kCdOn = 0x0001;

inline void reg(u32 off, u32 v) { spu_write(kIo + off, v); }
inline u32 get(u32 off) { return spu_read(kIo + off); }
inline void voice_reg(u32 v, u32 r, u32 value) { reg(0x1C00 + 16 * v + 2 * r, value); }

// Advances the guest clock by n samples and lets the mixer catch up.
inline void run_samples(u64 n) {
    psx_cycle_count += n * kCycles;
    spu_catch_up();
}

inline std::vector<s16> pop_all() {
    std::vector<s16> out(2 * spu_output_available());
    const int got = spu_output_pop(out.data(), static_cast<int>(out.size() / 2));
    out.resize(2 * static_cast<size_t>(got));
    return out;
}

using Block = std::array<u8, 16>;

// A block from a header (filter << 4 | shift), a flags byte and 28 nibbles.
inline Block make_block(u8 header, u8 flags, const std::array<u8, 28> &nib) {
    Block b{};
    b[0] = header;
    b[1] = flags;
    for (int n = 0; n < 28; ++n) b[2 + n / 2] |= static_cast<u8>((nib[n] & 15) << ((n & 1) * 4));
    return b;
}

inline std::array<u8, 28> nibbles(u32 seed) {
    std::array<u8, 28> n{};
    for (auto &x : n) {
        seed = seed * 1103515245u + 12345u;
        x = static_cast<u8>((seed >> 16) & 15);
    }
    return n;
}

inline std::array<u8, 28> constant_nibbles(u8 v) {
    std::array<u8, 28> n{};
    n.fill(v);
    return n;
}

// Uploads bytes through the transfer FIFO at a byte address (multiple of 8).
inline void upload(u32 addr, const std::vector<Block> &blocks) {
    reg(0x1DA6, addr / 8);
    for (const Block &b : blocks)
        for (int i = 0; i < 16; i += 2) reg(0x1DA8, b[i] | (b[i + 1] << 8));
}

inline s16 clamp16(s64 v) { return static_cast<s16>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v)); }

// The published ADPCM decoding, with the filter history carried from block to block.
struct RefDecoder {
    s32 h1 = 0, h2 = 0;
    void decode(const Block &b, s16 *out) {
        static constexpr int f[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};
        int shift = b[0] & 15;
        if (shift > 12) shift = 12;
        int filter = b[0] >> 4;
        if (filter > 4) filter = 0;
        for (int n = 0; n < 28; ++n) {
            const int nib = (b[2 + n / 2] >> ((n & 1) * 4)) & 15;
            const s32 t = static_cast<s16>(nib << 12) >> shift;
            const s32 s = clamp16(t + ((f[filter][0] * h1 + f[filter][1] * h2 + 32) >> 6));
            h2 = h1;
            h1 = s;
            out[n] = static_cast<s16>(s);
        }
    }
};

// The decoded stream of blocks played in the given order.
inline std::vector<s16> decode_stream(const std::vector<Block> &blocks, const std::vector<int> &order) {
    RefDecoder d;
    std::vector<s16> out(28 * order.size());
    for (size_t i = 0; i < order.size(); ++i) d.decode(blocks[order[i]], &out[28 * i]);
    return out;
}

// ADSR used by the reference voices: linear attack at rate 0 (0 → 0x3800 → 0x7000 → 0x7FFF),
// decay at rate 60 (one step of -8 after 16 samples), sustain level 0x8000 so that first
// step enters sustain, sustain rate 127 (holds).
constexpr u16 kAdsrLo = 0x00FF, kAdsrHi = 0x1FC0;
inline s32 ref_env(u64 n) {
    if (n < 3) return static_cast<s32>(n) * 0x3800;
    if (n < 19) return 0x7FFF;
    return 0x7FF7;
}

// Enveloped samples of a voice at pitch p (at most 0x1000, so the position after n samples
// is exactly n * p / 4096) playing a decoded stream.
inline std::vector<s16> ref_voice(const std::vector<s16> &stream, u32 p, u64 count) {
    std::vector<s16> out(count);
    auto at = [&](s64 i) -> s32 { return i < 0 ? 0 : stream.at(static_cast<size_t>(i)); };
    const s16 *g = spu_gauss_table;
    for (u64 n = 0; n < count; ++n) {
        const u64 pos = (n * p) >> 12;
        const u32 i = static_cast<u32>((n * p) >> 4) & 0xFF;
        const s64 j = static_cast<s64>(pos);
        const s32 sum = g[0xFF - i] * at(j - 3) + g[0x1FF - i] * at(j - 2) + g[0x100 + i] * at(j - 1) + g[i] * at(j);
        const s32 interp = static_cast<s16>(sum >> 15);
        out[n] = clamp16((static_cast<s64>(interp) * ref_env(n)) >> 15);
    }
    return out;
}

// Voice v plays from byte address addr with the reference ADSR.
inline void setup_voice(u32 v, u32 addr, u32 pitch, u16 vol_l, u16 vol_r) {
    voice_reg(v, 0, vol_l);
    voice_reg(v, 1, vol_r);
    voice_reg(v, 2, pitch);
    voice_reg(v, 3, addr / 8);
    voice_reg(v, 4, kAdsrLo);
    voice_reg(v, 5, kAdsrHi);
}
inline std::vector<SpuEventRecord> events() {
    std::vector<SpuEventRecord> e(4096);
    e.resize(spu_event_get(e.data(), 4096));
    return e;
}
inline void key_on(u32 mask) {
    if (mask & 0xFFFF) reg(0x1D88, mask & 0xFFFF);
    if (mask >> 16) reg(0x1D8A, mask >> 16);
}

class SpuTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_debug_rings_enable(1);  // the event ring is read here as the debug server reads it
        psx_cycle_count = 1000;
        g_psx_cyc_batch = 0;
        g_psx_cyc_local_acc = nullptr;
        i_stat = 0;
        spu_set_output_gate(nullptr);
        spu_init();
        spu_catch_up();  // anchors the mixer clock at 1000
    }
    void TearDown() override {
        spu_set_output_gate(nullptr);
        psx_debug_rings_enable(0);
    }

    static bool irq9() { return (i_stat & (1u << 9)) != 0; }

};

}  // namespace spu_test
