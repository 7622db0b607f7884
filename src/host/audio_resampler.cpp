// The resampling audio buffer. The filter table is built once: row p holds a Blackman-windowed
// sinc for the sub-sample position p / phases, normalised to unit gain, with its cut-off lowered
// when the output rate is below the input rate. A pull first runs the rate controller (a
// smoothed proportional-integral term on the fill's relative error, limited in size and in how
// fast it may move), then filters each output frame at the read position and advances it by the
// corrected step. Until the fill first reaches the target the output is silence; a starved pull
// holds the last frame and fades it out over 3 ms, and fades back in when input returns. Frames
// a full ring drops are cut out with a 5 ms crossfade, and a discard (a save state loaded) fades
// out and primes again, so the sound never steps.
#include "host/audio_resampler.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace {

constexpr double kPi = 3.14159265358979323846;

void reset_state(RabBuffer *b) {
    b->half = 0;
    b->capacity = 0;
    b->slots = 0;
    b->write = 0;
    b->read = 0;
    b->step = 0;
    b->filtered_error = b->applied_correction = b->integral = 0;
    b->gain = 0;
    b->primed = 0;
    b->splice = 0;
    b->last[0] = b->last[1] = 0;
    b->frames_pushed.store(0, std::memory_order_relaxed);
    b->frames_pulled.store(0, std::memory_order_relaxed);
    b->underrun_frames.store(0, std::memory_order_relaxed);
    b->overrun_frames.store(0, std::memory_order_relaxed);
    b->fill_ms.store(0, std::memory_order_relaxed);
    b->correction.store(0, std::memory_order_relaxed);
}

void build_filter(RabBuffer *b) {
    const RabConfig &c = b->config;
    const int taps = c.taps, phases = c.phases, half = b->half;
    const double fc = c.output_rate < c.input_rate ? 0.92 * c.output_rate / c.input_rate : 0.92;
    for (int i = 0; i < phases; ++i) {
        float *row = &b->filter[static_cast<size_t>(i) * taps];
        double sum = 0;
        for (int j = 0; j < taps; ++j) {
            const double x = j - half + 1 - static_cast<double>(i) / phases;
            const double t = x / half;
            const double w =
                std::fabs(t) < 1 ? 0.42 - 0.5 * std::cos(kPi * (t + 1)) + 0.08 * std::cos(2 * kPi * (t + 1)) : 0.0;
            const double a = fc * x;
            const double sinc = std::fabs(a) < 1e-9 ? 1.0 : std::sin(kPi * a) / (kPi * a);
            row[j] = static_cast<float>(w * fc * sinc);
            sum += row[j];
        }
        if (sum > 1e-12) {
            const float k = static_cast<float>(1.0 / sum);
            for (int j = 0; j < taps; ++j) row[j] *= k;
        }
    }
}

// The rate controller of one pull of len frames; sets the step.
void control(RabBuffer *b, int len) {
    const RabConfig &c = b->config;
    const double fill = std::max(0.0, static_cast<double>(b->write) - b->read) * 1000.0 / c.input_rate;
    b->fill_ms.store(fill, std::memory_order_relaxed);
    if (!b->primed && fill >= c.target_fill_ms) b->primed = 1;
    const double dt = std::clamp(len * 1000.0 / c.output_rate, 0.1, 100.0);
    const double target = c.target_fill_ms;
    double error = 0;
    if (target > 0 && !(fill > target - c.dead_band_ms && fill < target + c.dead_band_ms))
        error = (fill - target) / target;
    b->filtered_error += dt / (c.smoothing_ms + dt) * (error - b->filtered_error);
    const double m = c.max_correction;
    const double u = c.proportional_gain * b->filtered_error + b->integral;
    if ((u >= -m && u <= m) || (u > m && b->filtered_error < 0) || (u < -m && b->filtered_error > 0))
        b->integral = std::clamp(b->integral + b->filtered_error * c.integral_gain * dt / 1000.0, -m, m);
    const double want = std::clamp(u, -m, m);
    const double slew = c.slew_pct_per_s / 100.0 * dt / 1000.0;
    b->applied_correction += std::clamp(want - b->applied_correction, -slew, slew);
    b->correction.store(b->applied_correction, std::memory_order_relaxed);
    b->step = (1.0 + b->applied_correction) * c.input_rate / c.output_rate;
}

