// MDEC decoding against a reference written here from the decoder's rules (dequantisation,
// the wrapping 32-bit IDCT, the 9-bit colour sums), fed and drained by DMA channels 0 and 1.
#include <algorithm>
#include <array>

#include "core/core_test_seams.h"
#include "core/trace/event_ring.h"
#include "util/debug_rings.h"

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

// The event log is not kept: after a decode there are no events, and a copy of any sequence
// range reports none and leaves the caller's records as they were.
TEST_F(MdecTest, TheEventLogKeepsNothing) {
    mdec_write(kData, 0x30000000u | 2u);
    mdec_write(kData, 0xFE000400u);
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
    u32 records[4 * 8];
    std::fill(std::begin(records), std::end(records), 0xA5A5A5A5u);
    EXPECT_EQ(mdec_debug_copy_events(0, ~0ull, records, 4), 0u);
    EXPECT_EQ(mdec_debug_copy_events(5, 0, records, 4), 0u);
    EXPECT_TRUE(std::all_of(std::begin(records), std::end(records), [](u32 w) { return w == 0xA5A5A5A5u; }));
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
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

// The channels' pacing: channel 0 gives the MDEC a word a cycle while it takes input, channel 1
// takes a word every 14 cycles while output is pending. The device service advances them in
// stretches from one change of readiness to the next; the registers a guest polls, the cycle
// each transfer ends and the pixels must be what advancing them a cycle at a time gives. Each
// case plays the same guest twice: it starts the transfers, polls at the listed strides (in
// turn) and restarts a channel whose part is done while parts are left.
struct PacingCase {
    const char *name;
    u32 macroblocks;
    u32 decodes;       // decode commands in channel 0's words, one after the other
    u32 depth;         // 2: 24 bits, 3: 15 bits
    bool tables_by_dma;  // the table commands come through channel 0 ahead of the decode
    u32 in_parts;      // channel 0's transfers
    u32 out_parts;     // channel 1's transfers (the last may leave output pending)
    u32 out_block;     // channel 1's block size in words
    std::vector<u32> strides;
};

struct PacingPoll {
    u64 cycle;
    u32 chcr0, chcr1, madr0, madr1, status;
    bool operator==(const PacingPoll &) const = default;
};

struct PacingRun {
    std::vector<PacingPoll> polls;
    std::vector<std::pair<u32, u64>> ends;  // channel, cycle
    std::vector<u8> out;
};

class MdecPacingTest : public MdecTest {
protected:
    static constexpr u32 kIn = 0x10000, kOut = 0x100000;

    // The words channel 0 delivers: optionally both table commands, then the decode.
    static std::vector<u32> in_words(const PacingCase &c, const std::vector<u16> &stream) {
        std::vector<u32> w;
        if (c.tables_by_dma) {
            w.push_back(0x40000001u);
            for (u32 i = 0; i < 32; ++i) w.push_back(0x01020304u + i * 0x04040404u);
            w.push_back(0x60000000u);
            for (u32 i = 0; i < 32; ++i) w.push_back(0x0B500B50u + i * 0x00100010u);
        }
        for (u32 d = 0; d < c.decodes; ++d) {
            w.push_back(c.depth << 27 | 0x20000000u | static_cast<u32>(stream.size() / 2));
            for (size_t i = 0; i < stream.size(); i += 2) w.push_back(stream[i] | u32{stream[i + 1]} << 16);
        }
        return w;
    }

    PacingRun play(const PacingCase &c, const std::vector<u32> &in, u32 out_words, bool stepped) {
        const int rings = g_psx_debug_rings;
        g_psx_debug_rings = 1;  // the event ring keeps the cycle each transfer ends
        const u64 ring0 = event_ring_total();
        for (size_t i = 0; i < in.size(); ++i) set_ram_word(kIn + 4u * static_cast<u32>(i), in[i]);
        std::memset(memory_get_ram_ptr() + kOut, 0, 4u * out_words);
        auto wr = [stepped](u32 a, u32 v) {
            if (!stepped) psx_write_word(a, v);
            else if (a == kCtrl || a == kData) mdec_write(a, v);
            else dma_write(a, v);
        };
        auto rd = [stepped](u32 a) { return !stepped ? psx_read_word(a) : a == kCtrl ? mdec_read(a) : dma_read(a); };
        const u32 in_total = static_cast<u32>(in.size());
        const u32 in_part = (in_total + c.in_parts - 1) / c.in_parts;
        const u32 out_part = out_words / c.out_parts;
        u32 in_sent = 0, out_taken = 0, in_left = c.in_parts, out_left = c.out_parts;
        auto start_in = [&] {
            const u32 n = std::min(in_part, in_total - in_sent);
            wr(madr(0), kIn + 4u * in_sent);
            wr(bcr(0), 0x00010000u | n);
            wr(chcr(0), 0x01000201u);
            in_sent += n;
            --in_left;
        };
        auto start_out = [&] {
            wr(madr(1), kOut + 4u * out_taken);
            wr(bcr(1), (out_part / c.out_block) << 16 | c.out_block);
            wr(chcr(1), 0x01000200u);
            out_taken += out_part;
            --out_left;
        };
        wr(kDpcr, kDpcrAll);
        wr(kCtrl, 0x60000000u);
        start_out();
        start_in();
        PacingRun r;
        for (u32 i = 0; i < 20000; ++i) {
            const u32 k = c.strides[i % c.strides.size()];
            if (stepped) {
                for (u32 j = 0; j < k; ++j) {
                    ++psx_cycle_count;
                    dma_advance(1);
                }
            } else {
                run_cycles(k);
            }
            const PacingPoll p{psx_cycle_count, rd(chcr(0)), rd(chcr(1)), rd(madr(0)), rd(madr(1)), rd(kCtrl)};
            r.polls.push_back(p);
            const bool in_busy = (p.chcr0 & 0x01000000u) != 0, out_busy = (p.chcr1 & 0x01000000u) != 0;
            if (!in_busy && in_left != 0) start_in();
            if (!out_busy && out_left != 0) start_out();
            if (!in_busy && !out_busy && in_left == 0 && out_left == 0) break;
        }
        for (u64 s = ring0; s < event_ring_total(); ++s) {
            EventRingRecord e{};
            if (event_ring_get(s, &e) && e.kind == 6) r.ends.push_back({e.detail, e.cycle});
        }
        g_psx_debug_rings = rings;
        r.out.assign(memory_get_ram_ptr() + kOut, memory_get_ram_ptr() + kOut + 4u * out_words);
        return r;
    }
};

TEST_F(MdecPacingTest, ServicedInStretchesAsSteppedACycleAtATime) {
    const std::vector<u32> irregular = {1, 13, 2, 97, 14, 5, 700, 3, 28, 41};
    const PacingCase cases[] = {
        {"24-bit, polled every cycle", 2, 1, 2, false, 1, 1, 16, {1}},
        {"24-bit, polled every 14 cycles", 3, 1, 2, false, 1, 1, 32, {14}},
        {"24-bit, polled rarely", 4, 1, 2, false, 1, 1, 48, {5000}},
        {"15-bit, irregular polls", 3, 1, 3, false, 1, 1, 32, irregular},
        {"tables through DMA", 2, 1, 2, true, 1, 1, 16, irregular},
        {"input in three transfers", 3, 1, 2, true, 3, 1, 16, {333}},
        {"output in slices, restarted at polls", 4, 1, 2, false, 1, 4, 16, irregular},
        {"two decodes: input waits for the output", 2, 2, 2, true, 1, 1, 8, {5000}},
        {"two decodes, slices, irregular polls", 3, 2, 3, false, 2, 3, 8, irregular},
        {"input in two, output left pending by a short read", 2, 1, 3, false, 2, 2, 8, {57}},
    };
    Lcg r{0xBEEF01u};
    for (const PacingCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<u16> stream = make_stream(r, c.macroblocks);
        const std::vector<u32> in = in_words(c, stream);
        // Every decode's output, less two blocks for the case that leaves output pending.
        u32 out_words = c.decodes * static_cast<u32>(ref.decode(stream, static_cast<int>(c.depth), false, false).size() / 4);
        if (c.decodes == 1 && c.in_parts == 2) out_words -= 2 * c.out_block;
        out_words -= out_words % (c.out_parts * c.out_block);
        PacingRun runs[2];
        for (int stepped = 0; stepped < 2; ++stepped) {
            // Each play starts from the same machine: clock, devices and a scale table that
            // makes the pixels depend on every coefficient.
            psx_cycles_reset_for_boot();
            interrupts_init();
            dma_init();
            mdec_init();
            mdec_write(kData, 0x60000000u);
            for (u32 i = 0; i < 32; ++i) mdec_write(kData, 0x0B500B50u + i * 0x00300010u);
            runs[stepped] = play(c, in, out_words, stepped != 0);
        }
        const PacingRun &serviced = runs[0], &stepped = runs[1];
        ASSERT_GE(stepped.ends.size(), 2u);
        EXPECT_EQ(serviced.ends, stepped.ends);
        ASSERT_EQ(serviced.polls.size(), stepped.polls.size());
        for (size_t i = 0; i < stepped.polls.size(); ++i)
            ASSERT_EQ(serviced.polls[i], stepped.polls[i]) << "poll " << i << " at cycle " << stepped.polls[i].cycle;
        EXPECT_EQ(serviced.out, stepped.out);
        EXPECT_NE(std::count(stepped.out.begin(), stepped.out.end(), u8{0}), static_cast<long>(stepped.out.size()));
    }
}

}  // namespace
