// MDEC. The decoder works in exact integer arithmetic: dequantisation and the IDCT use
// 32-bit sums that wrap, the colour conversion reduces each sum to 9 bits before clamping,
// so every output byte is defined by the arithmetic and not by the host.
//
// The IDCT runs on a transposed copy of the scale table so that both passes are column
// sweeps over contiguous rows (which the compiler vectorises), and skips zero coefficients;
// the colour conversion computes the chroma terms once per 2x2 pixels (15-bit rows eight
// pixels at a time). Start-up compares them against the plain definitions.
#include "devices/mdec/mdec.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/time/cycles.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Indexed by a coefficient's place in the input stream, giving its index in the block, which
// decode_rle_block uses after adding up the zero runs. Place 1 gives index 8, the start of row 1
// in the row-by-row layout that the IDCT reads.
constexpr u8 kZigzagToLinear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// The largest parameter count a command word can ask for, a 16-bit word count times two halfwords.
// A snapshot claiming more is refused.
constexpr u32 kMaxExpectedHalfwords = 0xFFFFu * 2u;
// The fixed part ends with the 8-byte colour age at offset 332, so the pending input starts at 340
// and the output bytes follow it. Moving or adding a field means changing the writer, the
// validator and the reader together.
constexpr u32 kSnapshotHeader = 340;
constexpr u32 kSnapshotMaxInput = 0x400000u;  // halfwords
constexpr u32 kSnapshotMaxOutput = 0x800000u;
constexpr s64 kNoColourDecode = -1000;
constexpr u64 kCyclesPerHundredth = 338688u;

// The whole decoder state apart from the two buffers. write_data takes a command word, gathers its
// parameters in s_input and runs it when the last one arrives; a decode then fills s_output, which
// read_data drains. Output waits while output_pos < output_size, and output_pos never passes
// output_size. Snapshots copy the fields one at a time, so a new field needs a place in both the
// writer and the reader.
struct MdecState {
    u32 command;
    // Counted in halfwords, as input_count is, although parameters arrive as 32-bit words.
    u32 expected_halfwords;
    u32 input_count;
    u32 output_size;
    u32 output_pos;
    u8 lum[64];
    u8 chroma[64];
    s16 scale[64];  // as stored: transposed, each entry >> 3
    u8 output_bit15;
    u8 output_signed;
    u8 output_depth;
    // Only reported, in status bits 16 to 18. Init, reset and each new command set it to 4, and
    // decoding does not move it.
    u8 block;
    u8 busy;
    u8 input_full;
    u8 enable_dma_in;
    u8 enable_dma_out;
    u32 last_status;
    u32 decode_macroblocks;
    u32 decode_blocks;
    // 0 when a decode begins and 1 when the input ran out on a block or macroblock boundary. A
    // colour decode that finds no input for block b of a macroblock stores 2 + b, so 5 means block
    // 3 was missing.
    u32 decode_stop_reason;
    u32 decode_input_pos;
    u32 decode_input_end;
    u32 dma_in_words;
    // Counts each call of read_data since the last decode began, including reads that found no
    // output.
    u32 dma_out_words;
    u32 dma_read_underflows;
};

MdecState s_mdec;
// The buffers live beside the record: allocated on first use and never freed; their sizes
// are the capacities.
std::vector<u16> s_input;
std::vector<u8> s_output;
// scale transposed back: s_scale_t[j * 8 + k] = S[k][j].
s16 s_scale_t[64];

// Counts decode commands, not macroblocks. Relaxed order is enough here because the number is read
// by itself and no other data is published through it.
std::atomic<u32> s_decode_count{0};
std::atomic<s64> s_last_colour_decode{kNoColourDecode};

// Must run after every change to s_mdec.scale, because idct_fast reads only this copy and would
// otherwise go on using the old table. A register reset keeps the table, so it needs no refresh.
void refresh_scale_t() {
    for (u32 k = 0; k < 8; ++k)
        for (u32 j = 0; j < 8; ++j) s_scale_t[j * 8 + k] = s_mdec.scale[k * 8 + j];
}

bool output_pending() { return s_mdec.output_pos < s_mdec.output_size; }
// When idle, the next word is taken as a command. When busy, words are taken only while parameters
// are still missing.
bool accepts_input() { return !s_mdec.busy || s_mdec.input_count < s_mdec.expected_halfwords; }

// Grows v to at least need elements, doubling from its size or from floor. False when the
// allocation fails (v unchanged).
template <typename T>
bool grow(std::vector<T> &v, u64 need, u64 floor) {
    if (v.size() >= need) return true;
    // An empty vector starts from the floor because doubling 0 would never reach need. With 4096
    // elements and a need of 4864, one doubling gives 8192. The 64-bit type keeps the doubling
    // from wrapping.
    u64 cap = v.empty() ? floor : v.size();
    while (cap < need) cap *= 2;
    try {
        // May move the elements, so a pointer taken from data() before the call must not be used
        // after it.
        v.resize(cap);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

// ---- Arithmetic paths ----

inline s32 sext10(u32 h) { return static_cast<s32>((h & 0x3FFu) ^ 0x200u) - 0x200; }
// Half of a step of 16, directed towards zero. A DC value of 3 with table entry 2 gives 3 * 2 * 16
// = 96 and then 88; -3 gives -88. Zero stays zero, which lets the IDCT skip it.
inline s32 round_term(s32 v) { return v == 0 ? 0 : (v < 0 ? 8 : -8); }
inline s32 clamp_coef(s32 c) { return c < -16384 ? -16384 : (c > 16383 ? 16383 : c); }
inline s32 clamp8(s32 v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

// The fast IDCT on the transposed table.
#if defined(__SSE2__)
// Eight 32-bit sums per row in two registers: each nonzero coefficient adds its column of the
// table times itself, the exact 32-bit products made from the low and high 16-bit halves.
// The first pass keeps its rows in order (u = blk x st) and the second reads u by columns,
// which is the transposition; an all-zero row needs no skipping, its sums round to 0.
inline void add_products(__m128i &lo, __m128i &hi, const s16 *col, s32 x) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(col));
    const __m128i xv = _mm_set1_epi16(static_cast<s16>(x));
    // The low and high halves of each signed product, which the unpacking interleaves into whole
    // 32-bit values. For 300 * -200 = -60000 the halves are 0x15A0 and 0xFFFF, joined as
    // 0xFFFF15A0.
    const __m128i pl = _mm_mullo_epi16(c, xv), ph = _mm_mulhi_epi16(c, xv);
    lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(pl, ph));
    hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(pl, ph));
}

