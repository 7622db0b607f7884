// Screen colour tables. All colour science runs once at creation: per channel the screen's
// power curve and gain, then the screen-primaries-to-output-primaries matrix (both whites
// are D65, so no adaptation), the black lift and the sRGB encoding.
#include "gpu/color_lut.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

// Precomputes an RGB triple for every 15-bit colour, so that a lookup is a single index with no
// arithmetic on colours. color_lut_create turns the chosen screen's constants into a power and a
// conversion matrix, fills the block and hands it to the caller, who must return it through
// color_lut_destroy. The raw path skips the colour model and sets the last byte, which
// color_lut_is_passthrough reports; for the modelled screens that byte keeps the zero from the
// initial memset. No function here alters a table after its creation.
struct ColorLut {
    u8 bytes[COLOR_LUT_BYTES];
};
// The entries fill bytes 0 to 98303 and the flag is byte 98304, so the block must have no padding.
static_assert(sizeof(ColorLut) == COLOR_LUT_BYTES);

namespace {

using Mat = double[3][3];

struct Screen {
    // Chromaticity x, y of red, green and blue, in that order; the order fixes the matrix columns.
    double prim[3][2];
    double default_strength;
    bool fixed_power;  // the power ignores the strength
    double power;      // the fixed power, or the base of 2.4 + 0.4 * min(1, strength)
    double gain;
    // Added after the matrix as v * (1 - lift) + lift, which raises black yet keeps 1 at 1.
    double lift;
};

// Indexed by screen kind. Entry 0 stays empty because the raw kind returns before the table is
// read.
constexpr Screen k_screens[4] = {
    {},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 0.0, false, 2.4, 0.92, 0.004},
    {{{0.63, 0.34}, {0.31, 0.595}, {0.155, 0.07}}, 0.25, false, 2.4, 0.9, 0.012},
    {{{0.625, 0.34}, {0.28, 0.595}, {0.155, 0.07}}, 0.0, true, 2.35, 0.95, 0.002},
};
constexpr double k_srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr double k_p3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
constexpr double k_white_x = 0.3127, k_white_y = 0.329;

// Leaves out untouched on a zero determinant. The callers ignore the result, which relies on the
// three primaries of a screen not lying on one line.
bool invert(const Mat m, Mat out) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (det == 0.0) return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Cyclic indices give each cofactor its sign without a separate factor, and taking
            // rows from c and columns from r performs the transposition.
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
        }
    return true;
}

// RGB to XYZ from three primaries and the D65 white.
void rgb_to_xyz(const double prim[3][2], Mat out) {
    Mat p;
    for (int c = 0; c < 3; ++c) {
        const double x = prim[c][0], y = prim[c][1];
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    Mat inv;
    invert(p, inv);
    const double w[3] = {k_white_x / k_white_y, 1.0, (1.0 - k_white_x - k_white_y) / k_white_y};
    for (int c = 0; c < 3; ++c) {
        // Scales each primary so that RGB (1, 1, 1) lands exactly on the white point with Y = 1.
        const double s = inv[c][0] * w[0] + inv[c][1] * w[1] + inv[c][2] * w[2];
        for (int r = 0; r < 3; ++r) out[r][c] = p[r][c] * s;
    }
}

// Takes linear light and rounds to the nearest step. A black lifted to 0.004 encodes to about
// 0.0507, which gives 13.
u8 encode(double v) {
    if (v < 0.0) return 0;
    const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    if (e < 0.0) return 0;
    return static_cast<u8>(std::fmin(1.0, e) * 255.0 + 0.5);
}

// The power of a screen kind's curve at a strength (negative: the kind's default).
double screen_power(s32 kind, double strength) {
    const Screen &s = k_screens[kind];
    if (s.fixed_power) return s.power;
    if (strength < 0.0) strength = s.default_strength;
    return s.power + 0.4 * std::fmin(1.0, strength);
}

}  // namespace

extern "C" {

ColorLut *color_lut_create(const ColorLutParams *params) {
    std::unique_ptr<ColorLut> table;
    // Caught here so that no exception leaves through the C interface; the caller sees null
    // instead.
    try {
        table = std::make_unique<ColorLut>();
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    u8 *out = table->bytes;
    std::memset(out, 0, COLOR_LUT_BYTES);
    const s32 kind = params ? params->kind : SCREEN_KIND_RAW;
    // Unknown kinds fall back to raw, and so do null params, which is why params can be read
    // without a test further down.
    if (kind < 1 || kind > 3) {
        for (u32 n = 0; n < 32768; ++n) {
            const u32 ch[3] = {n & 31, (n >> 5) & 31, n >> 10};
            // Repeating the top three bits at the bottom spreads 0 to 31 over the full 0 to 255:
            // 21 becomes 168 + 5 = 173 and 31 becomes 255.
            for (int k = 0; k < 3; ++k) out[3 * n + k] = static_cast<u8>((ch[k] << 3) | (ch[k] >> 2));
        }
        out[COLOR_LUT_BYTES - 1] = 1;
        return table.release();
    }
    const Screen &s = k_screens[kind];
    const double power = screen_power(kind, params->strength);
    Mat screen, output, output_inv, conv;
    rgb_to_xyz(s.prim, screen);
    rgb_to_xyz(params->output_gamut == COLOR_GAMUT_DISPLAY_P3 ? k_p3 : k_srgb, output);
    invert(output, output_inv);
    // Both matrices send (1, 1, 1) to the same white, so each row of conv sums to 1 and greys stay
    // neutral. Saturated colours may fall outside 0 to 1.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            conv[r][c] = output_inv[r][0] * screen[0][c] + output_inv[r][1] * screen[1][c] + output_inv[r][2] * screen[2][c];
    double linear[32];
    // A channel has just 32 levels, so the costly power runs 32 times instead of once per channel
    // of each entry.
    for (int c = 0; c < 32; ++c) linear[c] = std::fmin(1.0, std::pow(c / 31.0, power) * s.gain);
    for (u32 n = 0; n < 32768; ++n) {
        const double in[3] = {linear[n & 31], linear[(n >> 5) & 31], linear[n >> 10]};
        for (int r = 0; r < 3; ++r) {
            double v = conv[r][0] * in[0] + conv[r][1] * in[1] + conv[r][2] * in[2];
            // Clamped before the lift; otherwise a negative channel would end up darker than the
            // screen's black.
            v = std::fmin(std::fmax(v, 0.0), 1.0);
            v = v * (1.0 - s.lift) + s.lift;
            out[3 * n + r] = encode(v);
        }
    }
    return table.release();
}

void color_lut_destroy(ColorLut *table) { std::unique_ptr<ColorLut> owned(table); }

int color_lut_is_passthrough(const ColorLut *table) { return table && table->bytes[COLOR_LUT_BYTES - 1] ? 1 : 0; }

void color_lut_map555(const ColorLut *table, u32 pixel, u8 *r, u8 *g, u8 *b) {
    // A null table leaves the outputs as they were, so callers should initialise them.
    if (!table) return;
    const u8 *c = table->bytes + 3 * (pixel & 0x7FFF);
    if (r) *r = c[0];
    if (g) *g = c[1];
    if (b) *b = c[2];
}

// On failure *kind is not written. The position in k_names is the returned kind, so its order must
// follow the enum.
int screen_kind_from_name(const char *name, s32 *kind) {
    static constexpr const char *k_names[] = {"raw", "crt", "composite", "trinitron"};
    if (!name || !kind) return 0;
    for (s32 k = 0; k < 4; ++k) {
        if (std::strcmp(name, k_names[k]) == 0) {
            *kind = k;
            return 1;
        }
    }
    return 0;
}
}
