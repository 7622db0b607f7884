// Device service. The devices are advanced in stretches: each stretch ends exactly on the
// nearest device event, so an event happens at its own guest cycle even when one charge
// carried guest time past it. While everything is idle a stretch runs to the next vertical
// blank, so the common service is one pass over the six devices.
//
// The CD-ROM and the root counters, the two dearest to advance and to ask, are advanced only
// when it matters: when one of their functions is called (every one of them brings its device
// up to the cycle the devices stand at first), when their own next event falls in the stretch,
// and before a vertical blank, which runs the host frame. Between those times nothing can tell
// the difference: the device is reached only through its functions, and advancing it in one
// step or in many leaves the same state as long as none of its own events falls in between.
// Their next events are kept as absolute cycles and asked again only after the device was
// touched. Their own event queries do not catch up (the service asks them right after it has
// advanced them), so every other reader asks through psx_device_cycles_to_irq or
// psx_devices_lazy_cycles_to_irq. PSX_DEVICE_SERVICE_POLLED=1 (and the exact mode) advance and
// ask every device in every stretch instead, which is how the tests check that both give the
// same interrupts.
// The devices themselves sit above core: the service reaches them through the device clock
// table (device_clock_hooks.h).
#include "core/time/device_service.h"

#include <cstring>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/check/precise_slices.h"
#include "core/core_test_seams.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/state/netplay_machine.h"
#include "core/state/state_hooks.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_clock_hooks.h"
#include "core/time/idle_note_inline.h"
#include "core/time/scheduled_events.h"
#include "platform/env.h"

namespace {

constexpr u32 kNone = 0xFFFFFFFFu;
constexpr u32 kMaskAll = 0xFFFFFFFFu;  // every event, whether or not its line is enabled
constexpr u32 kStreakMax = 999999u;
constexpr u32 kStreakToSkip = 3;  // the fourth identical pass skips
constexpr u32 kSpuLine = 1u << 9;

inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

constexpr u64 kNever = ~0ull;

struct LazyDevice {
    const PsxLazyDeviceClock *clock;  // its entries in the device clock
    u64 synced;  // the cycle it has been advanced to
    u64 event;   // its next event, absolute (kNever: none), while not stale
    bool stale;  // touched since the event was asked
};

LazyDevice s_lazy[PSX_LAZY_DEVICES] = {
    {&g_psx_device_clock.lazy[PSX_LAZY_CDROM], 0, kNever, true},
    {&g_psx_device_clock.lazy[PSX_LAZY_TIMERS], 0, kNever, true},
};
// What the CD-ROM's next event was worked out with: its pacing waits while DMA takes a sector.
s32 s_cd_event_dma_active = 0;

// The nearest device event (absolute) as the last service or deadline found it with the devices
// current, kept for the next service while nothing could have moved a device's schedule since:
// no I/O access with an effect (g_mmio_effect_count as it was then), neither lazy device touched,
// no restore. A service whose target falls short of it is one stretch, with no need to ask the
// devices again. 0: not known.
u64 s_known_event = 0;
u64 s_known_event_effects = 0;
// The same without the SIO's own event (0: not known), and g_mmio_sio_effect_count as it was. The
// guest polls the SIO's status in a loop while a pad exchange runs, and such a read changes the
// SIO's schedule at most: after accesses to the SIO alone, the kept event is the nearest of this
// one and the SIO's asked again.
u64 s_known_others = 0;
u64 s_known_sio_effects = 0;
s32 s_polled_switch = -1;

[[gnu::noinline]] void read_polled_switch() {
    s_polled_switch = platform_env_flag_is_1("PSX_DEVICE_SERVICE_POLLED") ? 1 : 0;
}

[[gnu::always_inline]] inline bool polled() {
    if (s_polled_switch < 0) [[unlikely]] read_polled_switch();
    return (s_polled_switch | g_event_step_conservative) != 0;
}

// The cycle the devices stand at: inside a service the stretch the loop has reached, outside
// the last cycle serviced.
inline u64 devices_time() { return psx_in_device_service ? psx_cycle_count : s_devices_synced_cycle; }

void lazy_advance(LazyDevice &d, u64 target) {
    while (d.synced < target) {
        const u64 left = target - d.synced;
        const u32 k = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left);
        d.synced += k;  // first: a function of the device called meanwhile finds it current
        d.clock->advance(k);
    }
}