void idct_fast(s16 blk[64], const s16 st[64]) {
    alignas(16) s16 u[64];
    for (u32 i = 0; i < 8; ++i) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (u32 j = 0; j < 8; ++j) {
            const s32 x = blk[i * 8 + j];
            // Skipping a zero coefficient cannot change the sums, and most of the speed on sparse
            // blocks comes from it.
            if (x != 0) add_products(lo, hi, st + j * 8, x);
        }
        // (sum + 0x4000) >> 15 cut to 16 bits: sign-extended from bit 15 first, so that the
        // saturating pack keeps it as it is.
        const __m128i r = _mm_set1_epi32(0x4000);
        // Matches the cast to s16 in idct_plain. A shifted sum of 36864 must become -28672;
        // without this step the pack would saturate it to 32767.
        auto cut = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
        lo = cut(_mm_srai_epi32(_mm_add_epi32(lo, r), 15));
        hi = cut(_mm_srai_epi32(_mm_add_epi32(hi, r), 15));
        _mm_store_si128(reinterpret_cast<__m128i *>(u + i * 8), _mm_packs_epi32(lo, hi));
    }
    for (u32 i = 0; i < 8; ++i) {
        __m128i lo = _mm_setzero_si128(), hi = _mm_setzero_si128();
        for (u32 j = 0; j < 8; ++j) {
            const s32 x = u[j * 8 + i];
            if (x != 0) add_products(lo, hi, st + j * 8, x);
        }
        // clamp8((sum * 256 + 0x400000) >> 23): the shifted sums lie within -256..255.
        const __m128i r = _mm_set1_epi32(0x400000);
        // The factor of 256 drops the top 8 bits of the sum, and the shift by 23 then divides by
        // 32768 with rounding. A sum of 0x3FFF gives 0 and 0x4000 gives 1.
        lo = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(lo, 8), r), 23);
        hi = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(hi, 8), r), 23);
        const __m128i v = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(lo, hi), _mm_set1_epi16(-128)), _mm_set1_epi16(127));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(blk + i * 8), v);
    }
}
#else
// The same result without SSE2. This version transposes when it writes t, so both passes read
// along rows. The sums are kept in u32, where overflow wraps by definition; a single product of
// two s16 values is at most 2^30 in size and fits s32.
void idct_fast(s16 blk[64], const s16 st[64]) {
    s16 t[64];
    for (u32 i = 0; i < 8; ++i) {
        u32 acc[8] = {};
        bool any = false;
        for (u32 j = 0; j < 8; ++j) {
            const s32 x = blk[i * 8 + j];
            if (x == 0) continue;
            any = true;
            const s16 *col = st + j * 8;
            for (u32 k = 0; k < 8; ++k) acc[k] += static_cast<u32>(col[k] * x);
        }
        for (u32 k = 0; k < 8; ++k)
            t[k * 8 + i] = any ? static_cast<s16>(static_cast<s32>(acc[k] + 0x4000u) >> 15) : 0;
    }
    for (u32 i = 0; i < 8; ++i) {
        u32 acc[8] = {};
        bool any = false;
        for (u32 j = 0; j < 8; ++j) {
            const s32 x = t[i * 8 + j];
            if (x == 0) continue;
            any = true;
            const s16 *col = st + j * 8;
            for (u32 k = 0; k < 8; ++k) acc[k] += static_cast<u32>(col[k] * x);
        }
        for (u32 k = 0; k < 8; ++k)
            blk[i * 8 + k] = any ? static_cast<s16>(clamp8(static_cast<s32>(acc[k] * 256u + 0x400000u) >> 23)) : 0;
    }
}
#endif

// The IDCT exactly as defined, on the table as stored.
void idct_plain(s16 blk[64], const s16 s[64]) {
    // Reads the table as s[k * 8 + j] where the fast version reads st[j * 8 + k]. Only the
    // self-check calls this, so any change to the arithmetic has to be made in both.
    s16 t[64];
    for (u32 i = 0; i < 8; ++i) {
        bool zero = true;
        for (u32 j = 0; j < 8; ++j) zero = zero && blk[i * 8 + j] == 0;
        for (u32 k = 0; k < 8; ++k) {
            u32 sum = 0;
            for (u32 j = 0; j < 8; ++j) sum += static_cast<u32>(s32{s[k * 8 + j]} * s32{blk[i * 8 + j]});
            t[k * 8 + i] = zero ? 0 : static_cast<s16>(static_cast<s32>(sum + 0x4000u) >> 15);
        }
    }
    for (u32 i = 0; i < 8; ++i) {
        bool zero = true;
        for (u32 j = 0; j < 8; ++j) zero = zero && t[i * 8 + j] == 0;
        for (u32 k = 0; k < 8; ++k) {
            u32 sum = 0;
            for (u32 j = 0; j < 8; ++j) sum += static_cast<u32>(s32{s[k * 8 + j]} * s32{t[i * 8 + j]});
            blk[i * 8 + k] = zero ? 0 : static_cast<s16>(clamp8(static_cast<s32>(sum * 256u + 0x400000u) >> 23));
        }
    }
}

