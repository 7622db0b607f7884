// Guest cycle accounting: the state behind the inline charging functions, the exact path,
// the brackets that stop or discard guest time, and the boot and restore resets.
#include "core/time/cycles.h"

#include <cstring>

#include "core/dispatch/ram_dispatch.h"
#include "core/state/state_hooks.h"
#include "core/time/cycles_inline.h"
#include "core/time/device_clock_hooks.h"
#include "core/time/scheduled_events.h"
#include "platform/env.h"

namespace {

u64 s_freeze_start = 0;
u64 s_freeze_limit = 0;
void (*s_freeze_overrun)(u64) = nullptr;
u8 s_uncharged_active = 0;
u8 s_uncharged_thawed = 0;
u8 s_cycle_replay_active = 0;
u64 s_cycle_replay_live = 0;

void save_state(PSXCycleFreezeState *save) {
    save->cycle_count = psx_cycle_count;
    save->next_service_cycle = psx_next_service_cycle;
    save->fast_limit = g_psx_cycle_fast_limit;
    save->batch = g_psx_cyc_batch;
    save->batch_limit = g_psx_cyc_batch_limit;
    save->local_acc = g_psx_cyc_local_acc;
    save->local_acc_value = g_psx_cyc_local_acc ? *g_psx_cyc_local_acc : 0u;
    save->in_device_service = psx_in_device_service;
    save->bb_defer = g_psx_cyc_bb_defer;
    PSXCycleScaleSnapshot scale{};
    psx_guest_cycle_scale_snapshot(&scale);
    save->scale_frac = static_cast<u16>(scale.frac);
    save->scale_gate_open = static_cast<s32>(scale.gate_open);
    save->scale_ram_gate_open = static_cast<s32>(scale.ram_gate_open);
}

// Freezes time for a bracket: the batch and the accumulator registration are set aside (the
// record keeps them), and the devices get their first frozen deadline.
void enter_frozen(u64 limit, void (*overrun)(u64)) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_local_acc = nullptr;
    psx_in_device_service = 0;
    s_freeze_start = psx_cycle_count;
    s_freeze_limit = limit;
    s_freeze_overrun = overrun;
    g_psx_guest_time_frozen = 1;
    psx_next_service_cycle = psx_cycle_count + PSX_FROZEN_SERVICE_STEP;
    g_psx_cycle_fast_limit = 0;
}

void restore_batch_state(const PSXCycleFreezeState *save) {
    g_psx_cyc_batch = save->batch;
    g_psx_cyc_batch_limit = save->batch_limit;
    g_psx_cyc_local_acc = save->local_acc;
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = save->local_acc_value;
    psx_in_device_service = save->in_device_service;
    g_psx_cyc_bb_defer = save->bb_defer;
}

// Exact mode: every cycle is its own device step, with the scheduled events serviced after
// each one.
void step_devices_one_by_one(u32 n) {
    interrupts_service_scheduled_events();
    for (u32 i = 0; i < n; ++i) {
        ++psx_cycle_count;
        psx_clk_sio_advance(1);
        psx_clk_lazy_advance(PSX_LAZY_CDROM, 1);
        psx_clk_dma_advance(1);
        psx_clk_lazy_advance(PSX_LAZY_TIMERS, 1);
        interrupts_advance_cycles(1);
        psx_spu_sample_event_service();
        interrupts_service_scheduled_events();
    }
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    // The lazily advanced devices were stepped with the rest: a function of theirs must not
    // advance them over the same cycles again.
    psx_devices_lazy_resync();
}

// Out-of-line copies of the inline charging functions, for callback tables that need an
// address. Naming them here keeps one copy in the core library whatever else inlines them.
struct ChargeEntryPoints {
    void (*cyc_charge)(u32);
    void (*cpu_charge)(u32);
    void (*advance_cycles)(u32);
    void (*batch_flush)(void);
    void (*cyc_step)(CPUState *, u32);
    u32 (*load_word)(CPUState *, u32, u32, u32);
    u16 (*load_half)(CPUState *, u32, u32, u32);
    void (*icache_fetch)(CPUState *, u32);
};