// Brings the device from behind to target, the devices' cycle. Outside a service the device is
// advanced as a service would advance it: the clock at the cycle it reaches, no service
// re-entered.
void catch_up_to(LazyDevice &d, u64 target) {
    if (psx_in_device_service) {
        lazy_advance(d, target);
        return;
    }
    const u64 now = psx_cycle_count;
    psx_cycle_count = target;
    psx_in_device_service = 1;
    lazy_advance(d, target);
    psx_in_device_service = 0;
    psx_cycle_count = now + (psx_cycle_count - target);
}

// Brings the device to the devices' cycle: a compare when it is current.
void catch_up(LazyDevice &d) {
    const u64 target = devices_time();
    if (d.synced < target) catch_up_to(d, target);
}

// The device's own query, made at the devices' cycle (the device being there): the drive keeps
// its waits as cycles of the clock, which outside a service has run on, and counts them from
// where its countdowns (and every other device) stand only when asked there. Inside a service
// the clock is the devices' cycle.
[[gnu::always_inline]] inline u32 ask_at_devices_time(const LazyDevice &d, u32 i_mask) {
    if (psx_in_device_service) return d.clock->cycles_to_irq(i_mask);
    const u64 now = psx_cycle_count;
    psx_cycle_count = devices_time();
    const u32 r = d.clock->cycles_to_irq(i_mask);
    psx_cycle_count = now;
    return r;
}

// After I/O accesses with an effect since the kept event: when every one of them went to the
// SIO, the event is taken again from the others' and the SIO's asked now (`now` being the cycle
// the devices stand at); false when it cannot be.
[[gnu::noinline]] bool refresh_known_event_after_sio(u64 now) {
    if (s_known_others == 0 ||
        g_mmio_effect_count - s_known_event_effects != g_mmio_sio_effect_count - s_known_sio_effects)
        return false;
    const u32 sio = psx_clk_sio_cycles_to_irq(kMaskAll);
    const u64 sio_event = sio == kNone ? kNever : now + sio;
    s_known_event = sio_event < s_known_others ? sio_event : s_known_others;
    s_known_event_effects = g_mmio_effect_count;
    s_known_sio_effects = g_mmio_sio_effect_count;
    return true;
}

// The kept event still holds at the devices' cycle `now` for a stretch to `target`.
[[gnu::always_inline]] inline bool known_event_holds(u64 now, u64 target) {
    if (s_known_event == 0 || s_lazy[PSX_LAZY_CDROM].stale || s_lazy[PSX_LAZY_TIMERS].stale ||
        psx_clk_dma_cdrom_transfer_active() != s_cd_event_dma_active || polled())
        return false;
    if (s_known_event_effects != g_mmio_effect_count && !refresh_known_event_after_sio(now)) return false;
    return s_known_event > target && s_known_event > now;
}

// Keeps the nearest event and the nearest but the SIO's (0: not known).
void keep_known_event(u64 event, u64 others) {
    s_known_event = event;
    s_known_others = others;
    s_known_event_effects = g_mmio_effect_count;
    s_known_sio_effects = g_mmio_sio_effect_count;
}

void forget_known_event() {
    s_known_event = 0;
    s_known_others = 0;
}

void catch_up_all() {
    for (LazyDevice &d : s_lazy) {
        catch_up(d);
        d.stale = true;
    }
}

// Cycles from the devices' cycle to the device's next event (0 when due); poll is polled().
[[gnu::always_inline]] inline u32 lazy_distance(u32 which, bool poll) {
    LazyDevice &d = s_lazy[which];
    if (poll) return ask_at_devices_time(d, kMaskAll);
    if (which == PSX_LAZY_CDROM && psx_clk_dma_cdrom_transfer_active() != s_cd_event_dma_active) d.stale = true;
    const u64 now = devices_time();
    if (d.stale) [[unlikely]] {
        catch_up(d);
        const u32 r = ask_at_devices_time(d, kMaskAll);
        d.event = r == kNone ? kNever : now + r;
        d.stale = false;
        if (which == PSX_LAZY_CDROM) s_cd_event_dma_active = psx_clk_dma_cdrom_transfer_active();
    }
    if (d.event == kNever) return kNone;
    if (d.event <= now) return 0;
    const u64 left = d.event - now;
    return left >= kNone ? kNone - 1u : static_cast<u32>(left);
}