// Keeps the low 9 bits as a signed number and only then clamps, so a large overshoot changes sign.
// 200 becomes 127, but 300 wraps to -212 and becomes -128. Clamping first would give a different
// picture.
inline s32 wrap9_clamp(s32 v) { return clamp8(((v & 0x1FF) ^ 0x100) - 0x100); }
inline s32 floor_div256(s32 v) { return v >> 8; }  // arithmetic shift: floor division

// The division rounds down, not towards zero: 100 gives 36028 / 256 = 140, while -100 gives -35772
// / 256 = -140.
inline s32 r_term(s32 cr) { return floor_div256(359 * cr + 128); }
// The low five bits of the cb product are cleared before the sum, so the two products cannot be
// folded into one expression. With cr = 1 and cb = -21 the sum is -183 + 1824 + 128 = 1769, giving
// 6; unmasked it would be 1793 and give 7.
inline s32 g_term(s32 cr, s32 cb) { return floor_div256(-183 * cr + ((-88 * cb) & ~31) + 128); }
inline s32 b_term(s32 cb) { return floor_div256(454 * cb + 128); }

// One 16-pixel row at 24 bits: y holds 16 luma values, cr and cb the row's 8 chroma values.
void row24_fast(const s16 *y, const s16 *cr, const s16 *cb, u8 *out, bool sign) {
    // Flipping the top bit turns signed samples into unsigned ones: -128 becomes 0, 0 becomes 128
    // and 127 becomes 255. Signed output is left as it is.
    const u8 x = sign ? 0 : 0x80;
    for (u32 c = 0; c < 8; ++c) {
        const s32 rt = r_term(cr[c]), gt = g_term(cr[c], cb[c]), bt = b_term(cb[c]);
        for (u32 h = 0; h < 2; ++h) {
            const s32 yy = y[c * 2 + h];
            u8 *p = out + (c * 2 + h) * 3;
            p[0] = static_cast<u8>(wrap9_clamp(yy + rt)) ^ x;
            p[1] = static_cast<u8>(wrap9_clamp(yy + gt)) ^ x;
            p[2] = static_cast<u8>(wrap9_clamp(yy + bt)) ^ x;
        }
    }
}

// The definition that row24_fast is checked against: every pixel works out its own terms from
// chroma sample px / 2.
void row24_plain(const s16 *y, const s16 *cr, const s16 *cb, u8 *out, bool sign) {
    for (u32 px = 0; px < 16; ++px) {
        const s32 yy = y[px], r = cr[px >> 1], b = cb[px >> 1];
        const s32 vals[3] = {wrap9_clamp(yy + r_term(r)), wrap9_clamp(yy + g_term(r, b)),
                             wrap9_clamp(yy + b_term(b))};
        for (u32 c = 0; c < 3; ++c) out[px * 3 + c] = static_cast<u8>(sign ? vals[c] : (vals[c] ^ 0x80));
    }
}

inline u32 to5(s32 v) {
    const u32 u = static_cast<u8>(v) ^ 0x80u;
    // Rounds 8 bits to 5 after dropping the low two. 3 gives 0, 4 gives 1, and 255 gives 256 >> 3
    // = 32, which is why the next line limits the result to 31.
    const u32 c = ((u & 0xFCu) + 4u) >> 3;
    return c > 31 ? 31 : c;
}

void row15(const s16 *y, const s16 *cr, const s16 *cb, u8 *out, bool sign, bool bit15) {
    // 0x4210 has the top bit of each five-bit field set (bits 4, 9 and 14). Flipping them turns
    // the unsigned fields into signed ones, and 0x8000 fills the spare bit 15.
    const u32 x = (sign ? 0x4210u : 0u) | (bit15 ? 0x8000u : 0u);
    for (u32 c = 0; c < 8; ++c) {
        const s32 rt = r_term(cr[c]), gt = g_term(cr[c], cb[c]), bt = b_term(cb[c]);
        for (u32 h = 0; h < 2; ++h) {
            const s32 yy = y[c * 2 + h];
            const u32 px = (to5(wrap9_clamp(yy + rt)) | to5(wrap9_clamp(yy + gt)) << 5 |
                            to5(wrap9_clamp(yy + bt)) << 10) ^ x;
            out[(c * 2 + h) * 2] = static_cast<u8>(px);
            out[(c * 2 + h) * 2 + 1] = static_cast<u8>(px >> 8);
        }
    }
}

// The 15-bit rows eight pixels at a time in 16-bit lanes (the sums stay within -310..310):
// the chroma terms of a chroma row computed once for the two pixel rows that share it, each
// doubled for the two pixels it covers; row15 is the definition they are checked against.
struct RowTerms {
    s16 r[16], g[16], b[16];
};

void row_terms(const s16 *cr, const s16 *cb, RowTerms &t) {
    for (u32 c = 0; c < 8; ++c) {
        const s16 rt = static_cast<s16>(r_term(cr[c])), gt = static_cast<s16>(g_term(cr[c], cb[c])),
                  bt = static_cast<s16>(b_term(cb[c]));
        t.r[2 * c] = t.r[2 * c + 1] = rt;
        t.g[2 * c] = t.g[2 * c + 1] = gt;
        t.b[2 * c] = t.b[2 * c + 1] = bt;
    }
}

using Lanes = s16 __attribute__((vector_size(16)));
using ULanes = u16 __attribute__((vector_size(16)));

