// Measuring tones in recorded audio: the least-squares fit of a sum of sines at known
// frequencies (any amplitude and phase, plus a constant), and the signal-to-noise ratio of
// the recording against that fit. Delays, gains and filters of the path are part of the fit,
// so only what the path added or lost in shape counts as noise.
#pragma once
#include <cmath>
#include <vector>

namespace qmtest {

// x[i * stride] for i in [0, n), sampled at rate; returns 10 log10(fit power / residual power).
inline double tone_snr_db(const short *x, size_t n, size_t stride, double rate, const std::vector<double> &hz) {
    const size_t k = 2 * hz.size() + 1;
    const double pi = std::acos(-1.0);
    std::vector<double> a(k * k, 0.0), b(k, 0.0), row(k);
    auto basis = [&](size_t i) {
        const double t = static_cast<double>(i) / rate;
        for (size_t f = 0; f < hz.size(); ++f) {
            row[2 * f] = std::sin(2 * pi * hz[f] * t);
            row[2 * f + 1] = std::cos(2 * pi * hz[f] * t);
        }
        row[k - 1] = 1.0;
    };
    for (size_t i = 0; i < n; ++i) {
        basis(i);
        const double v = x[i * stride];
        for (size_t r = 0; r < k; ++r) {
            b[r] += row[r] * v;
            for (size_t c = 0; c < k; ++c) a[r * k + c] += row[r] * row[c];
        }
    }
    // Gaussian elimination with partial pivoting on the normal equations.
    for (size_t c = 0; c < k; ++c) {
        size_t p = c;
        for (size_t r = c + 1; r < k; ++r)
            if (std::fabs(a[r * k + c]) > std::fabs(a[p * k + c])) p = r;
        for (size_t j = 0; j < k; ++j) std::swap(a[c * k + j], a[p * k + j]);
        std::swap(b[c], b[p]);
        for (size_t r = c + 1; r < k; ++r) {
            const double m = a[r * k + c] / a[c * k + c];
            for (size_t j = c; j < k; ++j) a[r * k + j] -= m * a[c * k + j];
            b[r] -= m * b[c];
        }
    }
    std::vector<double> w(k);
    for (size_t c = k; c-- > 0;) {
        double s = b[c];
        for (size_t j = c + 1; j < k; ++j) s -= a[c * k + j] * w[j];
        w[c] = s / a[c * k + c];
    }
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        basis(i);
        double fit = 0;
        for (size_t r = 0; r < k - 1; ++r) fit += w[r] * row[r];
        const double e = x[i * stride] - fit - w[k - 1];
        signal += fit * fit;
        noise += e * e;
    }
    return 10.0 * std::log10(signal / (noise > 0 ? noise : 1e-9));
}

}  // namespace qmtest
