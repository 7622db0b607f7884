// Root counters. A counter moves in whole stretches (up to its target or its wrap), so a
// service covering thousands of cycles costs a few steps per counter, and an event always
// lands on the tick it belongs to. The device service advances the counters lazily: every
// function here but the advance, the event query and the debug read first brings them up to
// the devices' cycle. The freeze watchdog's debug read comes from its own thread, so it may not
// advance them: it projects the count and flags to the devices' cycle from how far the service
// says they are behind (read without locks; a torn answer is accepted), and the fields it reads
// are relaxed atomics.
#include "devices/timers/timers.h"

#include <atomic>

#include "core/bus/interrupts.h"
#include "core/time/device_service.h"
#include "core/time/scheduled_events.h"
#include "core/trace/event_ring.h"

namespace {

constexpr u32 kBase = 0x1F801100u;
constexpr u32 kEnd = 0x1F801130u;
constexpr u32 kNone = 0xFFFFFFFFu;

enum : u32 {
    MODE_RESET_AT_TARGET = 1u << 3,
    MODE_IRQ_TARGET = 1u << 4,
    MODE_IRQ_WRAP = 1u << 5,
    MODE_REPEAT = 1u << 6,
    MODE_TOGGLE = 1u << 7,
    MODE_CLOCK8 = 1u << 8,  // counter 0 dot clock, counter 1 horizontal blank
    MODE_CLOCK9 = 1u << 9,  // counter 2 system clock / 8
    MODE_NO_IRQ = 1u << 10,
    MODE_HIT_TARGET = 1u << 11,
    MODE_HIT_WRAP = 1u << 12,
};

constexpr u32 kDotClockCycles = 5;
constexpr u32 kSlowClockCycles = 8;

struct Counter {
    std::atomic<u32> value{0};  // 16 bits used
    std::atomic<u32> mode{0};
    std::atomic<u32> target{0};  // 16 bits used
    u32 toggle = 0;
};

Counter s_timers[3];
std::atomic<u32> s_timer_frac[3];  // the slow clocks' carried cycles
std::atomic<u64> s_irq_fired[3];

inline u32 ld(const std::atomic<u32> &a) { return a.load(std::memory_order_relaxed); }
inline void st(std::atomic<u32> &a, u32 v) { a.store(v, std::memory_order_relaxed); }

// Guest cycles per tick while the counter runs on a slow clock, 0 on the system clock.
u32 slow_period(u32 n, u32 mode) {
    if (n == 0) return (mode & MODE_CLOCK8) ? kDotClockCycles : 0u;
    if (n == 1) return (mode & MODE_CLOCK8) ? (g_psx_hblank_cycles ? g_psx_hblank_cycles : 1u) : 0u;
    return (mode & MODE_CLOCK9) ? kSlowClockCycles : 0u;
}

inline u32 distance_to_target(u32 value, u32 target) {
    return value == target ? 0x10000u : ((target - value) & 0xFFFFu);
}

void raise_event(u32 n) {
    Counter &c = s_timers[n];
    s_irq_fired[n].fetch_add(1, std::memory_order_relaxed);
    u32 mode = ld(c.mode);
    if (!(mode & MODE_TOGGLE)) {
        st(c.mode, mode & ~MODE_NO_IRQ);
        psx_irq_raise(static_cast<int>(4 + n), static_cast<int>(n));
        mode |= MODE_NO_IRQ;
    } else {
        c.toggle ^= 1u;
        if (c.toggle) {
            mode &= ~MODE_NO_IRQ;
            st(c.mode, mode);
            psx_irq_raise(static_cast<int>(4 + n), static_cast<int>(n));
        } else {
            mode |= MODE_NO_IRQ;
        }
    }
    if (!(mode & MODE_REPEAT)) mode &= ~(MODE_IRQ_TARGET | MODE_IRQ_WRAP | MODE_REPEAT);
    st(c.mode, mode);
    event_ring_record_aux(10, static_cast<u8>(0x18u + n), ld(c.value));
}

void count_ticks(u32 n, u64 ticks) {
    Counter &c = s_timers[n];
    const u32 target = ld(c.target);
    u32 value = ld(c.value);
    while (ticks != 0) {
        const u32 d = distance_to_target(value, target);
        u64 step = ticks;
        if (step > d) step = d;
        if (step > 0x10000u - value) step = 0x10000u - value;
        const u32 old = value;
        value = (value + static_cast<u32>(step)) & 0xFFFFu;
        st(c.value, value);
        if (step == d) {
            st(c.mode, ld(c.mode) | MODE_HIT_TARGET);
            if (ld(c.mode) & MODE_IRQ_TARGET) raise_event(n);
            if (ld(c.mode) & MODE_RESET_AT_TARGET) {
                value = 0;
                st(c.value, 0);
            }
        }
        if (old + step > 0xFFFFu) {
            st(c.mode, ld(c.mode) | MODE_HIT_WRAP);
            if (ld(c.mode) & MODE_IRQ_WRAP) raise_event(n);
        }
        ticks -= step;
    }
}

// The count count_ticks would leave after `ticks` more, in closed form and writing nothing:
// without reset at the target the count wraps at 0x10000; with it, the count returns to 0 on
// reaching the target and from there runs through the same cycle again and again.
u32 projected_count(u32 value, u32 target, u32 mode, u64 ticks) {
    if (mode & MODE_RESET_AT_TARGET) {
        const u32 first = distance_to_target(value, target);
        if (ticks >= first) return static_cast<u32>((ticks - first) % distance_to_target(0, target));
    }
    return static_cast<u32>((value + ticks) & 0xFFFFu);
}

// The reached-target and reached-wrap flags those ticks would set. The wrap comes first when
// the count stands above the target (or the target is 0); with reset at the target a count
// that reaches the target first never wraps afterwards unless the target is 0, whose cycle
// ends on the wrap itself.
u32 projected_flags(u32 value, u32 target, u32 mode, u64 ticks) {
    const u32 first_hit = distance_to_target(value, target);
    const u32 first_wrap = 0x10000u - (value & 0xFFFFu);
    u32 flags = 0;
    if (ticks >= first_hit) flags |= MODE_HIT_TARGET;
    if (ticks >= first_wrap && (!(mode & MODE_RESET_AT_TARGET) || first_wrap <= first_hit)) flags |= MODE_HIT_WRAP;
    return flags;
}

// Splits n cycles of a slow clock into ticks, carrying the remainder.
u64 slow_ticks(u32 n, u32 cycles, u32 period) {
    const u64 total = static_cast<u64>(ld(s_timer_frac[n])) + cycles;
    st(s_timer_frac[n], static_cast<u32>(total % period));
    return total / period;
}

}  // namespace