inline Lanes load8(const s16 *p) {
    Lanes v;
    // A copy instead of a pointer cast, so p needs no 16-byte alignment.
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes splat(s16 v) { return Lanes{} + v; }
inline Lanes lanes_min(Lanes a, Lanes b) {
    // A vector comparison gives all ones in the lanes where it holds and zero elsewhere, so the
    // mask picks a or b lane by lane.
    const Lanes m = a < b;
    return (a & m) | (b & ~m);
}
inline Lanes lanes_max(Lanes a, Lanes b) {
    const Lanes m = a > b;
    return (a & m) | (b & ~m);
}

// to5(wrap9_clamp(v)) on eight lanes.
inline Lanes five_bits(Lanes v) {
    // Shifting 9-bit values up by 7 puts bit 8 in the sign position, and the signed shift back
    // extends it: 300 becomes -212, as in wrap9_clamp. The left shift is done unsigned so that
    // lost bits are well defined.
    v = reinterpret_cast<Lanes>(reinterpret_cast<ULanes>(v) << 7) >> 7;
    v = lanes_min(lanes_max(v, splat(-128)), splat(127));
    // After the clamp, adding 128 does what flipping the top bit does in to5, giving 0..255.
    return lanes_min((((v + 128) & 0xFC) + 4) >> 3, splat(31));
}

void row15_fast(const s16 *y, const RowTerms &t, u8 *out, bool sign, bool bit15) {
    const s16 x = static_cast<s16>((sign ? 0x4210u : 0u) | (bit15 ? 0x8000u : 0u));
    for (u32 h = 0; h < 16; h += 8) {
        const Lanes yy = load8(y + h);
        const Lanes px = (five_bits(yy + load8(t.r + h)) | five_bits(yy + load8(t.g + h)) << 5 |
                          five_bits(yy + load8(t.b + h)) << 10) ^ x;
        // On a little-endian host the lanes already lie in memory low byte first, the order the
        // output needs. Other hosts write each byte by hand.
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(out + h * 2, &px, sizeof px);
        } else {
            for (u32 i = 0; i < 8; ++i) {
                out[(h + i) * 2] = static_cast<u8>(px[i]);
                out[(h + i) * 2 + 1] = static_cast<u8>(static_cast<u16>(px[i]) >> 8);
            }
        }
    }
}

// ---- Decoding ----

// One block from the pending input at pos (advanced past what it consumed); false when no
// input was left.
bool decode_rle_block(s16 blk[64], const u8 *table, u32 &pos, u32 count) {
    // Only the coefficients present in the stream are written below, so the rest must already be
    // zero.
    std::memset(blk, 0, 64 * sizeof(s16));
    if (pos >= count) return false;
    ++s_mdec.decode_blocks;
    const u16 *in = s_input.data();
    while (in[pos] == 0xFE00u && pos + 1 < count) ++pos;
    // Leading 0xFE00 padding has been passed over, always leaving one halfword to read here. The
    // top six bits are the quantiser for the rest of the block and the low ten are the signed DC
    // value, which does not use the quantiser itself.
    const u32 dc = in[pos++];
    const s32 q = static_cast<s32>(dc >> 10);
    s32 v = sext10(dc);
    s32 c = table[0] != 0 ? v * table[0] * 16 + round_term(v) : v * 32;
    blk[0] = static_cast<s16>(clamp_coef(c));
    u32 k = 0;
    // Running out of input here also ends the block, and what was read so far is still
    // transformed.
    while (pos < count) {
        const u32 h = in[pos++];
        if (h == 0xFE00u) break;
        // The top six bits count the zeros before this coefficient. From k = 0, a run of 2 puts it
        // at place 3.
        k += (h >> 10) + 1;
        // Must come before the tables are indexed, since a run of 63 can carry k far past their
        // end. The halfword is used up but its coefficient is dropped.
        if (k > 63) break;
        v = sext10(h);
        const s32 m = table[k] * q;
        // Clearing the low three bits rounds the product down before it is doubled. With v = 5,
        // table entry 3 and q = 3 the product 45 becomes 40, then 80 - 8 = 72; with v = -5 it is
        // -48, then -96 + 8 = -88.
        c = m != 0 ? ((v * m) & ~7) * 2 + round_term(v) : v * 32;
        blk[kZigzagToLinear[k]] = static_cast<s16>(clamp_coef(c));
        // A full block ends without reading an end marker. If one follows, the next block passes
        // over it as padding.
        if (k == 63) break;
    }
    idct_fast(blk, s_scale_t);
    return true;
}

// Makes room after the bytes already decoded. It can move s_output, so callers fetch data()
// afterwards. On failure output_size stays put, and the callers drop that block or macroblock but
// go on through the input.
bool reserve_output(u32 bytes) {
    return grow(s_output, static_cast<u64>(s_mdec.output_size) + bytes, 4096);
}

void convert_macroblock(s16 blocks[6][64], u8 *out) {
    // Blocks arrive as Cr, Cb and then four luma blocks: top left, top right, bottom left and
    // bottom right.
    const s16 *cr = blocks[0], *cb = blocks[1];
    const bool sign = s_mdec.output_signed != 0;
    s16 yrow[16];
    const bool d24 = s_mdec.output_depth == 2;
    RowTerms terms[8];
    if (!d24)
        for (u32 r = 0; r < 8; ++r) row_terms(cr + r * 8, cb + r * 8, terms[r]);
    for (u32 y = 0; y < 16; ++y) {
        // Row 10 comes from block 4, row 2, and the block after it supplies the right half.
        // Reading that as left + 64 relies on the six blocks lying one after another.
        const s16 *left = blocks[2 + (y >> 3) * 2] + (y & 7) * 8;
        std::memcpy(yrow, left, 8 * sizeof(s16));
        std::memcpy(yrow + 8, left + 64, 8 * sizeof(s16));
        // Each chroma row serves two pixel rows, so rows 0 and 1 both use chroma row 0.
        const u32 crow = (y >> 1) * 8;
        if (d24) row24_fast(yrow, cr + crow, cb + crow, out + y * 48, sign);
        else row15_fast(yrow, terms[y >> 1], out + y * 32, sign, s_mdec.output_bit15 != 0);
    }
}