// The nearest device event in the service's sense, at least 1; *dma gets DMA's own and *others
// the nearest of everyone else's (both 0 when due), *no_sio the nearest of all but the SIO's.
u32 next_device_event(u32 *dma, u32 *others, u32 *no_sio = nullptr) {
    const bool poll = polled();
    u32 o = interrupts_cycles_to_vblank();
    o = min_u32(o, lazy_distance(PSX_LAZY_TIMERS, poll));
    o = min_u32(o, lazy_distance(PSX_LAZY_CDROM, poll));
    const u32 m = psx_clk_dma_cycles_to_internal_event();
    o = min_u32(o, psx_spu_sample_event_cycles_to_next());
    if (no_sio) *no_sio = min_u32(o, m);
    o = min_u32(o, psx_clk_sio_cycles_to_irq(kMaskAll));
    if (dma) *dma = m;
    if (others) *others = o;
    const u32 d = min_u32(o, m);
    return d == 0 ? 1u : d;
}
u32 next_device_event() { return next_device_event(nullptr, nullptr); }

// An event `d` cycles after `now` as a kept absolute cycle (kNone: none).
inline u64 event_at(u64 now, u32 d) { return d == kNone ? kNever : now + d; }

// A lazy device's turn in a stretch ending at now: advanced when its event falls in it, when its
// event is not known, or (the CD-ROM) while DMA takes its data.
[[gnu::always_inline]] inline void advance_lazy(u32 which, u64 now, u32 k, bool poll) {
    LazyDevice &d = s_lazy[which];
    if (poll) {
        d.synced = now;
        d.clock->advance(k);
        return;
    }
    if (d.stale || d.event <= now || (which == PSX_LAZY_CDROM && psx_clk_dma_cdrom_transfer_active())) {
        lazy_advance(d, now);
        d.stale = true;
    }
}

// DMA's own events one after another (a block of MDEC data every few cycles, a step of a GPU
// list), up to `span` cycles on while no other device has an event before then: each DMA
// stretch is advanced as the loop below would advance it, and the others, for whom nothing
// happens meanwhile, catch up in one stretch at the end. Not while DMA takes the CD-ROM's data.
// One device advance of k cycles in the post-load probe's counters (only while it runs).
[[gnu::always_inline]] inline void note_advance(u32 k) {
    if (!g_plp_cycle_diag) [[likely]]
        return;
    ++g_plp_adv_calls;
    g_plp_adv_sum += k;
    if (k > g_plp_adv_max_chunk) g_plp_adv_max_chunk = k;
}

void advance_dma_alone(u32 span) {
    note_advance(span);
    const u64 stop = psx_cycle_count + span;
    while (psx_cycle_count < stop) {
        u32 d = psx_clk_dma_cycles_to_internal_event();
        if (d == 0) d = 1;
        const u64 room = stop - psx_cycle_count;
        const u32 step = d < room ? d : static_cast<u32>(room);
        if (step >= 2 && step == d) {
            psx_cycle_count += d - 1;
            psx_clk_dma_advance(d - 1);
            ++psx_cycle_count;
            psx_clk_dma_advance(1);
        } else {
            psx_cycle_count += step;
            psx_clk_dma_advance(step);
        }
    }
    psx_clk_sio_advance(span);
    interrupts_advance_cycles(span);
    psx_spu_sample_event_service();
}

void advance_devices(u32 k) {
    note_advance(k);
    // A vertical blank in this stretch runs the host frame, which may reach any device.
    const bool vblank = interrupts_cycles_to_vblank() <= k;
    psx_cycle_count += k;
    const u64 now = psx_cycle_count;
    const bool poll = polled();
    psx_clk_sio_advance(k);
    advance_lazy(PSX_LAZY_CDROM, now, k, poll);
    psx_clk_dma_advance(k);
    advance_lazy(PSX_LAZY_TIMERS, now, k, poll);
    if (vblank) catch_up_all();
    interrupts_advance_cycles(k);
    if (vblank) for (LazyDevice &d : s_lazy) d.stale = true;
    psx_spu_sample_event_service();
}

