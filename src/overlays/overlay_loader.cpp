// Overlay loader: runs compiled overlay shards in place of interpreted RAM code. This file holds
// its start, switches and status; the shard cache (overlay_cache), registration of a shard's
// functions (overlay_registration) and dispatch to them (overlay_dispatch) have files of their
// own over the shared state in overlay_loader_state.h. Emulation thread only (the start runs on
// the launch thread before guest code runs); diagnostics read words without locks.

#include "overlays/overlay_loader.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_trust.h"
#include "platform/thread.h"

#include <dlfcn.h>
#include <elf.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bus/bus.h"
#include "core/bus/mmio.h"
#include "core/cpu/exceptions.h"
#include "core/debug_hooks.h"
#include "core/dispatch/call_contract.h"
#include "core/dispatch/code_guard.h"
#include "core/dispatch/dispatch.h"
#include "core/dispatch/ram_dispatch.h"
#include "core/time/cycles.h"
#include "core/trace/event_ring.h"
#include "util/hash.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_loader_internal.h"
#include "overlays/overlays_test_seams.h"
#include "savestate/netplay.h"
#include "overlays/overlay_loader_state.h"

using namespace ovl;

namespace {
// The event ring's records name the overlay function running natively; core reads it through
// the source the loader gives it as the program loads.
[[maybe_unused]] const bool s_event_ring_source_set =
    (event_ring_set_overlay_source(overlay_loader_get_inprogress), true);
}  // namespace

extern "C" {

// The text is cut to the size of s_last_msg, but the result is vsnprintf's full length, so it can
// exceed what was kept. Each call replaces the previous message, and an argument must not point
// into s_last_msg, since the buffer is written while the arguments are read.
int loader_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    return n;
}
// Points at the live buffer: the next loader_log call changes the text under the caller, so copy
// it to keep it.
const char *overlay_loader_last_msg(void) { return s_last_msg; }

s32 overlay_loader_candidate_count(void) { return s_cand_n; }
OverlayCandidate *overlay_loader_candidate(s32 i) { return i >= 0 && i < s_cand_n ? &s_cand[i] : nullptr; }
const OverlayCacheEntry *overlay_loader_cache_entry(s32 ci) {
    return ci >= 0 && ci < s_cache_idx_count ? &s_cache_idx[ci] : nullptr;
}
// The mask drops the segment bits, so 0x80010000 and 0x00010000 lead to the same bucket. A bucket
// can hold other addresses that hash alike, so the caller compares each entry's address while
// following the chain.
s32 overlay_loader_lazy_bucket(u32 phys) {
    // The heads are filled by the first scan; before it no entry exists.
    return s_lazy_man_n > 0 ? s_lazy_hash_head[hash_slot(phys & 0x1FFFFFFFu)] : -1;
}
const OverlayLazyEntry *overlay_loader_lazy_entry(s32 li) { return li >= 0 && li < s_lazy_man_n ? &s_lazy_man[li] : nullptr; }
const OverlayNativeRingEntry *overlay_loader_native_ring(u32 *pos, u64 *calls_total) {
    if (pos) *pos = s_nring_pos;
    if (calls_total) *calls_total = s_native_calls_total;
    return s_nring;
}
int overlay_loader_diff_mode(void) { return s_diff_mode; }
u64 overlay_loader_diffgate_count(void) { return s_diffgate_interp; }

// The generation sum is filled in whatever the outcome, while the CRC means something only when
// the answer is 1.
int overlay_ranges_live(const u32 *starts, const u32 *lens, s32 n, u32 *crc, u32 *gen) {
    if (gen) *gen = pagegen_sum(starts, lens, n);
    u32 c = 0;
    const bool ok = ranges_crc(starts, lens, n, &c);
    if (crc) *crc = c;
    return ok ? 1 : 0;
}

// The valid count covers state 0 only, so it drops just when a valid candidate leaves that state.
// The early return for state 2 makes a second call harmless to the count, and a stale candidate
// (state 1) is blacklisted without touching it.
void overlay_loader_blacklist(s32 i) {
    if (i < 0 || i >= s_cand_n || s_cand[i].state == 2) return;
    if (s_cand[i].state == 0) valid_dec();
    s_cand[i].state = 2;
}

// Only the index is checked here, not the candidate's state: a stale or blacklisted function runs
// as well, so the caller decides whether it may.
void overlay_loader_run_candidate_fn(CPUState *cpu, s32 i) {
    if (i < 0 || i >= s_cand_n) return;
    run_with_flush(cpu, s_cand[i]);
    g_native_bad_entry = 0;  // the caller compares where the function left pc
}

