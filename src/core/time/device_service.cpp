// Device service. The devices are advanced in stretches: each stretch ends exactly on the
// nearest device event, so an event happens at its own guest cycle even when one charge
// carried guest time past it. While everything is idle a stretch runs to the next vertical
// blank, so the common service is one pass over the six devices.
#include "core/time/device_service.h"

#include <cstring>

#include "cdrom/cdrom.h"
#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/check/lockstep.h"
#include "core/check/precise_slices.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/dispatch.h"
#include "core/time/cycles.h"
#include "core/time/cycles_inline.h"
#include "core/time/scheduled_events.h"
#include "devices/dma/dma.h"
#include "devices/sio/sio.h"
#include "devices/timers/timers.h"
#include "platform/env.h"
#include "savestate/netplay.h"
#include "savestate/selfcheck.h"

namespace {

constexpr u32 kMaskAll = 0xFFFFFFFFu;  // every event, whether or not its line is enabled
constexpr u32 kStreakMax = 999999u;
constexpr u32 kStreakToSkip = 3;  // the fourth identical pass skips
constexpr u32 kSpuLine = 1u << 9;

inline u32 min_u32(u32 a, u32 b) { return a < b ? a : b; }

// The nearest device event in the service's sense, at least 1.
u32 next_device_event() {
    u32 d = interrupts_cycles_to_vblank();
    d = min_u32(d, timers_cycles_to_irq(kMaskAll));
    d = min_u32(d, cdrom_cycles_to_irq(kMaskAll));
    d = min_u32(d, dma_cycles_to_internal_event());
    d = min_u32(d, sio_cycles_to_irq(kMaskAll));
    d = min_u32(d, psx_spu_sample_event_cycles_to_next());
    return d == 0 ? 1u : d;
}

void advance_devices(u32 k) {
    psx_cycle_count += k;
    sio_advance(k);
    cdrom_advance(k);
    dma_advance(k);
    timers_advance(k);
    interrupts_advance_cycles(k);
    psx_spu_sample_event_service();
}

void run_sample_hook(u64 target) {
    const u32 period = psx_cycle_sample_period;
    void (*hook)(u64, u32) = psx_cycle_sample_hook;
    if (period == 0 || !hook) return;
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

// Idle-skip tracker beyond what the header exposes.
u32 s_idle_gpr[32];
u32 s_idle_hi = 0;
u32 s_idle_lo = 0;
u64 s_idle_last_stores = 0;
u64 s_idle_last_mmio = 0;

void idle_forget() {
    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
}

void idle_reset_pattern() {
    s_idle_streak = 0;
    s_idle_quantum = 0;
    s_idle_progress_reg = -2;
    s_idle_progress_delta = 0;
}

void idle_snapshot(const CPUState *cpu) {
    std::memcpy(s_idle_gpr, cpu->gpr, sizeof s_idle_gpr);
    s_idle_hi = cpu->hi;
    s_idle_lo = cpu->lo;
    s_idle_have_snap = 1;
}

void idle_mark(u64 now, u64 stores, u64 mmio) {
    s_idle_last_cycle = now;
    s_idle_last_stores = stores;
    s_idle_last_mmio = mmio;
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

u32 psx_devices_recompute_deadline(void) {
    u32 d = min_u32(next_device_event(), PSX_SERVICE_DEADLINE_MAX);
    const u64 now = psx_cycle_count;
    if (psx_cycle_sample_period != 0 && s_next_cycle_sample > now) {
        const u64 to_sample = s_next_cycle_sample - now;
        if (to_sample < d) d = static_cast<u32>(to_sample);
    }
    psx_next_service_cycle = now + d;
    return d;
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
    if (s_devices_synced_cycle < target) {
        psx_cycle_count = s_devices_synced_cycle;
        for (;;) {
            interrupts_service_scheduled_events();
            // Cycles charged by device callbacks meanwhile count toward the target.
            if (psx_cycle_count >= target) break;
            const u64 left = target - psx_cycle_count;
            const u32 remaining = left > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(left);
            const u32 d = next_device_event();
            const u32 step = min_u32(d, remaining);
            if (step >= 2 && step == d) {
                // The stretch ends on an event: the event's own cycle is a step of its own.
                advance_devices(d - 1);
                advance_devices(1);
            } else {
                advance_devices(step);
            }
        }
        s_devices_synced_cycle = target;
    }
    run_sample_hook(target);
    psx_devices_recompute_deadline();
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

int psx_idle_skip_is_enabled(void) {
    if (psx_netplay_active() || psx_selfcheck_enabled()) return 0;
    if (g_idle_skip_enabled < 0) g_idle_skip_enabled = platform_env_flag_is_1("PSX_IDLE_SKIP") ? 1 : 0;
    return g_idle_skip_enabled;
}

u32 psx_idle_cycles_to_next_observable_event(void) {
    const u32 mask = i_mask;
    u32 e = interrupts_cycles_to_vblank();
    e = min_u32(e, timers_cycles_to_irq(mask));
    e = min_u32(e, cdrom_cycles_to_irq(mask));
    e = min_u32(e, dma_cycles_to_deliverable_irq(mask));
    e = min_u32(e, sio_cycles_to_irq(mask));
    if (mask & kSpuLine) e = min_u32(e, psx_spu_sample_event_cycles_to_next());
    return e == 0 ? 1u : e;
}

void psx_idle_note_check(CPUState *cpu, u32 pc) {
    if (g_ls_replay_active || !cpu) return;
    if (!psx_idle_skip_is_enabled() || g_idle_note_suppress != 0) return;
    if (pc == 0 || psx_get_in_exception() || g_psx_call_bail || g_precise_mode || g_ls_mode) {
        idle_forget();
        return;
    }
    const u64 now = psx_cycle_count;
    const u64 stores = g_guest_store_count;
    const u64 mmio = g_mmio_access_count;
    const bool quiet = stores == s_idle_last_stores && mmio == s_idle_last_mmio;
    if (pc != s_idle_pc || !s_idle_have_snap || !quiet) {
        if (pc == s_idle_pc && quiet) {
            idle_snapshot(cpu);  // only the snapshot was missing
        } else {
            s_idle_pc = pc;
            s_idle_have_snap = 0;
        }
        idle_reset_pattern();
        idle_mark(now, stores, mmio);
        return;
    }

    s32 delta = 0;
    const s32 reg = idle_classify(cpu, &delta);
    const u64 elapsed = now - s_idle_last_cycle;
    const u32 period = elapsed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(elapsed);
    bool repeat = false;
    if (reg == -2 || period == 0 || period > PSX_IDLE_PERIOD_MAX) {
        idle_reset_pattern();
    } else if (period == s_idle_quantum && reg == s_idle_progress_reg && delta == s_idle_progress_delta) {
        repeat = true;
    } else {
        s_idle_quantum = period;
        s_idle_progress_reg = reg;
        s_idle_progress_delta = delta;
        s_idle_streak = 1;
    }
    idle_snapshot(cpu);
    idle_mark(now, stores, mmio);
    if (!repeat) return;

    const u32 old = s_idle_streak;
    if (old <= kStreakMax) {
        s_idle_streak = old + 1;
        if (old < kStreakToSkip) return;
    }

    const u32 horizon = psx_idle_cycles_to_next_observable_event();
    if (horizon <= period) return;
    u64 passes = (static_cast<u64>(horizon) + period - 1u) / period;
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
    idle_mark(psx_cycle_count, g_guest_store_count, g_mmio_access_count);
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