[[gnu::noinline]] void run_sample_hook_due(u64 target);

// The guest cycle profiler's marks: nothing to do but a compare while the next mark lies ahead
// within a period (or the profiler is off).
[[gnu::always_inline]] inline void run_sample_hook(u64 target) {
    const u32 period = psx_cycle_sample_period;
    if (period == 0 || (s_next_cycle_sample > target && s_next_cycle_sample - target <= period)) return;
    run_sample_hook_due(target);
}

void run_sample_hook_due(u64 target) {
    const u32 period = psx_cycle_sample_period;
    void (*hook)(u64, u32) = psx_cycle_sample_hook;
    if (!hook) return;
    if (s_next_cycle_sample - 1u >= target + period) {
        // Unscheduled (0) or implausibly far: the first mark is one period ahead.
        s_next_cycle_sample = target + period;
        return;
    }
    if (target < s_next_cycle_sample) return;
    const u64 n = (target - s_next_cycle_sample) / period + 1u;
    s_next_cycle_sample += n * period;
    hook(target, n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(n));
}

}  // namespace

// The tracker's marks the interrupt check's inline note reads (see idle_note_inline.h).
extern "C" {
u64 s_idle_last_stores = 0;
u64 s_idle_last_mmio = 0;
u32 s_idle_between = 0;
u64 s_idle_last_io = 0;
}

namespace {

// Idle-skip tracker beyond what the headers expose.
u32 s_idle_gpr[32];
u32 s_idle_hi = 0;
u32 s_idle_lo = 0;
bool s_idle_pass_between = false;  // the last pass crossed other check points
bool s_idle_pass_io = false;

void idle_forget() {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_between = 0;
}

void idle_snapshot(const CPUState *cpu) {
    std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_have_snap = 1;
}

// Classifies the pass against the snapshot: -1 nothing changed, 1..31 the one register
// that counted down by one, -2 anything else.
s32 idle_classify(const CPUState *cpu, s32 *delta) {
    *delta = 0;
    if (cpu->hi != s_idle_hi || cpu->lo != s_idle_lo) return -2;
    s32 changed = -1;
    for (u32 r = 1; r < 32; ++r) {
        if (cpu->gpr[r] == s_idle_gpr[r]) continue;
        if (changed != -1) return -2;
        changed = static_cast<s32>(r);
    }
    if (changed == -1) return -1;
    const s32 d = static_cast<s32>(cpu->gpr[changed] - s_idle_gpr[changed]);
    if (d != -1) return -2;
    *delta = d;
    return changed;
}

}  // namespace

extern "C" {

u64 s_next_cycle_sample = 0;
u64 s_next_watchdog = 0;
u64 s_next_pc_sample = 0;
u32 psx_cycle_sample_period = 0;
void (*psx_cycle_sample_hook)(u64, u32) = nullptr;
s32 g_plp_cycle_diag = 0;
u64 g_plp_svc_calls = 0;
u64 g_plp_adv_calls = 0;
u64 g_plp_adv_sum = 0;
u32 g_plp_adv_max_chunk = 0;

s32 g_idle_skip_enabled = -1;
s32 g_idle_note_suppress = 0;
u32 s_idle_pc = 0;
s32 s_idle_have_snap = 0;
s32 s_idle_progress_reg = -2;
s32 s_idle_progress_delta = 0;
u32 s_idle_quantum = 0;
u32 s_idle_streak = 0;
u64 s_idle_last_cycle = 0;
u64 g_idle_skip_count = 0;
u64 g_idle_skip_cycles = 0;
u32 g_idle_skip_last_pc = 0;
u32 g_idle_skip_last_quantum = 0;

}  // extern "C"

namespace {

// Sets the deadline at most `event` cycles ahead (the nearest device event's distance).
u32 set_deadline(u32 event) {
    u32 d = min_u32(event, PSX_SERVICE_DEADLINE_MAX);
    const u64 now = psx_cycle_count;
    if (psx_cycle_sample_period != 0 && s_next_cycle_sample > now) {
        const u64 to_sample = s_next_cycle_sample - now;
        if (to_sample < d) d = static_cast<u32>(to_sample);
    }
    psx_next_service_cycle = now + d;
    return d;
}

}  // namespace