void decode_macroblocks() {
    s_decode_count.fetch_add(1, std::memory_order_relaxed);
    MdecState &m = s_mdec;
    // Output from an earlier decode that was not read yet is dropped here. The whole batch is then
    // decoded in one go.
    m.output_size = 0;
    m.output_pos = 0;
    m.decode_macroblocks = 0;
    m.decode_blocks = 0;
    m.decode_stop_reason = 0;
    m.dma_out_words = 0;
    m.dma_read_underflows = 0;
    m.decode_input_end = m.input_count;
    const u32 count = m.input_count;
    u32 pos = 0;
    if (m.output_depth >= 2) {
        // 16 x 16 pixels at three bytes or at two.
        const u32 bytes = m.output_depth == 2 ? 768u : 512u;
        s16 blocks[6][64];
        bool failed = false;
        while (pos < count) {
            for (u32 b = 0; b < 6 && !failed; ++b) {
                // The first two blocks are chroma and use the chroma table. A macroblock cut short
                // by the end of the input is neither counted nor written out.
                if (!decode_rle_block(blocks[b], b < 2 ? m.chroma : m.lum, pos, count)) {
                    m.decode_stop_reason = 2 + b;
                    failed = true;
                }
            }
            if (failed) break;
            ++m.decode_macroblocks;
            if (!reserve_output(bytes)) continue;
            convert_macroblock(blocks, s_output.data() + m.output_size);
            m.output_size += bytes;
        }
        if (!failed) m.decode_stop_reason = 1;
        m.decode_input_pos = pos;
        // Only colour decodes set this time; the single-block formats below leave it alone.
        s_last_colour_decode.store(static_cast<s64>(psx_cycle_count), std::memory_order_relaxed);
    } else {
        s16 blk[64];
        bool failed = false;
        while (pos < count) {
            if (!decode_rle_block(blk, m.lum, pos, count)) {
                failed = true;
                break;
            }
            if (!reserve_output(64)) continue;
            u8 *out = s_output.data() + m.output_size;
            for (u32 i = 0; i < 64; ++i) out[i] = static_cast<u8>(m.output_signed ? blk[i] : (blk[i] ^ 0x80));
            m.output_size += 64;
        }
        m.decode_stop_reason = failed ? 4 : 1;
        m.decode_input_pos = pos;
    }
}

void execute_command() {
    MdecState &m = s_mdec;
    const u16 *in = s_input.data();
    // The top three bits select the command. begin_command has already made s_input hold the
    // expected count and write_data has filled it, so the fixed indexes below stay inside the
    // buffer.
    switch (m.command >> 29) {
    case 1: decode_macroblocks(); break;
    case 2:
        for (u32 i = 0; i < 64; ++i) m.lum[i] = static_cast<u8>(in[i >> 1] >> ((i & 1) * 8));
        // Bit 0 says that a second table follows, from halfword 32. Without it both tables are the
        // same. begin_command reads the same bit to expect 64 or 32 halfwords.
        if (m.command & 1u) {
            for (u32 i = 0; i < 64; ++i) m.chroma[i] = static_cast<u8>(in[32 + (i >> 1)] >> ((i & 1) * 8));
        } else {
            std::memcpy(m.chroma, m.lum, 64);
        }
        break;
    case 3:
        // Stores the table transposed, so halfword 1 goes to entry 8. The signed shift drops three
        // bits of precision: 23170 becomes 2896.
        for (u32 r = 0; r < 8; ++r)
            for (u32 c = 0; c < 8; ++c) m.scale[c * 8 + r] = static_cast<s16>(static_cast<s16>(in[r * 8 + c]) >> 3);
        refresh_scale_t();
        break;
    default: break;
    }
    // The unit goes idle again, but decoded output stays pending until it is read or replaced.
    m.expected_halfwords = 0;
    m.input_count = 0;
    m.busy = 0;
    m.input_full = 0;
}

void end_command() {
    s_mdec.busy = 0;
    s_mdec.input_full = 0;
    s_mdec.expected_halfwords = 0;
    s_mdec.input_count = 0;
}

void begin_command(u32 word) {
    MdecState &m = s_mdec;
    m.command = word;
    // These format fields are taken from every command word, table loads included, and the status
    // shows them at once.
    m.output_bit15 = static_cast<u8>((word >> 25) & 1u);
    m.output_signed = static_cast<u8>((word >> 26) & 1u);
    m.output_depth = static_cast<u8>((word >> 27) & 3u);
    m.block = 4;
    m.input_count = 0;
    m.busy = 1;
    m.input_full = 0;
    switch (word >> 29) {
    // The low 16 bits count 32-bit words, doubled here to halfwords.
    case 1: m.expected_halfwords = (word & 0xFFFFu) * 2u; break;
    case 2: m.expected_halfwords = (word & 1u) ? 64u : 32u; break;
    case 3: m.expected_halfwords = 64u; break;
    default: m.expected_halfwords = 0; break;
    }
    // Growing the buffer before the first parameter is what lets execute_command read without
    // checks. A command with no parameters, or one whose buffer cannot be had, is dropped, and the
    // next word is read as a new command.
    if (m.expected_halfwords == 0 || !grow(s_input, m.expected_halfwords, 256)) end_command();
}

inline void append_halfword(u16 h) {
    if (s_mdec.input_count < s_input.size()) s_input[s_mdec.input_count++] = h;
}

void write_data(u32 word) {
    MdecState &m = s_mdec;
    if (m.busy && m.input_count < m.expected_halfwords) {
        append_halfword(static_cast<u16>(word));
        // Command words set even counts, so this matters for an odd count restored from a
        // snapshot: the upper half of the last word is then ignored.
        if (m.input_count < m.expected_halfwords) append_halfword(static_cast<u16>(word >> 16));
        // The command runs inside the write of its last parameter, so its output is ready when
        // that write returns.
        if (m.input_count >= m.expected_halfwords) execute_command();
        return;
    }
    begin_command(word);
}

