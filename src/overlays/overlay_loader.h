// Overlay loader: runs compiled overlay shards in place of interpreted RAM code.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "core/overlay_hooks.h"  // OverlayRegsSnapshot, g_overlay_flush_pending_cycles
#include "util/types.h"

// The machine reaches the entries below through core/overlay_hooks.h.
extern "C" {
// Runs guest address in a loaded shard: non-zero when a shard ran it (`pc` as it left it),
// 0 when none took it and nothing ran.
int overlay_loader_dispatch(CPUState *cpu, u32 target);
// 1 when the loader is ready and the physical address is an entry candidate of a shard.
int overlay_loader_is_candidate(u32 phys);
// Runs a call that interpreted code makes into a shard: non-zero when it ran.
int overlay_loader_call_native(CPUState *cpu, u32 target);
// The resident-code CRC at a physical address; *flag (when not null) is set to 0.
u32 psx_overlay_resident_crc_at(u32 phys, u32 *flag);
// Overlay fingerprints: the switch (PSX_OVERLAY_FP_LOG), the register snapshot and the log. The
// log returns the new record's out-register CRC, so a caller can compare calls without reading
// the ring; 0 when a null argument left nothing to record.
int overlay_fp_enabled(void);
void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu);
u32 overlay_fp_log(u32 target, const OverlayRegsSnapshot *snap, CPUState *cpu, int handled);
// Non-zero while a shard's call is being compared against the interpreter (diff mode).
int psx_overlay_shadow_diff_active(void);

// Clean-up before an escape to the exception frame of the given epoch, and before a scheduler
// escape: the pending shard cycle flush is run and cleared, and a comparison the escape
// leaves is ended (its candidate never runs natively again).
void overlay_loader_shadow_escape_fixup(u64 epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
// 1 when the native half of a comparison must unwind before a guest thread switch (it raises
// the bail); 0 otherwise.
int overlay_loader_shadow_native_thread_switch_bail(void);
// Comparisons made, divergences found and the first diverging entry (0 = none); null
// out-pointers are skipped.
void overlay_loader_get_shadow_summary(u64 *calls, u64 *divergences, u32 *first_addr);
// The fingerprint CRC of a context's registers (r1..r31, HI, LO).
u32 overlay_regs_crc(const CPUState *cpu);

// Code watching: code in a watched page was written (or RAM was restored); a guest store went
// into a watched page (the result is of no use to the bus); after a RAM restore the loaded
// shards validate again.
void overlay_loader_note_code_write(void);
int overlay_loader_active_write_check(u32 phys, u32 width);
void overlay_loader_resync_validation_after_restore(void);
}

extern "C" {
// Start: reads the loader's environment switches, indexes the shard cache under cache_root
// for game_id and the configuration hash, and makes the loader active. A root so deep that its
// shard paths would not fit the loader's tables is refused with a line on stderr.
void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash);
// 1 when the loader has a shard cache to read and the builder one to write (a root was given
// and not refused).
int overlay_loader_cache_usable(void);
// Removes the build folders (with their lock files) that the builder left in the shard cache of
// this game when it ended without finishing; a folder a live builder owns stays. Done as the
// loader starts and when the run's end has stopped the builder. Returns the folders removed.
int overlay_cache_sweep_build_folders(void);
// Rescans the cache (not while loads are frozen or netplay resimulates): 1 when it ran.
int overlay_loader_rescan(void);
void overlay_loader_clear_lazy_miss(void);
// 1 when the cache holds a shard file of that region and name key whose manifest was accepted,
// whose load has not failed, and whose functions are all indexed and all match the code now in
// RAM; else 0.
int overlay_loader_has_cached_crc(u32 region, u32 key);
// Nothing to do after a CD-ROM DMA block in this build.
void overlay_loader_check_cache(void);

// Switches (each stores and returns on != 0) and the frame-generation checkpoint of the
// native nesting (a depth above 64 is not taken; the entry always is).
int overlay_loader_set_native_exec(int on);
int overlay_loader_set_load_freeze(int on);
int overlay_loader_set_diff_mode(int on);
void overlay_loader_set_native_nesting(u32 depth, u32 inprogress);