extern "C" {

u32 psx_devices_recompute_deadline(void) {
    u32 no_sio = kNone;
    const u32 d = next_device_event(nullptr, nullptr, &no_sio);
    // With the devices current and every one asked, the answer is kept for the next service.
    if (!polled() && s_devices_synced_cycle == psx_cycle_count && !s_lazy[PSX_LAZY_CDROM].stale &&
        !s_lazy[PSX_LAZY_TIMERS].stale)
        keep_known_event(psx_cycle_count + d, no_sio == 0 ? 0 : event_at(psx_cycle_count, no_sio));
    else
        forget_known_event();
    return set_deadline(d);
}

void psx_devices_service_to_now(void) {
    if (g_psx_guest_time_frozen) {
        psx_cycles_frozen_service_step();
        return;
    }
    if (psx_in_device_service) return;
    if (g_plp_cycle_diag) ++g_plp_svc_calls;
    g_psx_cycle_fast_limit = 0;
    psx_in_device_service = 1;
    const u64 target = psx_cycle_count;
    // The nearest device event as the last stretch found it, when that stretch ended short of
    // it (0: not known). Advancing short of every event leaves each device's next event where
    // it was (the CD-ROM's and the root counters' are kept as absolute cycles for that reason),
    // so the deadline needs no second pass over the devices.
    u64 known_event = 0;
    u64 known_others = 0;  // the same without the SIO's (0: not known)
    if (s_devices_synced_cycle < target && target - s_devices_synced_cycle < 0xFFFFFFFFu &&
        interrupts_cycles_to_vblank() != 0 && known_event_holds(s_devices_synced_cycle, target)) {
        // The common service (an I/O access, most often): every device's next event lies past the
        // target, so the loop below would make one stretch to it and keep the event. The same
        // without the loop's questions.
        psx_cycle_count = s_devices_synced_cycle;
        interrupts_service_scheduled_events();
        const u64 from = psx_cycle_count;
        if (from < target) {
            advance_devices(static_cast<u32>(target - from));
            // (Not when a device callback charged cycles meanwhile.)
            if (psx_cycle_count == target && !s_lazy[PSX_LAZY_CDROM].stale && !s_lazy[PSX_LAZY_TIMERS].stale) {
                known_event = s_known_event;
                known_others = s_known_others;
            }
        }
        s_devices_synced_cycle = target;
    } else if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        const bool poll = polled();
        // The scheduled events were serviced at the end of the last stretch (the video clock's
        // advance does it) and nothing since can have made one due.
        bool events_serviced = false;
        for (;;) {
            // A vertical blank held back by an interrupt handler is raised here.
            if (interrupts_cycles_to_vblank() == 0) catch_up_all();
            if (!events_serviced) interrupts_service_scheduled_events();
            events_serviced = true;
            // Cycles charged by device callbacks meanwhile count toward the target.
            if (psx_cycle_count >= target) break;
            const u64 left = target - psx_cycle_count;
            const u32 remaining = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left);
            u32 dma = 0, others = 0, d;
            u64 others_at = 0;
            if (known_event_holds(psx_cycle_count, target)) {
                // Every device's next event is where the last look found it, past the target:
                // the stretch runs to the target (DMA's own event is no nearer either).
                const u64 left_to_event = s_known_event - psx_cycle_count;
                d = left_to_event > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<u32>(left_to_event);
                dma = others = d;
                others_at = s_known_others;
            } else {
                u32 no_sio = kNone;
                d = next_device_event(&dma, &others, &no_sio);
                others_at = no_sio == 0 ? 0 : event_at(psx_cycle_count, no_sio);
            }
            known_event = 0;
            known_others = 0;
            if (dma < others && dma < remaining && others > 1 && !poll && !psx_clk_dma_cdrom_transfer_active()) {
                // Only DMA has events before everyone else's first (or the target): the last
                // cycle before that event is where the common stretches take over again.
                advance_dma_alone(others <= remaining ? others - 1u : remaining);
                continue;
            }
            const u32 step = min_u32(d, remaining);
            if (step >= 2 && step == d) {
                // The stretch ends on an event: the event's own cycle is a step of its own.
                advance_devices(d - 1);
                advance_devices(1);
            } else {
                const u64 from = psx_cycle_count;
                advance_devices(step);
                // (Not when a device callback charged cycles meanwhile.)
                if (step < d && psx_cycle_count == from + step && !poll && !s_lazy[PSX_LAZY_CDROM].stale &&
                    !s_lazy[PSX_LAZY_TIMERS].stale) {
                    known_event = from + d;
                    known_others = others_at;
                }
            }
        }
        s_devices_synced_cycle = target;
    }
    run_sample_hook(target);
    if (known_event > target && psx_cycle_count == target) {
        keep_known_event(known_event, known_others);
        set_deadline(static_cast<u32>(known_event - target));
    } else {
        psx_devices_recompute_deadline();
    }
    psx_in_device_service = 0;
    if (target >= s_next_watchdog) {
        s_next_watchdog = target + PSX_WATCHDOG_MARK_CYCLES;
        starvation_watchdog_check();
    }
    if (target >= s_next_pc_sample) {
        s_next_pc_sample = target + PSX_PC_SAMPLE_MARK_CYCLES;
        starvation_ring_pc_sample();
    }
}