extern "C" {

void timers_init(void) {
    psx_device_catch_up(PSX_LAZY_TIMERS);
    for (u32 n = 0; n < 3; ++n) {
        st(s_timers[n].value, 0);
        st(s_timers[n].mode, 0);
        st(s_timers[n].target, 0);
        s_timers[n].toggle = 0;
        st(s_timer_frac[n], 0);
        s_irq_fired[n].store(0, std::memory_order_relaxed);
    }
}

void timers_advance(u32 cycles) {
    if (cycles == 0) return;
    for (u32 n = 0; n < 3; ++n) {
        const u32 period = slow_period(n, ld(s_timers[n].mode));
        count_ticks(n, period ? slow_ticks(n, cycles, period) : cycles);
    }
}

u32 timers_read(u32 addr) {
    psx_device_catch_up(PSX_LAZY_TIMERS);
    if (addr < kBase || addr >= kEnd) return 0;
    Counter &c = s_timers[(addr - kBase) >> 4];
    switch (addr & 0xFu) {
    case 0: return ld(c.value);
    case 4: {
        const u32 mode = ld(c.mode);
        st(c.mode, mode & ~(MODE_HIT_TARGET | MODE_HIT_WRAP));
        return mode;
    }
    case 8: return ld(c.target);
    default: return 0;
    }
}

void timers_write(u32 addr, u32 value) {
    psx_device_catch_up(PSX_LAZY_TIMERS);
    if (addr < kBase || addr >= kEnd) return;
    const u32 n = (addr - kBase) >> 4;
    Counter &c = s_timers[n];
    switch (addr & 0xFu) {
    case 0: st(c.value, value & 0xFFFFu); break;
    case 4:
        st(c.mode, (value & 0x3FFu) | MODE_NO_IRQ);
        st(c.value, 0);
        c.toggle = 0;
        st(s_timer_frac[n], 0);
        event_ring_record_aux(9, static_cast<u8>(0x18u + n), ld(c.target));
        break;
    case 8: st(c.target, value & 0xFFFFu); break;
    default: break;
    }
}

u32 timers_cycles_to_irq(u32 i_mask) {
    u32 best = kNone;
    for (u32 n = 0; n < 3; ++n) {
        if (!(i_mask & (1u << (4 + n)))) continue;
        const Counter &c = s_timers[n];
        const u32 mode = ld(c.mode);
        if (!(mode & (MODE_IRQ_TARGET | MODE_IRQ_WRAP))) continue;
        const u32 value = ld(c.value);
        u32 ticks = 0x10000u;
        if (mode & MODE_IRQ_TARGET) ticks = distance_to_target(value, ld(c.target));
        if ((mode & MODE_IRQ_WRAP) && 0x10000u - value < ticks) ticks = 0x10000u - value;
        const u32 period = slow_period(n, mode);
        u64 cycles = ticks;
        if (period) {
            const u64 need = static_cast<u64>(ticks) * period;
            const u32 carried = ld(s_timer_frac[n]);
            cycles = need > carried ? need - carried : 0u;
        }
        const u32 c32 = cycles > kNone ? kNone : static_cast<u32>(cycles);
        if (c32 < best) best = c32;
    }
    return best;
}

void timers_get_snapshot(u16 values[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 remainders[3]) {
    psx_device_catch_up(PSX_LAZY_TIMERS);
    for (u32 n = 0; n < 3; ++n) {
        if (values) values[n] = static_cast<u16>(ld(s_timers[n].value));
        if (modes) modes[n] = ld(s_timers[n].mode);
        if (targets) targets[n] = static_cast<u16>(ld(s_timers[n].target));
        if (toggles) toggles[n] = s_timers[n].toggle;
        if (remainders) remainders[n] = ld(s_timer_frac[n]);
    }
}

void timers_set_snapshot(const u16 values[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                         const u32 remainders[3]) {
    psx_device_catch_up(PSX_LAZY_TIMERS);
    for (u32 n = 0; n < 3; ++n) {
        if (values) st(s_timers[n].value, values[n]);
        if (modes) st(s_timers[n].mode, modes[n]);
        if (targets) st(s_timers[n].target, targets[n]);
        if (toggles) s_timers[n].toggle = toggles[n] != 0 ? 1u : 0u;
        if (remainders) st(s_timer_frac[n], remainders[n]);
    }
}

void timers_get_debug(u32 n, u16 *value, u16 *target, u32 *mode, u64 *irqs) {
    if (n > 2) return;
    // The watchdog asks from its own thread and may not advance the counters, which may not have
    // been advanced for a long while (nothing read them, no event of theirs came): the count and
    // the reached flags are projected to the devices' cycle instead, the counter left as it is.
    // No interrupt can fall in the gap: the service advances a counter at each of its events.
    const u32 m = ld(s_timers[n].mode);
    const u32 v = ld(s_timers[n].value), t = ld(s_timers[n].target);
    const u64 behind = psx_device_cycles_behind(PSX_LAZY_TIMERS);
    const u32 period = slow_period(n, m);
    const u64 ticks = period ? behind / period + (ld(s_timer_frac[n]) + behind % period) / period : behind;
    if (value) *value = static_cast<u16>(projected_count(v, t, m, ticks));
    if (target) *target = static_cast<u16>(t);
    if (mode) *mode = m | projected_flags(v, t, m, ticks);
    if (irqs) *irqs = s_irq_fired[n].load(std::memory_order_relaxed);
}

void timers_tick(u32 cycles) {
    psx_device_catch_up(PSX_LAZY_TIMERS);
    if (ld(s_timers[1].mode) & MODE_CLOCK8) count_ticks(1, g_psx_lines_per_frame);
    for (u32 n = 0; n < 3; ++n) {
        const u32 mode = ld(s_timers[n].mode);
        if (n == 2 && (mode & MODE_CLOCK9)) count_ticks(2, cycles / kSlowClockCycles);
        else if (slow_period(n, mode) == 0) count_ticks(n, cycles);
    }
}
}
