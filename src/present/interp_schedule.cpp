/*
 * Divides each guest frame interval into present slots one host period apart, and works out which
 * part of the blend a vblank covers. An interval is opened by a begin call, drained by repeated
 * calls of the next function, and closed by waiting for its end. The next slot time is carried
 * from one interval to the following one, so the host cadence runs on across guest frames. The
 * flip tracker supplies the lo and hi phases when a guest frame lasts several vblanks.
 */
#include "present/interp_schedule.h"

#include <algorithm>
#include <cmath>

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
u64 rounded(double t) { return static_cast<u64>(t + 0.5); }

}  // namespace

extern "C" {

void frame_interpolation_schedule_reset(FrameInterpolationSchedule *s) {
    if (s) *s = FrameInterpolationSchedule{};
}

int frame_interpolation_schedule_begin_phase(FrameInterpolationSchedule *s, u64 now, u64 frequency, double source_hz,
                                             double target_hz, double lo, double hi) {
    if (!s) return 0;
    const double f = static_cast<double>(frequency);
    if (frequency == 0 || std::isnan(source_hz) || !std::isfinite(target_hz) || source_hz < 1 || source_hz > 1000 ||
        target_hz > 1000 || source_hz > target_hz || f / source_hz < 1 || f / target_hz < 1) {
        frame_interpolation_schedule_reset(s);
        return 0;
    }
    const double ps = f / source_hz, ph = f / target_hz, t = static_cast<double>(now);
    // Chaining from the old end keeps wait errors from adding up; a fresh start is made only when
    // there is no interval, or now is too far from it. At 1,000,000 ticks/s, 50 Hz source and 100
    // Hz target, a fresh interval lasts 20000 ticks with slots at +10000 and +20000, alpha 0.5 and
    // 1.
    if (s->interval_end <= 0 || s->interval_end > t + ps || t > s->interval_end + 4 * ps) {
        s->interval_start = t;
        s->interval_end = t + ps;
        s->next = t + ph;
    } else {
        s->interval_start = s->interval_end;
        s->interval_end += ps;
    }
    s->phase_end = s->interval_end;
    s->period = ph;
    s->phase_lo = clamp01(lo);
    s->phase_hi = std::max(clamp01(hi), s->phase_lo);
    // Drops whole missed host periods: next 100, period 10 and now 125 give 120.
    if (t >= s->next + ph) s->next += std::floor((t - s->next) / ph) * ph;
    return 1;
}

int frame_interpolation_schedule_begin(FrameInterpolationSchedule *s, u64 now, u64 frequency, double source_hz,
                                       double target_hz) {
    return frame_interpolation_schedule_begin_phase(s, now, frequency, source_hz, target_hz, 0.0, 1.0);
}

int frame_interpolation_schedule_next(FrameInterpolationSchedule *s, u64 now, u64 *when, float *alpha) {
    // The half tick absorbs rounding from repeated addition, so a slot meant for the interval's
    // very end is not lost.
    if (!s || s->period <= 0 || s->next > s->phase_end + 0.5) return 0;
    const double slot = s->next;
    s->next += s->period;
    // A late slot is blended for the time it is really shown, but not beyond the interval.
    const double t = std::min(s->phase_end, std::max(static_cast<double>(now), slot));
    const double span = s->interval_end - s->interval_start;
    const double f = span > 0 ? (t - s->interval_start) / span : 1.0;
    if (when) *when = rounded(t);
    if (alpha) *alpha = static_cast<float>(s->phase_lo + (s->phase_hi - s->phase_lo) * clamp01(f));
    return 1;
}

int frame_interpolation_schedule_due(FrameInterpolationSchedule *s, u64 now, u64 limit, u64 *when) {
    if (!s || s->period <= 0 || s->next <= 0) return 0;
    const double n = static_cast<double>(now), l = static_cast<double>(limit);
    while (s->next + s->period <= n && s->next + s->period <= l) s->next += s->period;
    // The slot is not used up here; frame_interpolation_schedule_consume moves past it.
    if (s->next > n || s->next > l) return 0;
    if (when) *when = rounded(s->next);
    return 1;
}

void frame_interpolation_schedule_consume(FrameInterpolationSchedule *s) {
    if (s) s->next += s->period;
}

u64 frame_interpolation_schedule_end(const FrameInterpolationSchedule *s) {
    return s && s->phase_end > 0 ? rounded(s->phase_end) : 0;
}

void frame_flip_tracker_reset(FrameFlipTracker *t) {
    if (t) *t = FrameFlipTracker{0, 1, 0};
}

int frame_flip_is_new_frame(int changed, int empty, int dirty, int origin_x, int origin_y, int last_origin_x,
                            int last_origin_y) {
    return changed || empty || dirty || origin_x != last_origin_x || origin_y != last_origin_y;
}

u32 frame_flip_tracker_vblank(FrameFlipTracker *t, int is_new, double *lo, double *hi) {
    if (!t) {
        if (lo) *lo = 0.0;
        if (hi) *hi = 1.0;
        return 0;
    }
    if (t->learned == 0) t->learned = 1;
    if (is_new) {
        // The first new frame has no earlier one to measure from. With new frames at every second
        // vblank, since is 2 here, and the vblanks then get phases 0 to 0.5 and 0.5 to 1; a third
        // without a flip gets 1 to 1.
        if (t->frames > 0) t->learned = std::min(std::max(t->since, 1u), 4u);
        if (t->frames != 0xFFFFFFFFu) ++t->frames;
        t->since = 0;
    }
    const u32 n = t->since;
    const double L = t->learned;
    if (lo) *lo = clamp01(n / L);
    if (hi) *hi = clamp01((n + 1.0) / L);
    if (n <= 0xFFFE) t->since = n + 1;
    return n;
}
}