void psx_devices_mmio_sync(void) {
    psx_cyc_batch_flush();
    if (g_psx_guest_time_frozen) {
        psx_cycles_frozen_service_step();
    } else if (s_devices_synced_cycle == psx_cycle_count) {
        psx_devices_recompute_deadline();
    } else {
        psx_devices_service_to_now();
    }
}

u32 psx_devices_run_dma_alone(int (*done)(void)) {
    if (polled() || psx_in_device_service || g_psx_guest_time_frozen || g_ls_replay_active || !done) return 0;
    psx_cyc_batch_flush();
    if (s_devices_synced_cycle != psx_cycle_count) psx_devices_service_to_now();
    if (s_devices_synced_cycle != psx_cycle_count || psx_clk_dma_cdrom_transfer_active()) return 0;
    u32 dma = 0, others = 0;
    next_device_event(&dma, &others);
    if (dma >= others || others <= 1) return 0;
    psx_in_device_service = 1;
    const u64 start = psx_cycle_count;
    const u64 stop = start + others - 1u;
    // Event by event, as a service per event would go: a stretch to the cycle before the
    // event, then the event's own.
    while (psx_cycle_count < stop && !done()) {
        // A GPU list walked on its own goes through in one call, to its end or the stop.
        if (psx_clk_dma_run_gpu_walk_alone(static_cast<u32>(stop - psx_cycle_count)) != 0) continue;
        u32 d = psx_clk_dma_cycles_to_internal_event();
        if (d == 0) d = 1;
        const u64 room = stop - psx_cycle_count;
        const u32 step = d < room ? d : static_cast<u32>(room);
        if (step >= 2 && step == d) {
            psx_cycle_count += d - 1;
            psx_clk_dma_advance(d - 1);
            ++psx_cycle_count;
            psx_clk_dma_advance(1);
        } else {
            psx_cycle_count += step;
            psx_clk_dma_advance(step);
        }
    }
    const u64 moved = psx_cycle_count - start;
    const u32 n = moved > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(moved);
    if (n != 0) {
        psx_clk_sio_advance(n);
        interrupts_advance_cycles(n);
        psx_spu_sample_event_service();
    }
    s_devices_synced_cycle = psx_cycle_count;
    run_sample_hook(psx_cycle_count);
    psx_devices_recompute_deadline();
    psx_in_device_service = 0;
    return n;
}

void psx_device_catch_up(u32 device) {
    if (device >= PSX_LAZY_DEVICES) return;
    LazyDevice &d = s_lazy[device];
    catch_up(d);
    d.stale = true;
}

void psx_device_catch_up_to_read(u32 device) {
    if (device >= PSX_LAZY_DEVICES) return;
    // A device whose event was not known is asked again at the next service, as after any touch;
    // a known one lies past the devices' cycle (a service advances a device at its event and
    // asks it again), so catching up to that cycle leaves the event where it is.
    catch_up(s_lazy[device]);
}

void psx_devices_catch_up_all(void) { catch_up_all(); }

u32 psx_device_cycles_to_irq(u32 device, u32 i_mask) {
    if (device >= PSX_LAZY_DEVICES) return kNone;
    LazyDevice &d = s_lazy[device];
    catch_up(d);
    return ask_at_devices_time(d, i_mask);
}