[[gnu::used]] const ChargeEntryPoints s_charge_entry_points = {
    psx_cyc_charge, psx_cpu_charge,    psx_advance_cycles, psx_cyc_batch_flush,
    psx_cyc_step,   psx_cyc_load_word, psx_cyc_load_half,  psx_icache_fetch,
};

}  // namespace

extern "C" {

u64 psx_cycle_count = 0;
u32 g_psx_cyc_batch = 0;
u32 g_psx_cyc_batch_limit = 0;
s32 g_psx_cyc_bb_defer = 0;
u32 *g_psx_cyc_local_acc = nullptr;
u64 psx_next_service_cycle = 0;
s32 psx_in_device_service = 0;
u64 s_devices_synced_cycle = 0;
s32 g_event_step_conservative = 0;
u64 g_psx_cycle_fast_limit = 0;
s32 g_psx_guest_time_frozen = 0;
s32 g_psx_render_pass_active = 0;

u64 psx_get_cycle_count(void) {
    u64 now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
    return now;
}

void psx_advance_cycles_slow(u32 n) {
    if (g_ls_replay_active) {
        // A lockstep replay only moves the counter inside a cycle replay; devices never run.
        if (s_cycle_replay_active) psx_cycle_count += n;
        return;
    }
    if (n == 0) return;
    if (g_psx_guest_time_frozen) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle) psx_cycles_frozen_service_step();
        return;
    }
    if (!g_event_step_conservative) {
        psx_cycle_count += n;
        if (psx_cycle_count >= psx_next_service_cycle && !psx_in_device_service) psx_devices_service_to_now();
        return;
    }
    step_devices_one_by_one(n);
}

void psx_cycles_frozen_service_step(void) {
    psx_next_service_cycle = psx_cycle_count + PSX_FROZEN_SERVICE_STEP;
    g_psx_cycle_fast_limit = 0;
    if (s_freeze_limit == 0 || psx_cycle_count - s_freeze_start <= s_freeze_limit) return;
    if (s_uncharged_active) {
        // The window ran too long: time thaws and the devices catch up at the next charge.
        g_psx_guest_time_frozen = 0;
        s_freeze_limit = 0;
        s_uncharged_thawed = 1;
        psx_next_service_cycle = 0;
        return;
    }
    void (*overrun)(u64) = s_freeze_overrun;
    s_freeze_overrun = nullptr;
    if (overrun) overrun(s_freeze_limit);
}

void psx_event_step_conservative_env_init(void) {
    g_event_step_conservative = platform_env_flag_is_1("PSX_EVENT_STEP_CONSERVATIVE") ? 1 : 0;
}

int psx_cycle_freeze_begin(PSXCycleFreezeState *save, u64 limit, void (*overrun)(u64)) {
    if (!save || g_psx_guest_time_frozen) return 0;
    save_state(save);
    enter_frozen(limit, overrun);
    g_psx_render_pass_active = 1;
    return 1;
}

void psx_cycle_freeze_end(PSXCycleFreezeState *save) {
    g_psx_render_pass_active = 0;
    g_psx_guest_time_frozen = 0;
    s_freeze_overrun = nullptr;
    s_freeze_limit = 0;
    if (!save) return;
    psx_cycle_count = save->cycle_count;
    psx_next_service_cycle = save->next_service_cycle;
    g_psx_cycle_fast_limit = save->fast_limit;
    restore_batch_state(save);
    const PSXCycleScaleSnapshot scale{save->scale_frac, static_cast<u32>(save->scale_gate_open != 0),
                                      static_cast<u32>(save->scale_ram_gate_open != 0)};
    psx_guest_cycle_scale_restore(&scale);
}

int psx_cycle_uncharged_begin(PSXCycleFreezeState *save, u64 limit) {
    if (!save || g_psx_guest_time_frozen) return 0;
    save_state(save);
    enter_frozen(limit, nullptr);
    s_uncharged_active = 1;
    s_uncharged_thawed = 0;
    return 1;
}

