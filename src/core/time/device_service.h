// Device service: bringing the devices up to the current guest cycle at deadlines and
// before I/O accesses, in stretches that end exactly on each device event, and idle
// skipping (jumping guest time over loops that only wait for the next observable event).
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    PSX_SERVICE_DEADLINE_MAX = 0x4000u,  // the deadline is never further ahead than this
    PSX_IDLE_PERIOD_MAX = 0x8000u,       // longest loop pass that idle skipping recognises
    PSX_IDLE_SKIP_MAX_CYCLES = 1200000u,  // a longer skip is not made at all
    PSX_WATCHDOG_MARK_CYCLES = 0x10000u,
    PSX_PC_SAMPLE_MARK_CYCLES = 0x100000u,
};

// Advances every device from the synced cycle to psx_cycle_count, runs the sample hook and
// the marks, and recomputes the deadline. No re-entry; frozen time only moves the deadline.
void psx_devices_service_to_now(void);
// Called before every I/O register access: flushes the batch and services when behind.
void psx_devices_mmio_sync(void);
// Sets psx_next_service_cycle to the nearest device event (1..0x4000 ahead) and returns
// the distance.
u32 psx_devices_recompute_deadline(void);

// Devices the service advances only when it matters (see device_service.cpp).
enum : u32 { PSX_LAZY_CDROM = 0, PSX_LAZY_TIMERS = 1, PSX_LAZY_DEVICES = 2 };
// Brings a lazily advanced device up to the cycle the devices stand at and takes its next
// event as unknown. Every function of the device but its advance and its event query calls
// this first; it costs a compare when the device is current.
void psx_device_catch_up(u32 device);
// The same for a read that changes nothing in the device (a status register): the device is
// brought to the devices' cycle, short of its next event, which therefore stays known.
void psx_device_catch_up_to_read(u32 device);
// The same for every such device: for whatever reads or stores the devices' state whole.
void psx_devices_catch_up_all(void);
// A lazily advanced device's cycles to its next interrupt that i_mask admits (0xFFFFFFFF for
// none), asked as the service asks it: the device brought to the devices' cycle first (as a read,
// so its kept event stays known) and the answer counted from that cycle. The device's own query
// answers from wherever the device was last advanced, which may lie far behind: every reader
// outside the service asks here.
u32 psx_device_cycles_to_irq(u32 device, u32 i_mask);
// The nearer of the two devices' answers, each asked so.
u32 psx_devices_lazy_cycles_to_irq(u32 i_mask);
// A distance the devices answer (counted from the cycle they stand at) counted from the current
// guest cycle, which the charges since the last service have moved on: 0 once that cycle has
// reached it; 0xFFFFFFFF (none) stays. While guest time is frozen or a lockstep replay moves the
// clock the devices do not follow it, and the distance stands as they answer it.
u32 psx_devices_distance_from_now(u32 distance);
// How many cycles a lazily advanced device stands behind the devices' cycle (0 when current).
// It only reads, so a reader that may not advance the device (another thread) can project the
// device's state forward by it; a service running meanwhile may leave the answer torn.
u64 psx_device_cycles_behind(u32 device);
// After the devices' state and the synced cycle were set from elsewhere (a restore, or the exact
// mode, which steps every device itself): the lazy devices stand at the synced cycle and their
// next events are asked again.
void psx_devices_lazy_resync(void);
// While the CPU is held for a transfer: DMA is advanced from its event to its next as services
// at those cycles would advance it, until done() answers true or another device's event comes
// next; the other devices then catch up in one stretch. A GPU list walked with no other transfer
// under way goes to its end (or that event) in one go, so done() is asked between such runs. Returns the cycles advanced (0 when
// nothing could be, e.g. another event is due first or the devices are polled).
u32 psx_devices_run_dma_alone(int (*done)(void));

// Service marks: next cycle-sample, starvation-watchdog and PC-sample cycles (0 = unset).
extern u64 s_next_cycle_sample;
extern u64 s_next_watchdog;
extern u64 s_next_pc_sample;

// The guest cycle profiler's hook, called with (now, periods passed) when sample marks
// are passed; period 0 = off.
extern u32 psx_cycle_sample_period;
extern void (*psx_cycle_sample_hook)(u64 now, u32 periods);

// While g_plp_cycle_diag is set (the post-load probe runs), every service counts itself in
// g_plp_svc_calls and every advance of the devices counts itself, its cycles and the largest
// advance in the g_plp_adv_ counters.
extern s32 g_plp_cycle_diag;
extern u64 g_plp_svc_calls;
extern u64 g_plp_adv_calls;
extern u64 g_plp_adv_sum;
extern u32 g_plp_adv_max_chunk;

// Idle skipping. The switch is -1 until read (from PSX_IDLE_SKIP) or set at start-up.
extern s32 g_idle_skip_enabled;
extern s32 g_idle_note_suppress;  // above 0: loops are not noted
int psx_idle_skip_is_enabled(void);
// At an interrupt check point with nothing pending, pc being where execution resumes.
void psx_idle_note_check(CPUState *cpu, u32 pc);
// The interrupt check's own note, which runs at every check point: outside an exception handler,
// with the switch found on (above 0); the remaining gates and the tracking in one call.
void psx_idle_note_at_check(CPUState *cpu, u32 pc);
// The horizon idle skipping jumps to: the next event that can raise an unmasked interrupt
// or the next vblank, counted from the current cycle, at least 1.
u32 psx_idle_cycles_to_next_observable_event(void);

// Idle-skip tracker, reset after a save-state restore.
extern u32 s_idle_pc;            // tracked check-point PC, 0 = none
extern s32 s_idle_have_snap;     // a register snapshot is held
extern s32 s_idle_progress_reg;  // -2 no pattern, -1 no register changes, else the register
extern s32 s_idle_progress_delta;
extern u32 s_idle_quantum;  // cycles per loop pass
extern u32 s_idle_streak;
extern u64 s_idle_last_cycle;

// Idle-skip statistics.
extern u64 g_idle_skip_count;
extern u64 g_idle_skip_cycles;
extern u32 g_idle_skip_last_pc;
extern u32 g_idle_skip_last_quantum;

// Watchdog and PC-sample actions; nothing calls them in this build.
void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

// The starvation ring. Its callers exist, but the ring keeps nothing in this build.
struct StarvationRecord {
    u64 seq;
    u32 kind;
    u64 cycle;
    u64 host_us;
    u32 func;
    u32 store_pc;
    u32 in_exception;
};
void starvation_ring_record(u32 kind, u32 a, u32 b, u32 c);
void starvation_watchdog_heartbeat(void);
void starvation_watchdog_check(void);
void starvation_ring_dump(void);
void starvation_ring_reset(void);
void starvation_ring_pc_sample(void);
u64 starvation_ring_total(void);
int starvation_ring_get(u64 index, StarvationRecord *out);
}