u32 psx_devices_lazy_cycles_to_irq(u32 i_mask) {
    // Both devices at once (the next-event query's path, made before every compiled block
    // while precise slices are on): one look at the devices' cycle, one query each.
    const u64 at = devices_time();
    for (LazyDevice &d : s_lazy)
        if (d.synced < at) [[unlikely]] catch_up_to(d, at);
    const u64 now = psx_cycle_count;
    psx_cycle_count = at;
    const u32 counters = s_lazy[PSX_LAZY_TIMERS].clock->cycles_to_irq(i_mask);
    const u32 drive = s_lazy[PSX_LAZY_CDROM].clock->cycles_to_irq(i_mask);
    psx_cycle_count = now;
    return min_u32(counters, drive);
}

u32 psx_devices_distance_from_now(u32 distance) {
    if (distance == kNone || (g_psx_guest_time_frozen | g_ls_replay_active) != 0) return distance;
    const u64 at = devices_time();
    const u64 now = psx_cycle_count_now();
    if (now <= at) return distance;
    const u64 passed = now - at;
    return passed >= distance ? 0u : distance - static_cast<u32>(passed);
}

void psx_devices_set_polled(int on) {
    catch_up_all();
    forget_known_event();
    s_polled_switch = on ? 1 : 0;
}

void psx_devices_lazy_resync(void) {
    forget_known_event();
    for (LazyDevice &d : s_lazy) {
        d.synced = s_devices_synced_cycle;
        d.stale = true;
    }
}

int psx_idle_skip_is_enabled(void) {
    if (g_idle_skip_enabled == 0) return 0;  // off: the gates below could only say off too
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = platform_env_flag_is_1("PSX_IDLE_SKIP") ? 1 : 0;
    return g_idle_skip_enabled;
}

u32 psx_idle_cycles_to_next_observable_event(void) {
    // The devices answer from the cycle they stand at, which the charges since the last service
    // have left behind: counted from that cycle, a skip would land past the event by as much.
    // The SPU's sample boundary is counted from the current cycle already.
    const u32 mask = i_mask;
    u32 e = interrupts_cycles_to_vblank();
    e = min_u32(e, psx_devices_lazy_cycles_to_irq(mask));
    e = min_u32(e, psx_clk_dma_cycles_to_deliverable_irq(mask));
    e = min_u32(e, psx_clk_sio_cycles_to_irq(mask));
    e = psx_devices_distance_from_now(e);
    if (mask & kSpuLine) e = min_u32(e, psx_spu_sample_event_cycles_to_next());
    return e == 0 ? 1u : e;
}

u64 psx_device_cycles_behind(u32 device) {
    if (device >= PSX_LAZY_DEVICES) return 0;
    const u64 at = devices_time();
    const u64 synced = s_lazy[device].synced;
    return at > synced ? at - synced : 0;
}

}  // extern "C"

