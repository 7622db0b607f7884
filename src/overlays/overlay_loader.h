// Overlay loader: runs compiled overlay shards in place of interpreted RAM code.
#pragma once
#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {
// The registers an overlay fingerprint keeps of a dispatch.
struct OverlayRegsSnapshot {
    u32 gpr[32];
    u32 hi;
    u32 lo;
};
// Runs guest address in a loaded shard: non-zero when a shard ran it (`pc` as it left it),
// 0 when none took it and nothing ran.
int overlay_loader_dispatch(CPUState *cpu, u32 target);
// 1 when the loader is ready and the physical address is an entry candidate of a shard.
int overlay_loader_is_candidate(u32 phys);
// Runs a call that interpreted code makes into a shard: non-zero when it ran.
int overlay_loader_call_native(CPUState *cpu, u32 target);
// The resident-code CRC at a physical address; *flag (when not null) is set to 0.
u32 psx_overlay_resident_crc_at(u32 phys, u32 *flag);
// Overlay fingerprints: the switch (PSX_OVERLAY_FP_LOG), the register snapshot and the log.
int overlay_fp_enabled(void);
void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu);
void overlay_fp_log(u32 target, const OverlayRegsSnapshot *snap, CPUState *cpu, int handled);
// Set while a shard runs: charges the cycles the shard holds before a store becomes visible.
extern void (*g_overlay_flush_pending_cycles)(void);

// Non-zero while a shard is being compared against the interpreter (never, until shards run).
int psx_overlay_shadow_diff_active(void);

// Clean-up before an escape to the exception frame of the given epoch, and before a scheduler
// escape; nothing to clean while no shard runs.
void overlay_loader_shadow_escape_fixup(u64 epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// 1 when a native overlay frame must unwind before a guest thread switch (it raises the bail);
// 0 while no shard runs.
int overlay_loader_shadow_native_thread_switch_bail(void);

// Code watching: code in a watched page was written (or RAM was restored); a guest store went
// into a watched page (the result is of no use to the bus); after a RAM restore the loaded
// shards validate again.
void overlay_loader_note_code_write(void);
int overlay_loader_active_write_check(u32 phys, u32 width);
void overlay_loader_resync_validation_after_restore(void);
}
