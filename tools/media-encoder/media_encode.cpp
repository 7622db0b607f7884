// The media encoders (see media_encode.h). SPU and XA ADPCM share one block coder: a block of
// 28 samples is tried with every filter and shift, each trial decoding its own nibbles through
// the predictor from the history the decoder will have, and the trial with the least squared
// error wins. The MDEC coder converts RGB to the decoder's YCbCr, takes an 8x8 DCT of each
// block laid out as the MDEC's IDCT reads it back, and quantises with the movie's table.
#include "media_encode.h"

#include <cmath>
#include <cstring>

#include "disc/disc_builder.h"

namespace qmmedia {

namespace {

constexpr int kFilters[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

s32 clamp16(s32 v) { return v < -32768 ? -32768 : v > 32767 ? 32767 : v; }

// Floor division by a power of two step, rounded to nearest.
s32 quantise(s32 r, int step_log2) {
    if (step_log2 == 0) return r;
    return (r + (1 << (step_log2 - 1))) >> step_log2;
}

struct CodedBlock {
    u8 header = 0;  // filter << 4 | shift
    u8 nibbles[28] = {};
};

// The best coding of 28 samples with filters [0, filters), history hist (newest first),
// which is carried past the block as the decoder will have it.
CodedBlock code_block(const s32 *x, int filters, s32 hist[2]) {
    CodedBlock best;
    s64 best_err = -1;
    s32 best_hist[2] = {hist[0], hist[1]};
    for (int f = 0; f < filters; ++f) {
        for (int shift = 0; shift <= 12; ++shift) {
            const int step_log2 = 12 - shift;
            s32 h1 = hist[0], h2 = hist[1];
            s64 err = 0;
            CodedBlock trial;
            trial.header = static_cast<u8>(f << 4 | shift);
            for (int n = 0; n < 28 && (best_err < 0 || err < best_err); ++n) {
                const s32 pred = (h1 * kFilters[f][0] + h2 * kFilters[f][1] + 32) >> 6;
                s32 q = quantise(x[n] - pred, step_log2);
                q = q < -8 ? -8 : q > 7 ? 7 : q;
                const s32 out = clamp16(q * (1 << step_log2) + pred);
                err += static_cast<s64>(x[n] - out) * (x[n] - out);
                trial.nibbles[n] = static_cast<u8>(q & 15);
                h2 = h1;
                h1 = out;
            }
            if (best_err < 0 || err < best_err) {
                best_err = err;
                best = trial;
                best_hist[0] = h1;
                best_hist[1] = h2;
            }
        }
    }
    hist[0] = best_hist[0];
    hist[1] = best_hist[1];
    return best;
}

// JPEG's zigzag over the MDEC's block layout: entry z is the linear index the decoder puts
// coefficient z at.
constexpr u8 kZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63,
};

// MPEG-1's default intra matrix, row by row, with a finer DC step of 2.
constexpr u8 kQuantRows[64] = {
    2,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83,
};

struct Tables {
    u8 quant[64];  // zigzag order
    s16 idct[64];  // row k: round(32768 a(k) cos((2n + 1) k pi / 16)), a(0) = 1/sqrt 2
    double basis[8][8];  // the orthonormal DCT: basis[k][n]
    Tables() {
        const double pi = std::acos(-1.0);
        for (int k = 0; k < 8; ++k)
            for (int n = 0; n < 8; ++n) {
                const double c = std::cos((2 * n + 1) * k * pi / 16.0);
                const double a = k == 0 ? std::sqrt(0.5) : 1.0;
                idct[k * 8 + n] = static_cast<s16>(std::lround(32768.0 * a * c > 32767.0 ? 32767.0 : 32768.0 * a * c));
                basis[k][n] = (k == 0 ? std::sqrt(1.0 / 8) : 0.5) * c;
            }
        // The table's zigzag entry z scales the coefficient the decoder places at kZigzag[z];
        // that coefficient is the horizontal frequency kZigzag[z] / 8 and vertical % 8.
        for (int z = 0; z < 64; ++z) {
            const int lin = kZigzag[z];
            quant[z] = kQuantRows[(lin % 8) * 8 + lin / 8];
        }
    }
};

const Tables &tables() {
    static const Tables t;
    return t;
}

// One 8x8 block of signed samples (row-major) as run-level halfwords.
void code_mdec_block(const double *px, u32 q_scale, std::vector<u16> &out) {
    const Tables &t = tables();
    double tmp[8][8], coef[64];
    // Rows first: tmp[y][u] = sum_x basis[u][x] px[y][x].
    for (int y = 0; y < 8; ++y)
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int x = 0; x < 8; ++x) s += t.basis[u][x] * px[y * 8 + x];
            tmp[y][u] = s;
        }
    // The decoder reads its linear index u * 8 + v as horizontal frequency u, vertical v.
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0;
            for (int y = 0; y < 8; ++y) s += t.basis[v][y] * tmp[y][u];
            coef[u * 8 + v] = s;
        }
    // The decoder's IDCT gives back a sixteenth of its input; it scales DC by the table's
    // entry 0 (times 16) and the rest by table * q_scale * 2.
    auto level = [](double v) {
        const long l = std::lround(v);
        return static_cast<s32>(l < -512 ? -512 : l > 511 ? 511 : l);
    };
    const s32 dc = level(coef[0] / t.quant[0]);
    out.push_back(static_cast<u16>(q_scale << 10 | (static_cast<u32>(dc) & 0x3FFu)));
    u32 run = 0;
    for (int z = 1; z < 64; ++z) {
        const s32 l = level(coef[kZigzag[z]] * 8.0 / (t.quant[z] * static_cast<double>(q_scale)));
        if (l == 0) {
            ++run;
            continue;
        }
        out.push_back(static_cast<u16>(run << 10 | (static_cast<u32>(l) & 0x3FFu)));
        run = 0;
    }
    out.push_back(0xFE00u);
}

}  // namespace

