// Levers for the tests and benchmarks of core/: resets of process-wide state, a replaced BIOS
// model table, the interpreter's block switch, and readings of internal tables and state. The
// program never calls these; they are kept out of the subsystem's own headers, which declare
// only its interface.
#pragma once

#include "core/bios/bios_module.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/dispatch/fntrace.h"
#include "core/trace/event_ring.h"
#include "util/types.h"

extern "C" {

// The known-model table to use instead of psx_known_bios_images (null restores it).
void psx_bios_module_set_known_images(const PSXKnownBiosImage *rows, u32 count);

// The routing table for one width (1, 2 or 4 bytes) and direction; null for another width.
const MmioRoute *mmio_route_table(u32 width, int write, u32 *rows);

// The last interrupt evaluation's outcome (0xFFFF before the first; PSX_IRQ_OUTCOME_*).
u16 psx_interrupt_last_outcome(void);
// The switch that waits for a safe check point: 1 with from and target when one waits.
int psx_defer_switch_pending(u32 *from, u32 *target);

// Forgets every guest thread record, freeing the fibers made for them (except the running
// one), and the decided stack size.
void psx_host_threads_reset(void);

// Empties the ledger of wild returns.
void psx_bail_ledger_reset(void);

// Host-stack bytes in use above which compiled entry from the interpreter raises the bail
// (PSX_MIXED_STACK_KB, read once); 0 when the check is off (PSX_MIXED_OWNER "0...").
u64 psx_mixed_stack_limit_bytes(void);

// Sets g_dirty_write_hook and puts the pages it must see back on the observed list.
void dirty_ram_set_write_hook(void (*hook)(u32 phys));

// Every device is advanced and asked in every stretch (polled) while PSX_DEVICE_SERVICE_POLLED=1
// or the exact mode is on; this overrides the switch.
void psx_devices_set_polled(int on);

// The text-translation hook in force at dispatch (null when none).
PSXDispatchTextHook fntrace_text_hook(void);

// The dome expansion's ratio as the projection uses it.
void gte_ws_get_dome_ratio(s32 *num, s32 *den);

// The instruction-cache shadow's state.
s32 psx_icache_shadow_state(void);

// Number of events recorded since start or the last clear.
u64 event_ring_total(void);
// The record of running sequence seq: 1 when the ring still holds it.
int event_ring_get(u64 seq, EventRingRecord *out);

}  // extern "C"

namespace psx_interp {

// Turns the interpreter's decoded blocks on or off (the two paths are compared).
void interp_blocks_set_enabled(int on);

}  // namespace psx_interp

namespace Quillmere::GTE {

// The hardware's unsigned reciprocal division of h by sz3 (valid for h < 2 * sz3).
u32 gte_divide(u32 h, u32 sz3);
// The 257-entry reciprocal table, built on first use.
const u8 *gte_div_table(void);

}  // namespace Quillmere::GTE
