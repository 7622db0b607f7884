// The machine's seam to overlay shards and data shards (overlays/), which sit above it. RAM-code
// dispatch and the interpreter hand guest calls to loaded shards; exceptions and the scheduler
// let a shard comparison unwind before they switch or escape; the code guard tells the loader of
// code writes; the bus reports what a data-shard recording reads and writes; the BIOS module
// loader hands modules the callback table shards use. Each goes through this table, which the
// overlay layer fills as the program loads (overlays/overlay_core_hooks.cpp, named in
// QM_HOOK_REGISTRARS): RAM code runs, and modules load, in programs that never run start-up.
// Unarmed, every entry answers as no loader: nothing runs natively, nothing is recorded.
//
// The two words the store and load paths test are owned here, so a plain guest access pays the
// same test of a zero word as before: g_ds_recording (a recording is open) and
// g_overlay_flush_pending_cycles (a shard holds cycles to charge before a store is visible).
#pragma once
#include "util/types.h"

struct CPUState;
namespace qm_module_abi {
struct OverlayCallbacks;
}

extern "C" {

// Non-zero while a data-shard recording is open: the bus then reports reads and writes.
extern s32 g_ds_recording;
// Set while a shard runs: charges the cycles the shard holds before a store becomes visible.
extern void (*g_overlay_flush_pending_cycles)(void);

// The registers an overlay fingerprint keeps of a dispatch.
struct OverlayRegsSnapshot {
    u32 gpr[32];
    u32 hi;
    u32 lo;
};

struct PsxOverlayHooks {
    // Runs guest address in a loaded shard: non-zero when a shard ran it, 0 when none took it.
    int (*dispatch)(CPUState *cpu, u32 target);
    // 1 when the loader is ready and the physical address is an entry candidate of a shard.
    int (*is_candidate)(u32 phys);
    // Runs a call that interpreted code makes into a shard: non-zero when it ran.
    int (*call_native)(CPUState *cpu, u32 target);
    // The resident-code CRC at a physical address; *flag (when not null) is set to 0.
    u32 (*resident_crc_at)(u32 phys, u32 *flag);
    // Overlay fingerprints: the switch, the register snapshot and the log (which answers the
    // record's out-register CRC, 0 when nothing was recorded).
    int (*fp_enabled)(void);
    void (*regs_snap)(OverlayRegsSnapshot *out, const CPUState *cpu);
    u32 (*fp_log)(u32 target, const OverlayRegsSnapshot *snap, CPUState *cpu, int handled);
    // Comparison of a shard's call against the interpreter (diff mode): whether one runs, the
    // clean-up before an escape to the exception frame of an epoch and before a scheduler escape,
    // and 1 when its native half must unwind before a guest thread switch.
    int (*shadow_diff_active)(void);
    void (*shadow_escape_fixup)(u64 epoch);
    void (*shadow_scheduler_escape_fixup)(void);
    int (*shadow_thread_switch_bail)(void);
    // Code watching: code in a watched page was written; a guest store went into a watched page;
    // after a RAM restore the loaded shards validate again.
    void (*note_code_write)(void);
    int (*active_write_check)(u32 phys, u32 width);
    void (*resync_after_restore)(void);
    // Data shards, while recording: bytes read and written; a DMA or host store and a guest
    // thread switch make the call unmemoisable.
    void (*ds_note_read)(u32 addr, u32 width);
    void (*ds_note_write)(u32 addr, u32 width);
    void (*ds_note_dma_write)(void);
    void (*ds_note_thread_switch)(void);
    // BIOS modules: the callback table handed to their init (null: none), the architecture/ABI
    // name of cache paths and build commands, and whether a gcc for building them is at hand.
    const qm_module_abi::OverlayCallbacks *(*callbacks)(void);
    const char *(*arch_abi)(void);
    int (*toolchain_available)(void);
};

// The table in force (never holds a null entry).
extern PsxOverlayHooks g_psx_overlay_hooks;
// Copies the table in (the armed table fills every entry); null returns to no loader.
void psx_overlay_set_hooks(const PsxOverlayHooks *hooks);

}  // extern "C"

inline int psx_ovl_dispatch(CPUState *cpu, u32 target) { return g_psx_overlay_hooks.dispatch(cpu, target); }
inline int psx_ovl_is_candidate(u32 phys) { return g_psx_overlay_hooks.is_candidate(phys); }
inline int psx_ovl_call_native(CPUState *cpu, u32 target) { return g_psx_overlay_hooks.call_native(cpu, target); }
inline u32 psx_ovl_resident_crc_at(u32 phys, u32 *flag) { return g_psx_overlay_hooks.resident_crc_at(phys, flag); }
inline int psx_ovl_fp_enabled() { return g_psx_overlay_hooks.fp_enabled(); }
inline void psx_ovl_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu) { g_psx_overlay_hooks.regs_snap(out, cpu); }
inline u32 psx_ovl_fp_log(u32 target, const OverlayRegsSnapshot *snap, CPUState *cpu, int handled) {
    return g_psx_overlay_hooks.fp_log(target, snap, cpu, handled);
}
inline int psx_ovl_shadow_diff_active() { return g_psx_overlay_hooks.shadow_diff_active(); }
inline void psx_ovl_shadow_escape_fixup(u64 epoch) { g_psx_overlay_hooks.shadow_escape_fixup(epoch); }
inline void psx_ovl_shadow_scheduler_escape_fixup() { g_psx_overlay_hooks.shadow_scheduler_escape_fixup(); }
inline int psx_ovl_shadow_thread_switch_bail() { return g_psx_overlay_hooks.shadow_thread_switch_bail(); }
inline void psx_ovl_note_code_write() { g_psx_overlay_hooks.note_code_write(); }
inline int psx_ovl_active_write_check(u32 phys, u32 width) { return g_psx_overlay_hooks.active_write_check(phys, width); }
inline void psx_ovl_resync_after_restore() { g_psx_overlay_hooks.resync_after_restore(); }
inline void psx_ovl_ds_note_read(u32 addr, u32 width) { g_psx_overlay_hooks.ds_note_read(addr, width); }
inline void psx_ovl_ds_note_write(u32 addr, u32 width) { g_psx_overlay_hooks.ds_note_write(addr, width); }
inline void psx_ovl_ds_note_dma_write() { g_psx_overlay_hooks.ds_note_dma_write(); }
inline void psx_ovl_ds_note_thread_switch() { g_psx_overlay_hooks.ds_note_thread_switch(); }
inline const qm_module_abi::OverlayCallbacks *psx_ovl_callbacks() { return g_psx_overlay_hooks.callbacks(); }
inline const char *psx_ovl_arch_abi() { return g_psx_overlay_hooks.arch_abi(); }
inline int psx_ovl_toolchain_available() { return g_psx_overlay_hooks.toolchain_available(); }
