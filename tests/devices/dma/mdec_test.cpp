// MDEC decoding against a reference written here from the decoder's rules (dequantisation,
// the wrapping 32-bit IDCT, the 9-bit colour sums), fed and drained by DMA channels 0 and 1.
#include <array>

#include "dma_fixture.h"

using namespace dma_test;

namespace {

constexpr u32 kData = 0x1F801820u;
constexpr u32 kCtrl = 0x1F801824u;

constexpr u8 kZigzag[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                            33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                            28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                            23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

struct Lcg {
    u32 x;
    u32 next() {
        x = x * 1103515245u + 12345u;
        return x >> 8;
    }
};

// ---- Reference decoder ----

struct Reference {
    u8 lum[64], chroma[64];
    s64 s[8][8];  // S[k][j], the scale table as stored

    static s64 clampv(s64 v, s64 lo, s64 hi) { return v < lo ? lo : (v > hi ? hi : v); }
    static s64 sign10(u32 h) {
        const s64 v = h & 0x3FF;
        return v >= 512 ? v - 1024 : v;
    }
    static s64 rnd(s64 v) { return v == 0 ? 0 : (v < 0 ? 8 : -8); }
    static s64 wrap32(s64 v) { return static_cast<s32>(static_cast<u32>(static_cast<u64>(v))); }
    static s64 floordiv(s64 a, s64 b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

    // Returns false when no input was left for the block.
    bool block(const std::vector<u16> &in, size_t &pos, const u8 *q, s64 out[64]) const {
        s64 x[64] = {};
        if (pos >= in.size()) return false;
        while (in[pos] == 0xFE00 && pos + 1 < in.size()) ++pos;
        const u32 dc = in[pos++];
        const s64 qs = dc >> 10, v = sign10(dc);
        x[0] = clampv(q[0] ? v * q[0] * 16 + rnd(v) : v * 32, -16384, 16383);
        int k = 0;
        while (pos < in.size()) {
            const u32 h = in[pos++];
            if (h == 0xFE00) break;
            k += static_cast<int>(h >> 10) + 1;
            if (k > 63) break;
            const s64 a = sign10(h), m = q[k] * qs;
            const s64 c = m ? floordiv(a * m, 8) * 8 * 2 + rnd(a) : a * 32;
            x[kZigzag[k]] = clampv(c, -16384, 16383);
            if (k == 63) break;
        }
        s64 t[8][8] = {};
        for (int i = 0; i < 8; ++i) {
            bool zero = true;
            for (int j = 0; j < 8; ++j) zero &= x[i * 8 + j] == 0;
            for (int kk = 0; kk < 8 && !zero; ++kk) {
                s64 sum = 0;
                for (int j = 0; j < 8; ++j) sum += s[kk][j] * x[i * 8 + j];
                t[kk][i] = static_cast<s16>(static_cast<u16>(static_cast<u64>(floordiv(wrap32(sum + 0x4000), 32768))));
            }
        }
        for (int i = 0; i < 8; ++i) {
            for (int kk = 0; kk < 8; ++kk) {
                s64 sum = 0;
                for (int j = 0; j < 8; ++j) sum += s[kk][j] * t[i][j];
                out[i * 8 + kk] = clampv(floordiv(wrap32(wrap32(sum) * 256 + 0x400000), 1 << 23), -128, 127);
            }
        }
        return true;
    }

    static s64 conv(s64 v) { return clampv(((v % 512) + 512 + 256) % 512 - 256, -128, 127); }

    std::vector<u8> decode(const std::vector<u16> &in, int depth, bool sign, bool bit15) const {
        std::vector<u8> out;
        size_t pos = 0;
        while (pos < in.size()) {
            s64 b[6][64];
            bool ok = true;
            for (int i = 0; i < 6 && ok; ++i) ok = block(in, pos, i < 2 ? chroma : lum, b[i]);
            if (!ok) break;
            for (int y = 0; y < 16; ++y) {
                for (int xx = 0; xx < 16; ++xx) {
                    const s64 *yb = b[2 + (y >= 8) * 2 + (xx >= 8)];
                    const s64 Y = yb[(y % 8) * 8 + xx % 8];
                    const s64 cr = b[0][(y / 2) * 8 + xx / 2], cb = b[1][(y / 2) * 8 + xx / 2];
                    const s64 g = -183 * cr + floordiv(-88 * cb, 32) * 32;
                    const s64 rgb[3] = {conv(Y + floordiv(359 * cr + 128, 256)), conv(Y + floordiv(g + 128, 256)),
                                        conv(Y + floordiv(454 * cb + 128, 256))};
                    if (depth == 2) {
                        for (s64 c : rgb) out.push_back(static_cast<u8>(sign ? c : (c + 128)));
                    } else {
                        u32 px = 0;
                        for (int c = 0; c < 3; ++c) {
                            const u32 u = static_cast<u32>(rgb[c] + 128);
                            px |= std::min<u32>(((u & 0xFC) + 4) >> 3, 31) << (5 * c);
                        }
                        if (sign) px ^= 0x4210;
                        if (bit15) px |= 0x8000;
                        out.push_back(static_cast<u8>(px));
                        out.push_back(static_cast<u8>(px >> 8));
                    }
                }
            }
        }
        return out;
    }
};

// A stream of macroblocks of about ten AC coefficients per block, some blocks DC-only,
// some with padding before the DC word, some running past the last coefficient.
std::vector<u16> make_stream(Lcg &r, u32 macroblocks) {
    std::vector<u16> s;
    for (u32 m = 0; m < macroblocks * 6; ++m) {
        if (r.next() % 8 == 0) s.push_back(0xFE00);
        s.push_back(static_cast<u16>((r.next() % 64) << 10 | (r.next() & 0x3FF)));
        const u32 kind = r.next() % 6;
        if (kind == 0) {
            s.push_back(0xFE00);
            continue;
        }
        const u32 n = kind == 5 ? 40 : 4 + r.next() % 12;
        for (u32 i = 0; i < n; ++i) s.push_back(static_cast<u16>((r.next() % 6) << 10 | (r.next() & 0x3FF)));
        if (kind != 5) s.push_back(0xFE00);
    }
    if (s.size() % 2) s.push_back(0xFE00);
    return s;
}

void write_words(u32 addr, const std::vector<u16> &h) {
    for (size_t i = 0; i < h.size(); i += 2) set_ram_word(addr + static_cast<u32>(2 * i), h[i] | u32{h[i + 1]} << 16);
}

class MdecTest : public DmaTest {
protected:
    Reference ref{};

    // Loads random quantisation and scale tables through the data port.
    void load_tables(Lcg &r, bool both) {
        mdec_write(kData, both ? 0x40000001u : 0x40000000u);
        for (int i = 0; i < 64; ++i) ref.lum[i] = static_cast<u8>(r.next());
        for (int i = 0; i < 64; ++i) ref.chroma[i] = both ? static_cast<u8>(r.next()) : ref.lum[i];
        for (int i = 0; i < 64; i += 4) mdec_write(kData, ref.lum[i] | ref.lum[i + 1] << 8 | ref.lum[i + 2] << 16 | ref.lum[i + 3] << 24);
        if (both)
            for (int i = 0; i < 64; i += 4)
                mdec_write(kData, ref.chroma[i] | ref.chroma[i + 1] << 8 | ref.chroma[i + 2] << 16 | ref.chroma[i + 3] << 24);
        mdec_write(kData, 0x60000000u);
        u16 v[64];
        for (u16 &e : v) e = static_cast<u16>(r.next());
        for (int i = 0; i < 64; i += 2) mdec_write(kData, v[i] | u32{v[i + 1]} << 16);
        for (int rr = 0; rr < 8; ++rr)
            for (int c = 0; c < 8; ++c) ref.s[c][rr] = static_cast<s16>(v[rr * 8 + c]) >> 3;
    }

    // Decodes through channel 0 from RAM 0x10000 and channel 1 into RAM 0x100000.
    std::vector<u8> run_dma(const std::vector<u16> &stream, u32 command_bits, u32 out_bytes) {
        write_words(0x10000, stream);
        const u32 words = static_cast<u32>(stream.size() / 2);
        psx_write_word(kDpcr, kDpcrAll);
        psx_write_word(kCtrl, 0x60000000u);
        psx_write_word(kData, command_bits | 0x20000000u | words);
        psx_write_word(madr(0), 0x10000);
        psx_write_word(bcr(0), 0x00010000u | (words & 0xFFFF));
        psx_write_word(chcr(0), 0x01000201u);
        psx_write_word(madr(1), 0x100000);
        psx_write_word(bcr(1), 0x00010000u | (out_bytes / 4));
        psx_write_word(chcr(1), 0x01000200u);
        for (int guard = 0; guard < 100000 && (psx_read_word(chcr(1)) & 0x01000000u); ++guard) run_cycles(1000);
        EXPECT_EQ(psx_read_word(chcr(0)) & 0x01000000u, 0u);
        EXPECT_EQ(psx_read_word(chcr(1)) & 0x01000000u, 0u);
        return std::vector<u8>(memory_get_ram_ptr() + 0x100000, memory_get_ram_ptr() + 0x100000 + out_bytes);
    }
};

TEST_F(MdecTest, ColourStreamsMatchTheReferenceThroughDma) {
    struct Case {
        int depth;
        bool sign, bit15, both_tables;
    };
    const Case cases[] = {{2, false, false, true}, {2, true, false, false}, {3, false, false, true},
                          {3, true, true, true},   {3, false, true, false}, {2, true, true, true}};
    Lcg r{0x1234567u};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "depth " << c.depth << " signed " << c.sign << " bit15 " << c.bit15);
        load_tables(r, c.both_tables);
        const std::vector<u16> stream = make_stream(r, 12);
        const std::vector<u8> expect = ref.decode(stream, c.depth, c.sign, c.bit15);
        // Blocks that run past the last coefficient leave words that start further blocks.
        const u32 mb_bytes = c.depth == 2 ? 768u : 512u;
        ASSERT_GE(expect.size(), 12u * mb_bytes);
        const u32 bits = u32{c.bit15} << 25 | u32{c.sign} << 26 | u32(c.depth) << 27;
        EXPECT_EQ(run_dma(stream, bits, static_cast<u32>(expect.size())), expect);
        MdecDebugState st{};
        mdec_debug_get_state(&st);
        EXPECT_EQ(st.decode_macroblocks, expect.size() / mb_bytes);
    }
    EXPECT_TRUE(mdec_recently_active(0));
}

TEST_F(MdecTest, FlatBlocksAndTheNineBitWrap) {
    // DC 0x0400 (q 1, value 0) then the end code: every value 0, unsigned bytes 0x80.
    std::vector<u16> flat;
    for (int b = 0; b < 6; ++b) flat.insert(flat.end(), {0x0400, 0xFE00});
    EXPECT_EQ(run_dma(flat, 2u << 27, 768), std::vector<u8>(768, 0x80));

    // Scale entries of 4095 and DC value 511 make every Y and Cr value 127, Cb 0:
    // R = 127 + 178 wraps in 9 bits to -207 and clamps to -128.
    mdec_write(kData, 0x60000000u);
    for (int i = 0; i < 32; ++i) mdec_write(kData, 0x7FF87FF8u);
    std::vector<u16> hot;
    for (int b = 0; b < 6; ++b) hot.insert(hot.end(), {static_cast<u16>(b == 1 ? 0x0000 : 0x01FF), 0xFE00});
    const std::vector<u8> out = run_dma(hot, 2u << 27, 768);
    EXPECT_EQ(out[0], 0x00);  // -128 unsigned
    EXPECT_EQ(out[1], 36 ^ 0x80);
    EXPECT_EQ(out[2], 0xFF);
}

TEST_F(MdecTest, StatusAndControl) {
    struct Case {
        const char *name;
        std::vector<std::pair<u32, u32>> writes;  // address, value
        u32 status_mask, status;
    };
    const Case cases[] = {
        {"reset", {{kCtrl, 0x80000000u}}, 0xFFFFFFFFu, 0x80000000u | 3u << 25 | 4u << 16 | 0xFFFF},
        {"empty decode stays idle", {{kData, 0x30000000u}}, 0x2000FFFFu, 0xFFFF},
        {"collecting", {{kData, 0x30000005u}, {kData, 0}}, 0x2000FFFFu, 0x20000000u | 3},
        {"input request", {{kCtrl, 0x40000000u}}, 0x10000000u, 0x10000000u},
        {"unknown command", {{kData, 0xE0000000u}}, 0x2000FFFFu, 0xFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        mdec_write(kCtrl, 0x80000000u);
        for (const auto &[a, v] : c.writes) mdec_write(a, v);
        EXPECT_EQ(mdec_read(kCtrl) & c.status_mask, c.status);
    }
}

TEST_F(MdecTest, OutputReadsPastTheEndUnderflow) {
    mdec_write(kData, 0x28000000u | 1u);  // monochrome, one word
    mdec_write(kData, 0xFE000000u);       // DC 0, end code
    for (int i = 0; i < 16; ++i) EXPECT_EQ(mdec_read(kData), 0x80808080u);
    EXPECT_EQ(mdec_read(kData), 0u);
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.dma_read_underflows, 1u);
    EXPECT_EQ(st.output_size, 0u);
}

TEST_F(MdecTest, TruncatedMacroblockProducesNothing) {
    mdec_write(kData, 0x30000000u | 2u);
    mdec_write(kData, 0xFE000400u);  // Cr
    mdec_write(kData, 0xFE000400u);  // Cb, then no input for Y1
    MdecDebugState st{};
    mdec_debug_get_state(&st);
    EXPECT_EQ(st.decode_stop_reason, 4u);
    EXPECT_EQ(st.output_size, 0u);
    EXPECT_FALSE(mdec_dma_read_ready());
}

}  // namespace
