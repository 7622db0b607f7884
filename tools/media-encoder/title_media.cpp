// Emberwatch's synthesised media (see title_media.h). Everything is a closed formula of the
// sample or pixel index, so every build makes the same bytes.
#include "title_media.h"

#include <cmath>

namespace qmmedia {

namespace {

// Set during static initialisation, not a constexpr, so a static initialiser in another source
// file that calls these functions could run before it has its value.
const double kPi = std::acos(-1.0);

// Rounds to nearest, then clamps while the value is still a long: 40000.0 gives 32767 where a bare
// narrowing would wrap to a negative sample.
s16 to_s16(double v) {
    const long l = std::lround(v);
    return static_cast<s16>(l < -32768 ? -32768 : l > 32767 ? 32767 : l);
}

// The sum of three unit sines stays within -3..3, so the callers' factor of 5000 peaks at 15000
// and does not clip. hz must hold three entries.
double chord(const double *hz, double t) {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += std::sin(2 * kPi * hz[k] * t);
    return s;
}

// A chord on each side at 37,800 Hz.
std::vector<s16> xa_chords(double seconds, const double *left_hz, const double *right_hz) {
    const size_t n = static_cast<size_t>(seconds * 37800);
    std::vector<s16> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 37800;
        out[2 * i] = to_s16(5000 * chord(left_hz, t));
        out[2 * i + 1] = to_s16(5000 * chord(right_hz, t));
    }
    return out;
}

}  // namespace

std::vector<s16> title_sfx() {
    // Integer division: 22050 / 4 gives 5512 samples, just under a quarter second.
    const size_t n = kSfxRate / 4;
    std::vector<s16> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kSfxRate;
        const double attack = i < 64 ? static_cast<double>(i) / 64 : 1.0;
        // The upper partial fades faster: by t = 0.25 the envelopes are about 3120 and 740.
        // Together they start at 21000 at most, inside the s16 range.
        const double v = 14000 * std::sin(2 * kPi * kSfxHz[0] * t) * std::exp(-6 * t) +
                         7000 * std::sin(2 * kPi * kSfxHz[1] * t) * std::exp(-9 * t);
        out[i] = to_s16(attack * v);
    }
    return out;
}

std::vector<s16> title_music(double seconds) { return xa_chords(seconds, kMusicLeftHz, kMusicRightHz); }

std::vector<s16> title_background(int channel, double seconds) {
    // Truncates to whole frames before doubling, as xa_chords does, so a silent channel is exactly
    // as long as a sounding one.
    if (channel < 1 || channel > 2) return std::vector<s16>(2 * static_cast<size_t>(seconds * 37800), 0);
    return xa_chords(seconds, kBackgroundHz[channel - 1], kBackgroundHz[channel - 1]);
}

std::vector<s16> title_track(double seconds) {
    const size_t n = static_cast<size_t>(seconds * 44100);
    std::vector<s16> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / 44100;
        out[2 * i] = to_s16(12000 * std::sin(2 * kPi * kTrackLeftHz * t));
        out[2 * i + 1] = to_s16(12000 * std::sin(2 * kPi * kTrackRightHz * t));
    }
    return out;
}

std::vector<u8> title_movie_frame(u32 n) {
    std::vector<u8> out(3 * kMovieW * kMovieH);
    // Seconds at 15 frames a second: n = 30 gives 2.0.
    const double phase = n / 15.0;
    // A sunset gradient, a sun rising across it and soft rings spreading from the centre.
    const double sun_x = 60 + 200 * phase / (kMovieFrames / 15.0), sun_y = 170 - 80 * phase / (kMovieFrames / 15.0);
    for (u32 y = 0; y < kMovieH; ++y)
        for (u32 x = 0; x < kMovieW; ++x) {
            const double fy = static_cast<double>(y) / kMovieH;
            double r = 40 + 180 * fy, g = 30 + 60 * fy, b = 120 - 80 * fy;
            const double dx = x - sun_x, dy = y - sun_y;
            // A Gaussian 30 pixels wide: at that distance from the sun's centre it is exp(-0.5),
            // about 0.61, adding some 121 to red.
            const double sun = std::exp(-(dx * dx + dy * dy) / (2 * 30.0 * 30.0));
            r += 200 * sun;
            g += 170 * sun;
            b += 40 * sun;
            const double cx = x - 160.0, cy = y - 120.0;
            // Subtracting the phase moves the crests outwards, 36 pixels a second (4 * 9), with
            // about 57 pixels between them.
            const double ring = std::cos(std::sqrt(cx * cx + cy * cy) / 9.0 - 4 * phase);
            g += 25 * ring;
            b += 35 * ring;
            u8 *p = out.data() + 3 * (y * kMovieW + x);
            const double rgb[3] = {r, g, b};
            // The sums can leave the byte range, so they are clamped before narrowing: a red of
            // 300 becomes 255, not 44.
            for (int c = 0; c < 3; ++c) p[c] = static_cast<u8>(rgb[c] < 0 ? 0 : rgb[c] > 255 ? 255 : std::lround(rgb[c]));
        }
    return out;
}

}  // namespace qmmedia