namespace {

void idle_note_pass(CPUState *cpu, u32 pc, u64 now, u64 stores, u64 mmio);

// The tracking behind psx_idle_note_check, once the gates have passed. The interrupt check's
// caller knows it is outside an exception handler. Every check point comes here, so what most
// of them meet (a point inside a pass, another point, a pass that stored or touched a device)
// is handled inline and the end of a quiet pass of the tracked point out of line.
[[gnu::always_inline]] inline void idle_note(CPUState *cpu, u32 pc, bool may_be_in_exception) {
    if (pc == 0 || (g_psx_call_bail | g_precise_mode | g_ls_mode) != 0 ||
        (may_be_in_exception && psx_get_in_exception())) {
        idle_forget();
        return;
    }
    const u64 now = psx_cycle_count;
    const u64 stores = g_guest_store_count;
    const u64 mmio = g_mmio_effect_count;
    if (!psx_idle_track(pc, now, stores, mmio)) idle_note_pass(cpu, pc, now, stores, mmio);
}

// A quiet pass of the tracked point ended: compared with the last one, and skipped over once
// it has repeated often enough.
[[gnu::noinline]] void idle_note_pass(CPUState *cpu, u32 pc, u64 now, u64 stores, u64 mmio) {
    const bool crossed = s_idle_between != 0;
    const bool io = g_mmio_access_count != s_idle_last_io;
    s_idle_between = 0;
    if (!s_idle_have_snap) {
        idle_snapshot(cpu);  // only the snapshot was missing
        psx_idle_reset_pattern();
        psx_idle_mark(now, stores, mmio);
        return;
    }

    s32 delta = 0;
    const s32 reg = idle_classify(cpu, &delta);
    const u64 elapsed = now - s_idle_last_cycle;
    const u32 period = elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(elapsed);
    bool repeat = false;
    if (reg == -2 || period == 0 || period > PSX_IDLE_PERIOD_MAX) {
        psx_idle_reset_pattern();
    } else if (period == s_idle_quantum && reg == s_idle_progress_reg && delta == s_idle_progress_delta &&
               crossed == s_idle_pass_between && io == s_idle_pass_io) {
        repeat = true;
    } else {
        s_idle_quantum = period;
        s_idle_progress_reg = reg;
        s_idle_progress_delta = delta;
        s_idle_pass_between = crossed;
        s_idle_pass_io = io;
        s_idle_streak = 1;
    }
    idle_snapshot(cpu);
    psx_idle_mark(now, stores, mmio);
    if (!repeat) return;

    const u32 old = s_idle_streak;
    if (old <= kStreakMax) {
        s_idle_streak = old + 1;
        if (old < kStreakToSkip) return;
    }

    u32 horizon = psx_idle_cycles_to_next_observable_event();
    if (s_idle_pass_io) {
        // A register the pass reads changes at its device's next event, masked or not.
        const u64 event = s_devices_synced_cycle + next_device_event();
        if (event <= now) return;
        horizon = min_u32(horizon, event - now > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(event - now));
    }
    if (horizon <= period) return;
    // A pass with one check point that reads no register lands on or just past the event,
    // where that point takes the interrupt as it would have; any other pass stops short of
    // the event, so the last stretch runs and the event is met wherever it falls, as it would
    // be.
    const bool short_of_event = s_idle_pass_between || s_idle_pass_io;
    u64 passes = short_of_event ? (static_cast<u64>(horizon) - 1u) / period
                                : (static_cast<u64>(horizon) + period - 1u) / period;
    if (passes == 0) return;
    if (reg > 0) {
        const u32 c = cpu->gpr[reg];
        // A countdown loop is left with at least one pass to run itself.
        const u64 allowed = c == 0 ? 0u : c - 1u;
        if (allowed < passes) passes = allowed;
        if (passes == 0) return;
    }
    const u64 cycles = static_cast<u64>(period) * passes;
    if (cycles > PSX_IDLE_SKIP_MAX_CYCLES) return;

    if (reg > 0) cpu->gpr[reg] -= static_cast<u32>(passes);
    ++g_idle_skip_count;
    g_idle_skip_cycles += cycles;
    g_idle_skip_last_pc = pc;
    g_idle_skip_last_quantum = period;
    psx_advance_cycles(static_cast<u32>(cycles));
    s_idle_streak = 0;
    idle_snapshot(cpu);
    psx_idle_mark(psx_cycle_count, g_guest_store_count, g_mmio_effect_count);
}

}  // namespace

extern "C" {

void psx_idle_note_check(CPUState *cpu, u32 pc) {
    if (g_ls_replay_active || !cpu) return;
    if (!psx_idle_skip_is_enabled() || g_idle_note_suppress != 0) return;
    idle_note(cpu, pc, true);
}

void psx_idle_note_at_check(CPUState *cpu, u32 pc) {
    // psx_idle_skip_is_enabled's gates with the switch known on: a self-check or netplay turns
    // the notes off. The self-check's hook is null unless one was ever started.
    if (g_psx_state_hooks.selfcheck_enabled && psx_selfcheck_enabled()) return;
    if ((g_ls_replay_active | g_idle_note_suppress) != 0 || psx_netplay_active()) return;
    idle_note(cpu, pc, false);
}

void psx_cycles_watchdog_fire(void) {}
void psx_cycles_pc_sample_fire(void) {}

void starvation_ring_record(u32, u32, u32, u32) {}
void starvation_watchdog_heartbeat(void) {}
void starvation_watchdog_check(void) {}
void starvation_ring_dump(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_pc_sample(void) {}
u64 starvation_ring_total(void) { return 0; }
int starvation_ring_get(u64, StarvationRecord *) { return 0; }
}