// ---- Start, switches and status -------------------------------------------------------------

void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash) {
    s_hot_enabled = env_on("PSX_RUNTIME_PERF_DIAG");
    // -1 marks an empty chain, because 0 is the index of a real link. Heads, tails and the link
    // count are reset together; a tail left over from before would make a new link hang from a
    // chain that no longer exists.
    std::fill(std::begin(s_range_head), std::end(s_range_head), -1);
    std::fill(std::begin(s_range_tail), std::end(s_range_tail), -1);
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    for (RangeCacheSlot &s : s_range_pc_cache) s.gen = 0xFFFFFFFFu;
    // A null root counts as no cache. The canonical root kept from an earlier root has to be
    // forgotten whenever this changes, or published paths would be held against the old folder.
    s_cache_dir = cache_root ? cache_root : "";
    forget_canonical_root();
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    // Every shard path in the cache must fit the loader's tables; a root so deep that they do not
    // is refused whole, in words, rather than shards being passed over one by one without any.
    if (!s_cache_dir.empty()) {
        // Measures the longest shard name form, with three eight-digit fields: the part added to
        // the tier folder is 40 characters. One tier and one segment folder stand for the others,
        // since "gcc" and "tcc" are equally long, as are "seg-kuseg" and "seg-kseg1". tier_dir is
        // given only the tier, so the loader state it builds on must be stored before this point.
        const size_t longest = tier_dir("gcc").size() + std::strlen("/seg-kuseg/00000000_00000000_00000000.so");
        // A path needs room for its terminating null, so a length equal to kPathCap is already too
        // long; the limit shown to the user is therefore kPathCap - 1.
        if (longest >= kPathCap) {
            std::fprintf(
                stderr,
                "quillmere: overlay shard cache %s is too deep: paths of shards in it reach %zu bytes, over the "
                "limit of %u; no shard is built or loaded there, and overlay code runs interpreted\n",
                echo_path(s_cache_dir).c_str(), longest, kPathCap - 1);
            loader_log("shard cache %s refused: shard paths would reach %zu bytes, over the limit of %u", s_cache_dir.c_str(),
                       longest, kPathCap - 1);
            // An empty root is how the refusal is remembered: the cache set-up below is skipped
            // and overlay_loader_cache_usable answers 0. It is cleared after both messages because
            // they print it. The start itself goes on, and the loader still becomes active.
            s_cache_dir.clear();
        }
    }
    if (!s_cache_dir.empty()) {
        // The folders the scan reads, as an older version left them open to their group (under
        // the umask 002), are the player's again: their shards would be refused at every run and
        // built again into the same folder.
        for (const char *tier : {"gcc", "tcc"})
            for (const char *sub : {"/seg-kuseg", "/seg-kseg1"})
                platform_tighten_cache_folders(s_cache_dir.c_str(), (tier_dir(tier) + sub).c_str());
        ds_init(s_cache_dir.c_str(), s_game_id);
    }
    overlay_loader_callbacks();
    // Leftover build folders go before the scan, so the index is made from the cache as the sweep
    // leaves it. Loading the resident shards and queueing warm images follow the scan because both
    // work from what it indexed.
    overlay_cache_sweep_build_folders();
    scan_cache_dir();
    load_bios_resident_shards();
    // The warm thread may begin reading five seconds from now on the monotonic clock, in
    // milliseconds, which keeps its disk reads away from the first moments of the start.
    overlay_image_warm_start(platform_mono_ms() + 5000);
    // The number logged is the length of the whole blocklist after seeding, not a count of the
    // items in the variable.
    if (const char *v = platform_env_get("PSX_NATIVE_BLOCK")) {
        seed_native_block(v);
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", s_native_block_n,
                   s_native_block_n == 1 ? "y" : "ies", v);
    }
    // Turns off native execution only: the shards above stay indexed and loaded, so
    // overlay_loader_set_native_exec(1) can turn it on later without a rescan.
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    OverlayIrqSettings &irq = g_overlay_irq;
    // Full suppression wins over a rate limit when both variables are set, since the limit is read
    // only in the else branch. The budget, CD-ROM and post-pump switches below are read
    // independently and can be combined with either.
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *v = platform_env_get("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        // A rate past 32 bits is the largest there is, never its low bits (4294967296 is not 1).
        u32 rate = num_saturate<u32>(v, kNumCUnsigned, 0);
        // A rate of 0 passed on would be the same call as the full suppression above, so 0 is
        // raised to 1, which means a check on every call.
        if (rate == 0) rate = 1;
        overlay_loader_set_irq_suppress(1, rate);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", rate);
    }
    if (const char *v = platform_env_get("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        irq.budget = num_saturate<u32>(v, kNumCUnsigned, 0);
        // All ones means that no check has been made yet, so the first one is not measured against
        // a cycle count from earlier.
        irq.last_check = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", irq.budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        irq.cdrom_only = 1;
        loader_log("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        irq.cdrom_defer = 1;
        loader_log("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        irq.post_pump = 1;
        irq.last_check = ~0ull;
        loader_log("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        s_diff_mode = 1;
        loader_log("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    // Only narrows the comparison: the address does not turn diff mode on, which takes
    // PSX_OVERLAY_DIFF or overlay_loader_set_diff_mode. An empty variable counts as unset.
    if (const char *v = platform_env_get("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        const NumRead<u32> addr = num_read<u32>(v, kNumCUnsigned);
        if (addr.out_of_range()) {
            // No address: its low bits would restrict the diff to another one.
            loader_log("PSX_OVERLAY_DIFF_ADDR ignored: '%s' is not a 32-bit address", v);
        } else {
            s_diff_addr = addr.value;
            loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
        }
    }
    // Set last, once the index and the switches are in place. Until then overlay_loader_rescan
    // refuses to run.
    s_active = 1;
}

int overlay_loader_cache_usable(void) { return s_cache_dir.empty() ? 0 : 1; }

// Puts the loader's static state back to its values before a start, so one test cannot see
// another's shards or counts. A new static in the shared loader state needs its line here too. The
// warm thread is stopped first because the loop below releases the images and states it works on.
void overlay_loader_reset_for_tests(void) {
    overlay_image_warm_stop();
    // Covers the whole capacity rather than s_cache_idx_count, so a warm slot is released even if
    // the index has since become shorter.
    for (s32 i = 0; i < static_cast<s32>(OVERLAY_CACHE_IDX_CAP); ++i) {
        image_warm_release(i);
        s_image_warm[i].state.store(0);
    }
    s_capacity_warm_dropped = false;
    s_active = 0;
    s_cache_dir.clear();
    s_game_id[0] = s_last_msg[0] = '\0';
    forget_canonical_root();
    s_config_hash = 0;
    s_native_exec = 1;
    s_load_freeze = s_diff_mode = 0;
    s_diff_addr = 0;
    // The generations restart at 1, not 0, which keeps them apart from zeroed memory and from the
    // 0xFFFFFFFF put into the range cache slots further down.
    s_lazy_watched_code_gen = s_lazy_loader_gen = s_range_candidate_generation = 1;
    s_hot_enabled = false;
    s_cache_idx_count = 0;
    lazy_tables_clear();
    s_cand_n = 0;
    std::memset(s_idx, 0, sizeof s_idx);
    std::fill(std::begin(s_range_head), std::end(s_range_head), -1);
    std::fill(std::begin(s_range_tail), std::end(s_range_tail), -1);
    s_range_link_n = s_range_index_overflow = 0;
    s_nloaded_paths = s_ndlls = 0;
    std::fill(std::begin(s_dll_flush), std::end(s_dll_flush), nullptr);
    // Each loaded pair owns its records on the heap. They are freed while s_loaded_pair_n still
    // bounds the loop; zeroing the count first would leak them.
    for (s32 i = 0; i < s_loaded_pair_n; ++i) std::free(s_loaded_pairs[i].recs);
    s_loaded_pair_n = 0;
    s_load_us_total = s_load_us_max = s_load_us_last = 0;
    s_pair_aliases = s_cand_overflow = 0;
    s_no_manifest = 0;
    std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
    s_active_depth = 0;
    s_native_inprogress = 0;
    s_native_block_n = 0;
    s_native_block_hits = 0;
    std::memset(s_nring, 0, sizeof s_nring);
    s_nring_pos = 0;
    s_nring_seq = 0;
    std::memset(s_native_hot, 0, sizeof s_native_hot);
    for (RangeCacheSlot &slot : s_range_pc_cache) slot.gen = 0xFFFFFFFFu;
    g_native_bad_entry = 0;
    s_bad_owner = s_bad_pc = 0;
    s_bad_count = 0;
    s_disp_native = s_disp_interp = s_stale_blocked = s_gen_fastpath = s_native_calls_total = s_would_run_native =
        s_segment_native = s_segment_alias_interp = s_diffgate_interp = 0;
    s_revalidations = s_rehashes = s_rehash_miss = s_invalidations = s_selfmod = 0;
    s_valid_count = 0;
    s_selfmod_pc = s_selfmod_addr = s_selfmod_size = 0;
    s_last_crc = 0;
    s_probe_pc = 0;
    s_probe_count = 0;
    s_probe_entry = 0;
    // -2 is neither a candidate index nor the -1 that index lookups use for none, so a probe that
    // has not run can be told from one that found nothing.
    s_probe_cand = -2;
    s_probe_nranges = s_probe_matched = s_probe_outcome = -1;
    s_probe_in_range = 0;
    s_probe_armed = false;
    s_nchecked = 0;
    s_last_file_found = 0;
    // The values follow the field order of OverlayIrqSettings: the sixth is last_check, whose
    // "none" is all ones, and the rest are 0. A field added or moved in the struct has to be
    // matched here.
    g_overlay_irq = OverlayIrqSettings{0, 0, 0, 0, 0, ~0ull, 0, 0, 0};
    overlay_shadow_reset();
}

int overlay_loader_rescan(void) {
    // Loading shards while netplay replays frames, or while loads are frozen, would change which
    // code runs natively in the middle of that work, so the request is dropped rather than queued;
    // the caller sees 0 and may ask again.
    if (!s_active || s_load_freeze || psx_netplay_is_resimulating()) return 0;
    scan_cache_dir();
    load_bios_resident_shards();
    // Forgets the regions already checked and outdates the lazy misses remembered so far, so that
    // code which had no shard before is looked up again in the new index. The answer is 1 even
    // when the scan found nothing new.
    s_nchecked = 0;
    gen_bump(s_lazy_loader_gen);
    return 1;
}

// Code changes and index changes have separate generations: this one moves when guest code is
// written, s_lazy_loader_gen when the set of shards may have changed.
void overlay_loader_note_code_write(void) { gen_bump(s_lazy_watched_code_gen); }
void overlay_loader_clear_lazy_miss(void) {
    gen_bump(s_lazy_loader_gen);
    s_nchecked = 0;
}
void overlay_loader_resync_validation_after_restore(void) {
    // Shifts the stored generation by half the 32-bit range, so it no longer equals the one it was
    // validated at: 5 becomes 0x80000005. The sum is done unsigned because a signed one could
    // overflow. The state is left alone, so a blacklisted candidate stays blacklisted.
    for (s32 i = 0; i < s_cand_n; ++i) s_cand[i].val_gen = static_cast<s32>(static_cast<u32>(s_cand[i].val_gen) + 0x80000000u);
}
void overlay_loader_check_cache(void) {}

int overlay_loader_set_native_exec(int on) { return s_native_exec = on != 0; }
int overlay_loader_set_load_freeze(int on) { return s_load_freeze = on != 0; }
int overlay_loader_set_diff_mode(int on) { return s_diff_mode = on != 0; }
void overlay_loader_set_native_nesting(u32 depth, u32 inprogress) {
    // A depth beyond the active stack's capacity would index past its end, so the old depth is
    // kept.
    if (depth <= kActiveCap) s_active_depth = static_cast<s32>(depth);
    s_native_inprogress = inprogress;
}

u32 overlay_loader_native_inprogress(void) { return s_native_inprogress; }
u32 overlay_loader_get_inprogress(void) { return s_native_inprogress; }
int overlay_loader_get_native_exec(void) { return s_native_exec; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }
void overlay_loader_native_nesting(u32 *depth, u32 *inprogress) {
    if (depth) *depth = static_cast<u32>(s_active_depth);
    if (inprogress) *inprogress = s_native_inprogress;
}
// Counts valid candidates only; stale and blacklisted ones are still in the table and in
// overlay_loader_candidate_count.
int overlay_loader_registered_count(void) { return s_valid_count; }

void overlay_loader_get_counters(s32 *dlls, u32 *invalidations, u32 *no_manifest, u64 *native, u64 *interp, u64 *stale,
                                 u32 *selfmod_pc, u32 *selfmod_addr, u32 *selfmod_size, s32 *dlls_again, u32 *revalidations) {
    if (dlls) *dlls = s_ndlls;
    if (invalidations) *invalidations = s_invalidations;
    if (no_manifest) *no_manifest = s_no_manifest;
    if (native) *native = s_disp_native;
    if (interp) *interp = s_disp_interp;
    if (stale) *stale = s_stale_blocked;
    if (selfmod_pc) *selfmod_pc = s_selfmod_pc;
    if (selfmod_addr) *selfmod_addr = s_selfmod_addr;
    if (selfmod_size) *selfmod_size = s_selfmod_size;
    if (dlls_again) *dlls_again = s_ndlls;
    if (revalidations) *revalidations = s_revalidations;
}

void overlay_loader_get_load_timing(u64 *total, u64 *max, u64 *last) {
    if (total) *total = s_load_us_total;
    if (max) *max = s_load_us_max;
    if (last) *last = s_load_us_last;
}

// Reading empties the table: every slot's count is cleared, not just the winner's, so each call
// reports the busiest entry since the previous call. On a tie the earlier slot wins: counts 3, 9,
// 9 give the second. Without PSX_RUNTIME_PERF_DIAG at start the answer is 0.
u64 overlay_loader_take_hot_native(u32 *pc, u64 *count) {
    u32 best_pc = 0;
    u64 best = 0;
    if (s_hot_enabled) {
        for (HotSlot &h : s_native_hot) {
            if (h.count > best) {
                best = h.count;
                best_pc = h.entry;
            }
            h.count = 0;
        }
    }
    if (pc) *pc = best_pc;
    if (count) *count = best;
    return best;
}

void overlay_loader_get_reload_debug(s32 *valid, u32 *selfmod, s32 *cands, s32 *dlls, u32 *last_crc, u32 *rehashes,
                                     u32 *rehash_miss, u32 *last_crc_again) {
    if (valid) *valid = s_valid_count;
    if (selfmod) *selfmod = s_selfmod;
    if (cands) *cands = s_cand_n;
    if (dlls) *dlls = s_ndlls;
    if (last_crc) *last_crc = s_last_crc;
    if (rehashes) *rehashes = s_rehashes;
    if (rehash_miss) *rehash_miss = s_rehash_miss;
    if (last_crc_again) *last_crc_again = s_last_crc;
}

u64 overlay_loader_gen_fastpath(void) { return s_gen_fastpath; }
int overlay_loader_range_link_count(void) { return s_range_link_n; }
int overlay_loader_range_index_overflow(void) { return s_range_index_overflow; }
int overlay_loader_lazy_manifest_count(void) { return s_lazy_man_n; }
int overlay_loader_lazy_manifest_overflow(void) { return s_lazy_man_overflow; }
u64 overlay_loader_candidate_overflow(void) { return s_cand_overflow; }
u64 overlay_loader_pair_aliases(void) { return s_pair_aliases; }
u64 overlay_loader_segment_native(void) { return s_segment_native; }
u64 overlay_loader_segment_alias_interp(void) { return s_segment_alias_interp; }
u64 overlay_loader_would_run_native(void) { return s_would_run_native; }
int overlay_loader_cache_index_count(void) { return s_cache_idx_count; }

u32 psx_overlay_resident_crc_at(u32, u32 *flag) {
    if (flag) *flag = 0;
    return s_last_crc;
}

void overlay_loader_get_status(int *active, int *valid, int *nchecked, char *root, size_t root_size, char *game,
                               size_t game_size, u32 *checked, int checked_cap, int *ncopied, u32 *last_crc, int *file_found) {
    if (active) *active = s_active;
    if (valid) *valid = s_valid_count;
    if (nchecked) *nchecked = s_nchecked;
    if (root && root_size) std::snprintf(root, root_size, "%s", s_cache_dir.c_str());
    if (game && game_size) std::snprintf(game, game_size, "%s", s_game_id);
    int n = 0;
    // Copies up to the smaller of the two counts: with 10 addresses checked and room for 4,
    // *ncopied is 4 while *nchecked still says 10. A null list copies none.
    for (; checked && n < s_nchecked && n < checked_cap; ++n) checked[n] = s_checked[n];
    if (ncopied) *ncopied = n;
    if (last_crc) *last_crc = s_last_crc;
    if (file_found) *file_found = s_last_file_found;
}

// Copies the general registers, HI and LO but not pc. With a null argument the snapshot is left as
// it was, so the caller must not read it as fresh.
void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu) {
    if (!out || !cpu) return;
    for (int i = 0; i < 32; ++i) out->gpr[i] = cpu->gpr[i];
    out->hi = cpu->hi;
    out->lo = cpu->lo;
}
}