// Drops d queued frames from a full ring without a step in the sound. The frames the next
// outputs' filter windows read (those up to a window past the read position) stay where the
// sound goes on from; the d frames after them are cut, and the first splice frames after the
// cut fade from the sound that was cut away into the sound that follows it. The kept frames
// then move up by d, to just before the cut, and the read position with them. The caller makes
// sure the queue holds the cut and the fade (d + splice frames past the window).
void drop_queued(RabBuffer *b, u64 d) {
    const int ch = b->config.channels, half = b->half, x = b->splice;
    const u64 slots = b->slots;
    float *ring = b->ring.data();
    const auto at = [&](u64 frame) { return ring + (frame % slots) * ch; };
    const u64 i0 = static_cast<u64>(std::floor(b->read));
    const u64 cut = i0 + static_cast<u64>(b->config.taps);
    if (cut + d + static_cast<u64>(x) > b->write) {
        // A ring too short for the fade (a rate of a few hertz): the oldest frames go as they are.
        b->read += static_cast<double>(d);
        return;
    }
    // Backwards, so a frame is read before anything is written over it when d < splice.
    for (int k = x - 1; k >= 0; --k) {
        const float w = static_cast<float>(k + 1) / static_cast<float>(x + 1);
        const float *from = at(cut + static_cast<u64>(k));
        float *to = at(cut + d + static_cast<u64>(k));
        for (int c = 0; c < ch; ++c) to[c] = from[c] + w * (to[c] - from[c]);
    }
    for (u64 f = cut; f-- > i0 + 1 - static_cast<u64>(half);) {
        const float *from = at(f);
        float *to = at(f + d);
        for (int c = 0; c < ch; ++c) to[c] = from[c];
    }
    b->read += static_cast<double>(d);
}

// Stores count frames; the frames that do not fit (once the fill reaches capacity - 1, one for
// each frame stored) are dropped first, counted as overruns.
void push_part(RabBuffer *b, const s16 *frames, int count) {
    const int ch = b->config.channels;
    const double room = static_cast<double>(b->capacity - 1) - (static_cast<double>(b->write) - b->read);
    const int fit = room <= 0 ? 0 : static_cast<int>(std::min<double>(count, std::ceil(room)));
    const u64 dropped = static_cast<u64>(count - fit);
    if (dropped) {
        drop_queued(b, dropped);
        b->overrun_frames.fetch_add(dropped, std::memory_order_relaxed);
    }
    for (int f = 0; f < count; ++f) {
        float *slot = &b->ring[(b->write % b->slots) * ch];
        for (int c = 0; c < ch; ++c) slot[c] = frames[f * ch + c] / 32768.0f;
        ++b->write;
    }
}

inline s16 to_s16(float v) {
    const float s = std::clamp(v * 32768.0f, -32768.0f, 32767.0f);
    return static_cast<s16>(std::lrint(s));
}

}  // namespace