u32 read_data() {
    MdecState &m = s_mdec;
    ++m.dma_out_words;
    if (m.output_pos >= m.output_size) {
        ++m.dma_read_underflows;
        return 0;
    }
    const u32 left = m.output_size - m.output_pos;
    // A last word with fewer than four bytes left is filled up with zero bits.
    const u32 n = left < 4 ? left : 4;
    u32 v = 0;
    for (u32 i = 0; i < n; ++i) v |= u32{s_output[m.output_pos + i]} << (8 * i);
    m.output_pos += n;
    if (m.output_pos >= m.output_size) m.output_pos = m.output_size = 0;
    return v;
}

u32 compose_status() {
    const MdecState &m = s_mdec;
    const bool pending = output_pending();
    u32 st = 0xFFFFu;
    // The number of parameter words still missing, less one: 64 halfwords to come give 31 and the
    // last word gives 0. With nothing missing the field stays 0xFFFF.
    if (m.busy && m.input_count < m.expected_halfwords) st = (((m.expected_halfwords - m.input_count + 1) >> 1) - 1) & 0xFFFFu;
    st |= u32{m.block & 7u} << 16;
    st |= u32{m.output_bit15 & 1u} << 23;
    st |= u32{m.output_signed & 1u} << 24;
    st |= u32{m.output_depth & 3u} << 25;
    if (pending && m.enable_dma_out) st |= 1u << 27;
    // Input is not requested while output waits, the same rule mdec_dma_write_ready applies
    // without the enable bit.
    if (!pending && accepts_input() && m.enable_dma_in) st |= 1u << 28;
    if (m.busy) st |= 1u << 29;
    if (pending || (m.busy && m.input_count >= m.expected_halfwords)) st |= 1u << 30;
    if (!pending) st |= 1u << 31;
    return st;
}

void reset_fields() {
    MdecState &m = s_mdec;
    u8 lum[64], chroma[64];
    s16 scale[64];
    // Both quantiser tables and the scale table survive a reset, so s_scale_t still matches.
    // Everything else is cleared, including pending output and the DMA enables.
    std::memcpy(lum, m.lum, 64);
    std::memcpy(chroma, m.chroma, 64);
    std::memcpy(scale, m.scale, sizeof scale);
    m = MdecState{};
    std::memcpy(m.lum, lum, 64);
    std::memcpy(m.chroma, chroma, 64);
    std::memcpy(m.scale, scale, sizeof scale);
    m.output_depth = 3;
    m.block = 4;
}

// ---- Start-up self-check ----

[[noreturn]] void self_check_failed(const char *path) {
    std::fprintf(stderr, "quillmere: MDEC self-check failed: the %s path differs from its definition\n", path);
    std::fflush(stderr);
    std::abort();
}

void self_check() {
    static constexpr s16 kCycle[9] = {-1024, -768, -512, -256, 0, 256, 512, 768, 1024};
    // Adding 9 before subtracting r keeps the unsigned index from wrapping. Each row is the
    // previous one shifted by one place, so a mix-up of rows and columns shows in the result.
    for (u32 r = 0; r < 8; ++r)
        for (u32 c = 0; c < 8; ++c) s_mdec.scale[r * 8 + c] = kCycle[(c + 9 - r) % 9];
    refresh_scale_t();
    // Coefficient j of block b is drawn from term 64 * b + j + 1 of the sequence, so the
    // terms of the eight DC-only blocks are passed over.
    u32 x = 0xC0FFEEu;
    for (u32 i = 0; i < 8 * 64; ++i) x = x * 1664525u + 1013904223u;
    for (u32 b = 0; b < 512; ++b) {
        s16 blk[64] = {};
        if (b < 8) {
            blk[0] = static_cast<s16>(100 * b);
        } else {
            for (u32 j = 0; j < 64; ++j) {
                x = x * 1664525u + 1013904223u;
                // Uses the full 16-bit range, wider than decoding produces, so that the wrapping
                // of the sums is compared as well.
                blk[j] = static_cast<s16>(static_cast<u16>((x >> 16) ^ 0x8000u));
            }
        }
        s16 ref[64];
        std::memcpy(ref, blk, sizeof ref);
        idct_fast(blk, s_scale_t);
        idct_plain(ref, s_mdec.scale);
        if (std::memcmp(blk, ref, sizeof ref) != 0) self_check_failed("IDCT");
    }
    // The check borrowed the live table, so it is cleared again. After init the scale table is all
    // zero until a command loads one.
    std::memset(s_mdec.scale, 0, sizeof s_mdec.scale);
    refresh_scale_t();
    // 256 unsigned rows and then 64 signed ones, with bit 15 set on every odd row.
    for (u32 row = 0; row < 256 + 64; ++row) {
        const bool sign = row >= 256;
        s16 y[16], cr[8], cb[8];
        auto next = [&x]() {
            x = x * 1664525u + 1013904223u;
            return static_cast<s16>(static_cast<s32>((x >> 16) % 255u) - 128);  // -128..126
        };
        for (s16 &v : y) v = next();
        for (u32 i = 0; i < 8; ++i) {
            cr[i] = next();
            cb[i] = next();
        }
        u8 a[48], b[48];
        row24_fast(y, cr, cb, a, sign);
        row24_plain(y, cr, cb, b, sign);
        if (std::memcmp(a, b, sizeof a) != 0) self_check_failed("row conversion");
        RowTerms terms;
        row_terms(cr, cb, terms);
        const bool bit15 = (row & 1) != 0;
        row15_fast(y, terms, a, sign, bit15);
        row15(y, cr, cb, b, sign, bit15);
        if (std::memcmp(a, b, 32) != 0) self_check_failed("15-bit row conversion");
    }
    s_mdec.output_depth = 3;
    s_mdec.output_signed = 0;
}

// ---- Snapshot helpers ----

