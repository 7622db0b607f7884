// Frame-generation planning and pacing: slot counts, plans, due times, phases, and the breaker,
// cost model, ceiling and pacer records.
#include "framegen/fg_pacing.h"

#include <cmath>

namespace {

// A guest frame that lasts up to 1.5 % more than n refresh periods still counts as n slots.
constexpr double kSlotFill = 0.985;
constexpr double kNever = -1e30;

// The smallest n in 1..63 whose n refresh periods cover the frame, else 64.
int slot_count(double frame, double refresh) {
    const double r = 1.0 / (frame * refresh);
    for (int n = 1; n < 64; ++n)
        if (!(n * r < kSlotFill)) return n;  // a NaN product counts as covering
    return 64;
}

}  // namespace

extern "C" {

int fg_slots(double frame, double refresh) {
    if (frame <= 0 || refresh <= 0) return 0;
    return slot_count(frame, refresh);
}

double fg_plan_hz(double frame, double refresh) {
    if (frame <= 0 || refresh <= 0) return refresh;
    return slot_count(frame, refresh) / frame;
}

int fg_plan(double frame, double rate, double real_cost, double gen_cost, double fraction, int ceiling) {
    // NaN rates and frame times plan nothing; counts stay in double until they are known to
    // fit an int.
    if (!(rate > 0) || !(frame > 0) || ceiling <= 0) return 0;
    const double g = std::floor(rate * frame + 0.5);
    if (!(g >= 2)) return 0;
    const double cap = g - 1 < ceiling ? g - 1 : ceiling;
    const double budget = frame * fraction;
    const double room = budget - (real_cost < 0 ? 0 : real_cost);
    if (room <= 0) return 0;
    if (gen_cost <= 0) return room >= budget / 3 ? 1 : 0;
    const double h = std::floor(room / gen_cost);
    if (h >= cap) return static_cast<int>(cap);
    return h > 0 ? static_cast<int>(h) : 0;
}

double fg_step_s(double frame, double refresh, int n) {
    if (refresh > 0) return 1.0 / refresh;
    if (n > 0 && frame > 0) return frame / (n + 1.0);
    return frame > 0 ? frame : 0;
}

u64 fg_next_due(u64 due, u64 now, u64 step) {
    if (due != 0 && due <= now && now - due < step / 2) return due + step;
    return now + step;
}

double fg_clock_phase(u64 elapsed, u64 step, u64 period) {
    if (period == 0) return 0;
    const double x = (static_cast<double>(elapsed) + static_cast<double>(step)) / static_cast<double>(period);
    return x < kSlotFill ? x : 0;
}

void fg_breaker_init(FgBreaker *b, double base, double max, double window) {
    *b = FgBreaker{};
    b->open_until = b->backoff_end = kNever;
    b->base_backoff = base;
    b->max_backoff = max;
    b->repeat_window = window;
}

double fg_breaker_trip(FgBreaker *b, double now, const char *reason) {
    b->trips += 1;
    b->last_reason = reason;
    if (b->open_until > now) return b->open_until;  // a trip while blocked does not extend it
    if (b->backoff > 0 && now - b->backoff_end <= b->repeat_window) {
        b->backoff *= 2;
        if (b->backoff > b->max_backoff) b->backoff = b->max_backoff;
    } else {
        b->backoff = b->base_backoff;
    }
    b->open_until = b->backoff_end = now + b->backoff;
    return b->backoff;
}

int fg_breaker_open(const FgBreaker *b, double now) { return now >= b->open_until ? 1 : 0; }

void fg_cost_init(FgCostModel *m, double base, double max) {
    *m = FgCostModel{};
    m->probe_interval = m->base_interval = base;
    m->max_interval = max;
    m->tight_since = -1;
}

void fg_cost_cold(FgCostModel *m, int n) {
    if (n > m->cold_left) m->cold_left = n;
}

void fg_cost_add(FgCostModel *m, double sample, double budget) {
    if (!(sample > 0)) return;
    if (m->cold_left > 0) {
        m->cold_left -= 1;
        m->cold_skipped += 1;
        return;
    }
    m->samples += 1;
    double value;
    if (m->probing) {
        // The re-measurement replaces the estimate; while it still exceeds the budget the wait
        // before the next one doubles.
        m->cost = value = sample;
        m->probing = 0;
        if (budget > 0 && sample > budget) {
            m->probe_interval *= 2;
            if (m->probe_interval > m->max_interval) m->probe_interval = m->max_interval;
        } else {
            m->probe_interval = m->base_interval;
        }
    } else {
        if (m->cost <= 0) {
            m->cost = sample;
        } else {
            if (m->clamp_spikes && sample > 4 * m->cost) sample = 4 * m->cost;
            m->cost = 0.8 * m->cost + 0.2 * sample;
        }
        value = m->cost;
    }
    if (budget <= 0 || value <= budget) m->tight_since = -1;
}

double fg_cost_estimate(FgCostModel *m, double now, double budget) {
    if (m->cost <= 0) return 0;
    if (m->probing) {
        if (now - m->probe_start < m->probe_interval) return m->cost;
        m->probing = 0;
        m->tight_since = now;
    }
    if (budget > 0 && m->cost > budget) {
        if (m->tight_since < 0) {
            m->tight_since = now;
            return m->cost;
        }
        if (now - m->tight_since < m->probe_interval) return m->cost;
        // The estimate alone would plan nothing for good: ask for one frame to be measured.
        m->tight_since = now;
        m->probing = 1;
        m->probe_start = now;
        m->probes += 1;
        return 0;
    }
    m->tight_since = -1;
    return m->cost;
}

int fg_pace_note(FgPacer *p, double now, double period, double tolerance) {
    if (period <= 0) return 0;
    if (!p->started) {
        p->started = 1;
        p->expected = now + period;
        return 0;
    }
    if (now > p->expected + tolerance) {
        p->expected = now + period;
        return 1;
    }
    if (now < p->expected - period)
        p->expected = now + period;  // more than a period early: re-anchor silently
    else
        p->expected += period;
    return 0;
}

void fg_ceiling_init(FgCeiling *c, int start, double interval) {
    c->current = c->start = start;
    c->last_step = kNever;
    c->interval = interval;
}

void fg_ceiling_trip(FgCeiling *c, int n, double now) {
    if (n <= 0) return;
    const int m = n >= 3 ? n : 2;
    if (m <= c->current) c->current = m - 1;
    c->last_step = now;
}

int fg_ceiling_get(FgCeiling *c, double now) {
    // One step back up per elapsed interval, several at once after a long pause.
    while (c->current < c->start && now - c->last_step >= c->interval) {
        c->current += 1;
        c->last_step = c->last_step < -1e29 ? now : c->last_step + c->interval;
    }
    return c->current;
}

}  // extern "C"