extern "C" {

void rab_config_defaults(RabConfig *out) {
    if (!out) return;
    *out = RabConfig{2, 48000, 48000, 32, 512, 180, 280, 0.02, 0, 0.005, 75, 0.75, 1.0};
}

int rab_init(RabBuffer *b, const RabConfig *config) {
    if (!b || !config) return 1;
    const RabConfig c = *config;
    if (c.channels != 1 && c.channels != 2) return 2;
    if (c.taps < 4 || (c.taps & 1)) return 3;
    if (c.phases < 16) return 4;
    if (!(c.input_rate > 0) || !(c.output_rate > 0)) return 5;
    rab_free(b);
    reset_state(b);
    b->config = c;
    b->half = c.taps / 2;
    // A table larger than a vector can hold is one that cannot be had, like one the allocator
    // refuses: neither leaves this C entry as an exception.
    try {
        b->filter.assign(static_cast<size_t>(c.phases) * c.taps, 0.0f);
    } catch (const std::bad_alloc &) {
        return 6;
    } catch (const std::length_error &) {
        return 6;
    }
    const double span = std::max(c.target_fill_ms + 40.0, c.capacity_floor_ms);
    b->capacity = static_cast<u64>(span * c.input_rate / 1000.0) + static_cast<u64>(c.taps) + 2;
    b->slots = b->capacity + static_cast<u64>(c.taps);
    try {
        b->ring.assign(b->slots * static_cast<u64>(c.channels), 0.0f);
    } catch (const std::bad_alloc &) {
        rab_free(b);
        return 7;
    } catch (const std::length_error &) {
        rab_free(b);
        return 7;
    }
    build_filter(b);
    b->splice = std::max(1, static_cast<int>(std::lround(c.input_rate * 0.005)));
    b->read = b->half - 1;
    b->step = c.input_rate / c.output_rate;
    return 0;
}

void rab_free(RabBuffer *b) {
    if (!b) return;
    std::vector<float>().swap(b->filter);
    std::vector<float>().swap(b->ring);
}

double rab_fill_ms(const RabBuffer *b) {
    return std::max(0.0, static_cast<double>(b->write) - b->read) * 1000.0 / b->config.input_rate;
}

int rab_push(RabBuffer *b, const s16 *frames, int count) {
    if (!b || !frames || count <= 0 || b->ring.empty()) return 0;
    // A push is stored in parts small enough that the frames one part drops, and the crossfade
    // after them, lie in what the full ring already holds (the ring spans at least 40 ms more
    // than the filter and the 5 ms fade).
    const s64 span = static_cast<s64>(b->capacity) - 2 - b->config.taps - b->splice;
    const int part = static_cast<int>(std::clamp<s64>(span, 1, 1 << 20));
    for (int done = 0; done < count;) {
        const int n = std::min(count - done, part);
        push_part(b, frames + static_cast<size_t>(done) * b->config.channels, n);
        done += n;
    }
    b->frames_pushed.fetch_add(static_cast<u64>(count), std::memory_order_relaxed);
    return count;
}

void rab_discard(RabBuffer *b) {
    if (!b || b->ring.empty()) return;
    // The first filter window after this one reads only frames pushed from now on.
    b->read = static_cast<double>(b->write) + b->half - 1;
    b->primed = 0;
}

int rab_pull(RabBuffer *b, s16 *out, int count) {
    if (!b || !out || count <= 0) return 0;
    const int ch = b->config.channels;
    if (b->ring.empty()) {
        std::fill(out, out + static_cast<size_t>(count) * ch, s16{0});
        return count;
    }
    control(b, count);
    const int taps = b->config.taps, phases = b->config.phases, half = b->half;
    const u64 cap = b->slots;
    const float ramp = static_cast<float>(1.0 / (b->config.output_rate * 0.003));
    const float *ring = b->ring.data();
    u64 underruns = 0;
    for (int f = 0; f < count; ++f) {
        const double i0d = std::floor(b->read);
        const u64 i0 = static_cast<u64>(i0d);
        float target = 0;
        if (b->primed && i0 + static_cast<u64>(half) < b->write) {
            const int phase = std::min(static_cast<int>(phases * (b->read - i0d)), phases - 1);
            const float *coef = &b->filter[static_cast<size_t>(phase) * taps];
            const u64 base = (i0 + 1 - static_cast<u64>(half)) % cap;
            float acc[2] = {0, 0};
            if (base + static_cast<u64>(taps) <= cap) {
                const float *src = ring + base * ch;
                if (ch == 2) {
                    for (int k = 0; k < taps; ++k) {
                        acc[0] += coef[k] * src[2 * k];
                        acc[1] += coef[k] * src[2 * k + 1];
                    }
                } else {
                    for (int k = 0; k < taps; ++k) acc[0] += coef[k] * src[k];
                }
            } else {
                u64 at = base;
                for (int k = 0; k < taps; ++k) {
                    for (int c = 0; c < ch; ++c) acc[c] += coef[k] * ring[at * ch + c];
                    if (++at == cap) at = 0;
                }
            }
            b->last[0] = acc[0];
            b->last[1] = acc[1];
            b->read += b->step;
            target = 1;
        } else if (b->primed) {
            ++underruns;
        }
        const float g = static_cast<float>(b->gain);
        const float next = g < target ? std::min(target, g + ramp) : std::max(target, g - ramp);
        b->gain = next;
        for (int c = 0; c < ch; ++c) out[f * ch + c] = to_s16(b->last[c] * next);
    }
    if (underruns) b->underrun_frames.fetch_add(underruns, std::memory_order_relaxed);
    b->frames_pulled.fetch_add(static_cast<u64>(count), std::memory_order_relaxed);
    return count;
}

void rab_get_stats(const RabBuffer *b, RabStats *out) {
    if (!b || !out) return;
    out->frames_pushed = b->frames_pushed.load(std::memory_order_relaxed);
    out->frames_pulled = b->frames_pulled.load(std::memory_order_relaxed);
    out->underrun_frames = b->underrun_frames.load(std::memory_order_relaxed);
    out->overrun_frames = b->overrun_frames.load(std::memory_order_relaxed);
    out->fill_ms = b->fill_ms.load(std::memory_order_relaxed);
    out->correction = b->correction.load(std::memory_order_relaxed);
}

}  // extern "C"