u64 psx_cycle_uncharged_counted(void) {
    if (!s_uncharged_active) return 0;
    return psx_cycle_count + g_psx_cyc_batch - s_freeze_start;
}

int psx_cycle_uncharged_end(PSXCycleFreezeState *save) {
    const bool thawed = s_uncharged_thawed != 0;
    g_psx_guest_time_frozen = 0;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_freeze_limit = 0;
    if (!save) return 0;
    if (thawed) {
        // The window's cycles stay charged, including those it left in the batch.
        if (g_psx_cyc_batch != 0) {
            const u32 batch = g_psx_cyc_batch;
            g_psx_cyc_batch = 0;
            g_psx_cyc_batch_limit = 0;
            psx_cycle_count += batch;
        }
    } else {
        psx_cycle_count = save->cycle_count;
        psx_next_service_cycle = save->next_service_cycle;
        g_psx_cycle_fast_limit = save->fast_limit;
    }
    restore_batch_state(save);
    return thawed ? 0 : 1;
}

int psx_cycle_replay_begin(u64 start) {
    if (!g_ls_replay_active || s_cycle_replay_active) return 0;
    s_cycle_replay_live = psx_cycle_count;
    psx_cycle_count = start;
    s_cycle_replay_active = 1;
    return 1;
}

int psx_cycle_replay_running(void) { return s_cycle_replay_active; }

u64 psx_cycle_replay_end(void) {
    const u64 replayed = psx_cycle_count;
    if (s_cycle_replay_active) {
        psx_cycle_count = s_cycle_replay_live;
        s_cycle_replay_active = 0;
    }
    return replayed;
}

void psx_cycles_reset_for_boot(void) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    psx_cycle_count = 0;
    s_devices_synced_cycle = 0;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    g_psx_cycle_fast_limit = 0;
    s_next_watchdog = 0;
    s_next_pc_sample = 0;
    s_next_cycle_sample = 0;
    // No bracket survives a boot.
    g_psx_guest_time_frozen = 0;
    g_psx_render_pass_active = 0;
    s_freeze_start = 0;
    s_freeze_limit = 0;
    s_freeze_overrun = nullptr;
    s_uncharged_active = 0;
    s_uncharged_thawed = 0;
    s_cycle_replay_active = 0;
    s_cycle_replay_live = 0;
    psx_devices_lazy_resync();
}

void psx_cycles_resync_after_restore(CPUState *cpu) {
    if (g_psx_cyc_local_acc) *g_psx_cyc_local_acc = 0;
    g_psx_cyc_local_acc = nullptr;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    g_psx_cyc_bb_defer = 0;
    s_devices_synced_cycle = psx_cycle_count;
    psx_next_service_cycle = 0;
    psx_in_device_service = 0;
    psx_devices_lazy_resync();

    s_idle_pc = 0;
    s_idle_streak = 0;
    s_idle_have_snap = 0;
    s_idle_progress_reg = -2;
    s_idle_last_cycle = psx_cycle_count;

    if (cpu) {
        if (!g_boot_state_cpu_timing_restored) {
            cpu->muldiv_busy_until = psx_cycle_count;
            cpu->gte_busy_until = psx_cycle_count;
            std::memset(cpu->load_countdown, 0, sizeof cpu->load_countdown);
            cpu->load_slot = 0;
            cpu->load_prev = PSX_LOAD_NONE;
            cpu->load_pending = PSX_LOAD_NONE;
        } else {
            // Restored interlock bytes index the countdown array: a damaged state must not
            // send them outside it.
            cpu->load_slot &= 0x1Fu;
            if (cpu->load_pending > PSX_LOAD_NONE) cpu->load_pending = PSX_LOAD_NONE;
        }
    }
    g_boot_state_cpu_timing_restored = 0;
    dirty_ram_ld_delay_discard();
    return dirty_ram_irq_ambient_resync_after_restore();
}

}  // extern "C"
