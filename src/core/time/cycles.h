// Guest cycle accounting: the one guest clock, the batch that keeps charging cheap, and the
// brackets that stop or discard guest time (render passes, uncharged mod calls, lockstep
// cycle replays). The charging functions themselves are inline in core/time/cycles_inline.h.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_CYCLES_PER_SECOND = 33868800u,
    PSX_CYC_BATCH_MAX = 64u,          // a batch never runs more than this past the deadline
    PSX_FROZEN_SERVICE_STEP = 0x4000u,  // deadline distance while guest time is frozen
    PSX_CYC_ACC_MAX = 0x0FFFFFFFu,    // a shard accumulator is flushed before passing this
};

// State of the cycle unit (emulation thread only; other threads may read the counter stale).
extern u64 psx_cycle_count;        // committed cycles (without batch and shard accumulator)
extern u32 g_psx_cyc_batch;        // charged, not yet committed
extern u32 g_psx_cyc_batch_limit;  // batch size at which it commits; fixed when a batch starts
extern s32 g_psx_cyc_bb_defer;     // generated-function depth: charges batch without a limit
extern u32 *g_psx_cyc_local_acc;   // shard accumulator; charges go there while set
extern u64 psx_next_service_cycle;  // deadline; 0 = service at the next charge
extern s32 psx_in_device_service;   // a service runs: charges are only counted
extern u64 s_devices_synced_cycle;  // cycle the devices have been advanced to
extern s32 g_event_step_conservative;  // exact mode: devices stepped cycle by cycle
extern u64 g_psx_cycle_fast_limit;  // direct-add ceiling of the fast paths; 0 = off
extern s32 g_psx_guest_time_frozen;  // devices are not advanced (render pass or uncharged window)
extern s32 g_psx_render_pass_active;  // non-zero while a render pass re-runs guest code

// What a caller of the freeze or uncharged bracket keeps for the end of the bracket.
struct PSXCycleFreezeState {
    u64 cycle_count;
    u64 next_service_cycle;
    u64 fast_limit;
    u32 batch;
    u32 batch_limit;
    u32 *local_acc;
    u32 local_acc_value;  // 0 when no accumulator was registered
    s32 in_device_service;
    s32 bb_defer;
    u16 scale_frac;
    s32 scale_gate_open;
    s32 scale_ram_gate_open;
};

// Current guest time: committed count + batch + the registered shard accumulator.
u64 psx_get_cycle_count(void);

// The exact path: lockstep replay, conservative mode and frozen time.
void psx_advance_cycles_slow(u32 n);

// Reads PSX_EVENT_STEP_CONSERVATIVE once during device initialisation.
void psx_event_step_conservative_env_init(void);

// Render-pass bracket: time is frozen, the pass's cycles are discarded at the end. Begin is
// refused (0) for a null record or while time is already frozen; overrun is called once
// when the pass runs more than limit cycles (0 = no limit).
int psx_cycle_freeze_begin(PSXCycleFreezeState *save, u64 limit, void (*overrun)(u64));
void psx_cycle_freeze_end(PSXCycleFreezeState *save);

// Uncharged window around a mod's guest call. Begin is refused (0) for a null record or while
// time is frozen at all: an open window or a render pass. A window that stays within limit has
// its cycles discarded (end returns 1); one that passes it thaws at the next deadline and its
// cycles stay charged (end returns 0).
int psx_cycle_uncharged_begin(PSXCycleFreezeState *save, u64 limit);
u64 psx_cycle_uncharged_counted(void);
int psx_cycle_uncharged_end(PSXCycleFreezeState *save);

// Lockstep cycle replay: runs the counter from start during a lockstep replay and puts the
// live counter back at the end (which returns the replayed counter).
int psx_cycle_replay_begin(u64 start);
u64 psx_cycle_replay_end(void);
// 1 while a cycle replay runs: code replayed then is timed as it is live.
int psx_cycle_replay_running(void);

void psx_cycles_reset_for_boot(void);
void psx_cycles_resync_after_restore(CPUState *cpu);

// The deadline step while time is frozen: moves the deadline on and applies the limit
// action of the open freeze or window. Shared with the device service.
void psx_cycles_frozen_service_step(void);

}  // extern "C"