std::vector<u8> spu_adpcm_encode(const s16 *pcm, size_t count, long loop_start) {
    const size_t blocks = count == 0 ? 1 : (count + 27) / 28;
    std::vector<u8> out(16 * blocks, 0);
    s32 hist[2] = {0, 0};
    for (size_t b = 0; b < blocks; ++b) {
        s32 x[28];
        for (size_t n = 0; n < 28; ++n) x[n] = 28 * b + n < count ? pcm[28 * b + n] : 0;
        const CodedBlock c = code_block(x, 5, hist);
        u8 *blk = out.data() + 16 * b;
        blk[0] = c.header;
        for (int n = 0; n < 28; ++n) blk[2 + n / 2] |= static_cast<u8>(c.nibbles[n] << ((n & 1) * 4));
    }
    if (loop_start >= 0) {
        const size_t first = static_cast<size_t>(loop_start) / 28 < blocks ? static_cast<size_t>(loop_start) / 28 : 0;
        out[16 * first + 1] |= 0x04;
        out[16 * (blocks - 1) + 1] |= 0x03;
    } else {
        out[16 * (blocks - 1) + 1] |= 0x01;
    }
    return out;
}

std::vector<u8> xa_encode_sector(XaEncoder &enc, const s16 *pcm, size_t available) {
    // Sound group g, unit u: in stereo even units are left, odd units right, four pairs of 28
    // frames a group; in mono the eight units follow one another, 224 samples a group.
    CodedBlock coded[18][8];
    for (int g = 0; g < 18; ++g)
        for (int u = 0; u < 8; ++u) {
            s32 x[28];
            const int channel = enc.stereo ? (u & 1) : 0;
            for (int s = 0; s < 28; ++s) {
                const size_t frame = enc.stereo ? static_cast<size_t>(g * 112 + (u / 2) * 28 + s)
                                                : static_cast<size_t>(g * 224 + u * 28 + s);
                x[s] = frame < available ? pcm[enc.stereo ? 2 * frame + channel : frame] : 0;
            }
            coded[g][u] = code_block(x, 4, enc.hist[channel]);
        }
    return qmdisc::xa_adpcm_payload([&](int g, int u) { return coded[g][u].header; },
                                    [&](int g, int u, int s) { return coded[g][u].nibbles[s]; });
}

const u8 *mdec_quant_table() { return tables().quant; }
const s16 *mdec_idct_table() { return tables().idct; }

std::vector<u16> mdec_encode_frame(const u8 *rgb, u32 w, u32 h, u32 q_scale) {
    std::vector<u16> out;
    const u32 count = (w / 16) * (h / 16);
    double cr[64], cb[64], y[4][64];
    for (u32 i = 0; i < count; ++i) {
        u32 x0 = 0, y0 = 0;
        mdec_macroblock_origin(i, h, x0, y0);
        std::memset(cr, 0, sizeof cr);
        std::memset(cb, 0, sizeof cb);
        for (u32 dy = 0; dy < 16; ++dy)
            for (u32 dx = 0; dx < 16; ++dx) {
                const u8 *p = rgb + 3 * ((y0 + dy) * w + x0 + dx);
                const double r = p[0], g = p[1], b = p[2];
                const double luma = 0.299 * r + 0.587 * g + 0.114 * b;
                y[(dy / 8) * 2 + dx / 8][(dy % 8) * 8 + dx % 8] = luma - 128.0;
                cr[(dy / 2) * 8 + dx / 2] += (r - luma) / 1.402 / 4.0;
                cb[(dy / 2) * 8 + dx / 2] += (b - luma) / 1.772 / 4.0;
            }
        code_mdec_block(cr, q_scale, out);
        code_mdec_block(cb, q_scale, out);
        for (const double *blk : y) code_mdec_block(blk, q_scale, out);
    }
    if (out.size() & 1) out.push_back(0xFE00u);
    return out;
}

}  // namespace qmmedia