inline u32 get32(const u8 *p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void put32(u8 *p, u32 v) { std::memcpy(p, &v, 4); }

}  // namespace

extern "C" {

void mdec_init(void) {
    s_mdec = MdecState{};
    s_decode_count.store(0, std::memory_order_relaxed);
    s_last_colour_decode.store(kNoColourDecode, std::memory_order_relaxed);
    std::memset(s_mdec.lum, 1, 64);
    std::memset(s_mdec.chroma, 1, 64);
    s_mdec.output_depth = 3;
    s_mdec.block = 4;
    // Comes last because it overwrites the scale table and then leaves it at zero.
    self_check();
}

u32 mdec_read(u32 addr) {
    // Only the low three address bits count: 0x1F801820 is the data register and 0x1F801824 the
    // other one.
    if ((addr & 7u) == 0) return read_data();
    s_mdec.last_status = compose_status();
    return s_mdec.last_status;
}

void mdec_write(u32 addr, u32 value) {
    if ((addr & 7u) == 0) {
        write_data(value);
        return;
    }
    // The reset comes first because it clears the enables, which are then set from the same word.
    if (value & 0x80000000u) reset_fields();
    s_mdec.enable_dma_in = static_cast<u8>((value >> 30) & 1u);
    s_mdec.enable_dma_out = static_cast<u8>((value >> 29) & 1u);
}

int mdec_dma_write_ready(void) { return !output_pending() && accepts_input(); }
void mdec_dma_write_word(u32 word) { write_data(word); }

u32 mdec_dma_write_words(const u32 *words, u32 n) {
    MdecState &m = s_mdec;
    u32 i = 0;
    // Stops as soon as a command has produced output, so the caller may see fewer words taken than
    // it offered and must keep the rest.
    while (i < n && !output_pending()) {
        if (m.busy && m.input_count < m.expected_halfwords && m.input_count <= s_input.size()) {
            // A parameter run: copied straight into the input buffer.
            const u32 room = std::min<u32>(m.expected_halfwords, static_cast<u32>(s_input.size())) - m.input_count;
            // Rounds up so that an odd remainder still uses a whole word. With 5 halfwords of
            // room, 3 words are taken and the copy below stops at 5, as write_data would.
            const u32 take = std::min<u32>(n - i, (room + 1) / 2);
            if (take == 0) break;
            u16 *dst = s_input.data() + m.input_count;
            const u32 halves = std::min<u32>(take * 2, room);
            std::memcpy(dst, words + i, halves * sizeof(u16));
            m.input_count += halves;
            i += take;
            if (m.input_count >= m.expected_halfwords) execute_command();
        } else {
            u32 w;
            std::memcpy(&w, words + i, 4);
            write_data(w);
            ++i;
        }
    }
    return i;
}

int mdec_dma_read_ready(void) { return output_pending(); }

u32 mdec_dma_write_quiet_words(void) {
    // How many words can be written before one that runs a command. With 64 halfwords expected and
    // none received the answer is 31; 0 means the very next word may have an effect.
    const MdecState &m = s_mdec;
    if (output_pending() || !m.busy || m.input_count >= m.expected_halfwords || m.expected_halfwords > s_input.size())
        return 0;
    // The word that brings the parameters to the expected count runs the command.
    return (m.expected_halfwords - m.input_count + 1u) / 2u - 1u;
}

u32 mdec_dma_read_pending_words(void) {
    const MdecState &m = s_mdec;
    return output_pending() ? (m.output_size - m.output_pos + 3u) / 4u : 0u;
}
u32 mdec_dma_read_word(void) { return read_data(); }

u32 mdec_dma_read_words(u32 *out, u32 n) {
    // Stops when the output is drained, so unlike single reads it never adds to the underflow
    // count.
    if (n == 0 || !output_pending()) return 0;
    u32 i = 0;
    while (i < n && output_pending()) out[i++] = read_data();
    return i;
}

void mdec_debug_dma_in_start(u32) {}
void mdec_debug_dma_in_end(u32, u32 words) { s_mdec.dma_in_words += words; }
void mdec_debug_dma_out_start(u32) {}
void mdec_debug_dma_out_end(u32) {}

u32 mdec_get_decode_count(void) { return s_decode_count.load(std::memory_order_relaxed); }

s64 mdec_color_age_cycles(void) {
    const s64 last = s_last_colour_decode.load(std::memory_order_relaxed);
    const u64 now = psx_cycle_count;
    // A time ahead of the clock, possible if the cycle count was set back, is reported as no
    // decode at all.
    if (last < 0 || static_cast<u64>(last) > now) return -1;
    return static_cast<s64>(now - static_cast<u64>(last));
}

int mdec_recently_active(u32 n) {
    const s64 age = mdec_color_age_cycles();
    if (age < 0) return 0;
    // The half unit added rounds the limit: n = 2 allows 2 * 338688 + 169344 = 846720 cycles.
    return static_cast<u64>(age) <= static_cast<u64>(n) * kCyclesPerHundredth + kCyclesPerHundredth / 2 ? 1 : 0;
}

void mdec_debug_get_state(MdecDebugState *out) {
    if (!out) return;
    const MdecState &m = s_mdec;
    *out = MdecDebugState{m.command,          m.expected_halfwords, m.input_count,       m.output_size,
                          m.output_pos,       m.output_depth,       m.output_signed,     m.output_bit15,
                          m.busy,             m.input_full,         m.enable_dma_in,     m.enable_dma_out,
                          m.last_status,      m.decode_macroblocks, m.decode_blocks,     m.decode_stop_reason,
                          m.decode_input_pos, m.decode_input_end,   m.dma_in_words,      m.dma_out_words,
                          m.dma_read_underflows};
}

u32 mdec_debug_get_event_total(void) { return 0; }
u32 mdec_debug_copy_events(u64, u64, void *, u32) { return 0; }
void mdec_debug_clear(void) {}

u32 mdec_snapshot_bytes(void) {
    // Added up in 64 bits so the sum cannot wrap. 0 stands for a size that does not fit, and the
    // writer then writes nothing.
    const u64 n = u64{kSnapshotHeader} + 2ull * s_mdec.input_count + s_mdec.output_size;
    return n > 0xFFFFFFFFull ? 0u : static_cast<u32>(n);
}

void mdec_snapshot_write(u8 *out) {
    const u32 total = mdec_snapshot_bytes();
    if (!out || total == 0) return;
    const MdecState &m = s_mdec;
    // Bytes 52 to 59 belong to no field, so clearing them makes equal states give equal snapshots.
    std::memset(out, 0, kSnapshotHeader);
    const u32 head[13] = {2u,
                          m.command,
                          m.expected_halfwords,
                          m.last_status,
                          m.decode_macroblocks,
                          m.decode_blocks,
                          m.decode_stop_reason,
                          m.decode_input_pos,
                          m.decode_input_end,
                          m.dma_in_words,
                          m.dma_out_words,
                          m.dma_read_underflows,
                          m.output_pos};
    // The reader fetches these by fixed offset, so their order is part of the format; output_pos,
    // the last, is at 48.
    for (u32 i = 0; i < 13; ++i) put32(out + 4 * i, head[i]);
    const u8 flags[8] = {m.output_bit15, m.output_signed, m.output_depth,  m.block,
                         m.busy,         m.input_full,    m.enable_dma_in, m.enable_dma_out};
    std::memcpy(out + 60, flags, 8);
    std::memcpy(out + 68, m.lum, 64);
    std::memcpy(out + 132, m.chroma, 64);
    std::memcpy(out + 196, m.scale, 128);
    put32(out + 324, m.input_count);
    put32(out + 328, m.output_size);
    // Stored as an age and not as a cycle number, so that loading can set it against the clock of
    // that moment.
    const s64 age = mdec_color_age_cycles();
    std::memcpy(out + 332, &age, 8);
    if (m.input_count) std::memcpy(out + kSnapshotHeader, s_input.data(), 2u * m.input_count);
    if (m.output_size) std::memcpy(out + kSnapshotHeader + 2u * m.input_count, s_output.data(), m.output_size);
}

int mdec_snapshot_validate(const u8 *data, u32 size) {
    if (!data || size < kSnapshotHeader) return 0;
    const u32 version = get32(data);
    if (version != 1 && version != 2) return 0;
    const u32 expected = get32(data + 8);
    const u32 output_pos = get32(data + 48);
    const u8 depth = data[62];
    const u8 busy = data[64];
    const u32 input_count = get32(data + 324);
    const u32 output_size = get32(data + 328);
    // These limits hold the later size sums in range, and output_pos <= output_size keeps the
    // count of bytes left from wrapping in read_data.
    if (input_count > kSnapshotMaxInput || output_size > kSnapshotMaxOutput || output_pos > output_size) return 0;
    if (expected > kMaxExpectedHalfwords || depth > 3) return 0;
    if (busy && input_count > expected) return 0;
    // The buffer may be longer than the snapshot, but not shorter.
    return u64{kSnapshotHeader} + 2ull * input_count + output_size <= size ? 1 : 0;
}

int mdec_snapshot_read(const u8 *data, u32 size) {
    if (!mdec_snapshot_validate(data, size)) return 0;
    const u32 expected = get32(data + 8);
    const u32 input_count = get32(data + 324);
    const u32 output_size = get32(data + 328);
    // Both buffers are made large enough first, so a refusal leaves everything as it was and
    // every later append stays inside the input buffer.
    const u32 need_in = std::max<u32>({expected, input_count, 1u});
    if (!grow(s_input, need_in, 256) || !grow(s_output, std::max<u32>(output_size, 1u), 4096)) return 0;

    MdecState &m = s_mdec;
    const u32 version = get32(data);
    m.command = get32(data + 4);
    m.expected_halfwords = expected;
    m.last_status = get32(data + 12);
    m.decode_macroblocks = get32(data + 16);
    m.decode_blocks = get32(data + 20);
    m.decode_stop_reason = get32(data + 24);
    m.decode_input_pos = get32(data + 28);
    m.decode_input_end = get32(data + 32);
    m.dma_in_words = get32(data + 36);
    m.dma_out_words = get32(data + 40);
    m.dma_read_underflows = get32(data + 44);
    m.output_pos = get32(data + 48);
    m.output_bit15 = data[60];
    m.output_signed = data[61];
    m.output_depth = data[62];
    m.block = data[63];
    m.busy = data[64];
    m.input_full = data[65];
    m.enable_dma_in = data[66];
    m.enable_dma_out = data[67];
    std::memcpy(m.lum, data + 68, 64);
    std::memcpy(m.chroma, data + 132, 64);
    std::memcpy(m.scale, data + 196, 128);
    // The snapshot holds only the table as stored, so the copy used for decoding is rebuilt from
    // it.
    refresh_scale_t();
    m.input_count = input_count;
    m.output_size = output_size;
    if (input_count) std::memcpy(s_input.data(), data + kSnapshotHeader, 2u * input_count);
    if (output_size) std::memcpy(s_output.data(), data + kSnapshotHeader + 2u * input_count, output_size);
    s64 age;
    std::memcpy(&age, data + 332, 8);
    const u64 now = psx_cycle_count;
    s64 last = kNoColourDecode;
    // Turns the age back into a cycle number on the current clock, which must therefore be in
    // place before this call. A negative age, one older than the clock itself, or exactly 1000 in
    // a version 1 snapshot counts as no colour decode.
    if (age >= 0 && static_cast<u64>(age) <= now && !(version == 1 && age == 1000)) last = static_cast<s64>(now - static_cast<u64>(age));
    s_last_colour_decode.store(last, std::memory_order_relaxed);
    return 1;
}
}