// Blocklist of entries that never run natively (physical addresses, at most 64).
int overlay_loader_native_block_add(u32 addr);  // new count, unchanged when present, -1 when full
void overlay_loader_native_block_clear(void);
int overlay_loader_native_block_list(u32 *dst, int cap);
u64 overlay_loader_native_block_hits(void);
int overlay_native_blocked(u32 pc);  // 1 (and a hit counted) when listed

// Probe of the range path at one pc, and its results.
void overlay_loader_cps_probe_set(u32 pc);
void overlay_loader_cps_probe_get(u32 *pc, u64 *count, s32 *entry, s32 *cand, s32 *nranges, s32 *matched, s32 *outcome,
                                  s32 *in_range);
void overlay_loader_bad_entry_stats(s32 *owner, s32 *pc, u64 *count);

// Getters (null out-pointers are skipped).
u32 overlay_loader_native_inprogress(void);
u32 overlay_loader_get_inprogress(void);
int overlay_loader_get_native_exec(void);
int overlay_loader_load_frozen(void);
void overlay_loader_native_nesting(u32 *depth, u32 *inprogress);
int overlay_loader_registered_count(void);
// DLLs, invalidations, exports without manifest, native and interpreted dispatches,
// stale-blocked, last self-modifying store (pc, address, size), DLLs again, revalidations.
void overlay_loader_get_counters(s32 *dlls, u32 *invalidations, u32 *no_manifest, u64 *native, u64 *interp, u64 *stale,
                                 u32 *selfmod_pc, u32 *selfmod_addr, u32 *selfmod_size, s32 *dlls_again, u32 *revalidations);
void overlay_loader_get_load_timing(u64 *total, u64 *max, u64 *last);
u64 overlay_loader_take_hot_native(u32 *pc, u64 *count);
// Valid candidates, self-modifying blacklistings, candidates, DLLs, last CRC, re-hashes,
// re-hash misses, last CRC again.
void overlay_loader_get_reload_debug(s32 *valid, u32 *selfmod, s32 *cands, s32 *dlls, u32 *last_crc, u32 *rehashes,
                                     u32 *rehash_miss, u32 *last_crc_again);
u64 overlay_loader_gen_fastpath(void);
int overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
int overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
u64 overlay_loader_candidate_overflow(void);
u64 overlay_loader_pair_aliases(void);
u64 overlay_loader_segment_native(void);
u64 overlay_loader_segment_alias_interp(void);
u64 overlay_loader_would_run_native(void);
void overlay_loader_get_status(int *active, int *valid, int *nchecked, char *root, size_t root_size, char *game,
                               size_t game_size, u32 *checked, int checked_cap, int *ncopied, u32 *last_crc, int *file_found);
}

extern "C" {
// Publication of a freshly built shard: prepared (loaded) on any thread, committed (registered)
// on the emulation thread, or discarded. A path must lie inside the canonical cache root, byte
// for byte, and carry a shard file name.
struct OverlayPublished;
OverlayPublished *overlay_loader_prepare_published(const char *path);
int overlay_loader_commit_published(OverlayPublished *rec);
void overlay_loader_discard_prepared(OverlayPublished *rec);
int published_path_valid(const char *path, char *canonical_out);

// Image warm: at start the loader queues the library images of small early shards (region
// 0x10000, 1 to 8 functions) for a background thread that reads them from earliest_ms on
// (PSX_OVERLAY_IMAGE_WARM starting "0", "n" or "N" turns it off); a shard's real load cancels
// or releases its warm image. Stop ends the thread (the run's end; nothing after it warms).
// Images the warm thread loaded so far, and images queued for it that it has not reached yet.
u32 overlay_image_warm_loaded(void);
u32 overlay_image_warm_pending(void);
void overlay_image_warm_start(u64 earliest_ms);
void overlay_image_warm_stop(void);
}
