// The overlay loader's shared state: its tables, counters and switches, and the small helpers
// every part of it uses (the cache, registration, dispatch and status files). Emulation thread
// only, apart from the image warm's states (atomics); diagnostics read words without locks.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "core/bus/bus.h"
#include "core/cpu/cpu_state.h"
#include "core/dispatch/code_guard.h"
#include "util/answer_or.h"
#include "util/hash.h"
#include "util/types.h"
#include "overlays/overlay_loader_internal.h"

namespace ovl {


constexpr u32 kRamPages = 2048u;
constexpr u32 kIdxSlots = 65536u;
constexpr u32 kLazyCap = 65536u;
constexpr u32 kLazyLinkCap = 0x80000u;
constexpr u32 kRangeLinkCap = 0x40000u;
constexpr u32 kMissSlots = 16384u;
constexpr u32 kRangeCacheSlots = 16384u;
constexpr u32 kRingSlots = OVERLAY_RING_SLOTS;
constexpr u32 kActiveCap = 64u;
constexpr u32 kBlockCap = 64u;
constexpr u32 kPairCap = 4096u;
constexpr u32 kPathCap = OVERLAY_PATH_CAP;
constexpr u32 kCodegenGen = 22u, kCodegenHash = 0x0BEA7895u, kFlavor = 2u;

using FlushFn = void (*)(void);

struct Link {
    s32 item;
    s32 next;
};
struct IdxSlot {
    u32 entry;
    s32 first;
};
struct MissSlot {
    u32 pc, code_gen, watched_gen, loader_gen;
};
struct RangeCacheSlot {
    u32 key, gen;
    s32 cand;
};
struct LoadedPair {
    u64 pair;
    OverlayManifestFunction *recs;
    s32 count, tier, provenance;
};

// Start and switches.
inline u8 s_active = 0;
inline std::string s_cache_dir;  // whole: the shard cache is never read or written at a cut path
inline char s_game_id[64];
inline u32 s_config_hash = 0;
inline s32 s_native_exec = 1;
inline s32 s_load_freeze = 0;
inline s32 s_diff_mode = 0;
inline u32 s_diff_addr = 0;
inline char s_last_msg[256];
inline u32 s_lazy_watched_code_gen = 1, s_lazy_loader_gen = 1, s_range_candidate_generation = 1;
inline bool s_hot_enabled = false;

// Cache index and lazy tables.
inline OverlayCacheEntry s_cache_idx[OVERLAY_CACHE_IDX_CAP];
inline s32 s_cache_idx_count = 0;

// Image warm: small early shards' library images read ahead by a background thread. Per cache
// entry: 0 idle, 1 queued, 2 image loaded, 3 cancelled, -1 load failed; the emulation thread
// and the warm thread change a state only by compare-and-swap or exchange.
struct ImageWarm {
    std::atomic<s32> state{0};
    void *module = nullptr;
};
inline ImageWarm s_image_warm[OVERLAY_CACHE_IDX_CAP];
inline std::thread s_image_warm_thread;
inline std::mutex s_image_warm_mutex;
inline std::condition_variable s_image_warm_wake;
inline bool s_image_warm_stop = false;
// Set when the candidate table first ran full: every warm image was dropped then, and none is
// warmed again for the run.
inline bool s_capacity_warm_dropped = false;
inline OverlayLazyEntry s_lazy_man[kLazyCap];
inline s32 s_lazy_man_n = 0;
inline s32 s_lazy_man_overflow = 0;
inline s32 s_lazy_hash_head[65536], s_lazy_hash_tail[65536];
inline s32 s_bundle_head[OVERLAY_CACHE_IDX_CAP];
inline s32 s_lazy_page_head[kRamPages], s_lazy_page_tail[kRamPages];
inline Link s_lazy_range_links[kLazyLinkCap];
inline s32 s_lazy_range_link_n = 0;
inline u32 s_exact_entry_bitmap[0x800000u / 4u / 32u];

// Candidates.
inline OverlayCandidate s_cand[OVERLAY_CAND_CAP];
inline s32 s_cand_n = 0;
inline IdxSlot s_idx[kIdxSlots];
inline s32 s_range_head[kRamPages], s_range_tail[kRamPages];
inline Link s_range_links[kRangeLinkCap];
inline s32 s_range_link_n = 0;
inline s32 s_range_index_overflow = 0;
inline char s_loaded_paths[OVERLAY_MAX_LOADED_DLLS][OVERLAY_PATH_CAP];
inline s32 s_nloaded_paths = 0;
inline s32 s_ndlls = 0;
inline FlushFn s_dll_flush[OVERLAY_MAX_LOADED_DLLS];
inline LoadedPair s_loaded_pairs[kPairCap];
inline s32 s_loaded_pair_n = 0;
inline u64 s_load_us_total = 0, s_load_us_max = 0, s_load_us_last = 0;
inline u64 s_pair_aliases = 0, s_cand_overflow = 0;
inline u32 s_no_manifest = 0;

// Dispatch.
inline MissSlot s_lazy_miss_cache[kMissSlots];
inline s32 s_active_stack[kActiveCap];
inline s32 s_active_depth = 0;
inline u32 s_native_inprogress = 0;
inline u32 s_native_block[kBlockCap];
inline s32 s_native_block_n = 0;
inline u64 s_native_block_hits = 0;
inline OverlayNativeRingEntry s_nring[kRingSlots];
inline u32 s_nring_pos = 0;
inline u64 s_nring_seq = 0;
struct HotSlot {
    u32 entry;
    u64 count;
};
inline HotSlot s_native_hot[256];
inline RangeCacheSlot s_range_pc_cache[kRangeCacheSlots];
inline s32 g_native_bad_entry = 0;
inline u32 s_bad_owner = 0, s_bad_pc = 0;
inline u64 s_bad_count = 0;
inline u64 s_disp_native = 0, s_disp_interp = 0, s_stale_blocked = 0, s_gen_fastpath = 0, s_native_calls_total = 0,
    s_would_run_native = 0, s_segment_native = 0, s_segment_alias_interp = 0, s_diffgate_interp = 0;
inline u32 s_revalidations = 0, s_rehashes = 0, s_rehash_miss = 0, s_invalidations = 0, s_selfmod = 0;
inline s32 s_valid_count = 0;
inline u32 s_selfmod_pc = 0, s_selfmod_addr = 0, s_selfmod_size = 0;
inline u32 s_last_crc = 0;
// CPS probe.
inline u32 s_probe_pc = 0;
inline u64 s_probe_count = 0;
inline s32 s_probe_entry = 0, s_probe_cand = -2, s_probe_nranges = -1, s_probe_matched = -1, s_probe_outcome = -1,
    s_probe_in_range = 0;
inline bool s_probe_armed = false;
// Examined regions (the lazy loader's; reported by the status).
inline u32 s_checked[256];
inline s32 s_nchecked = 0;
inline s32 s_last_file_found = 0;

inline bool seg_ok(u32 seg) { return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u; }
inline u16 hash_slot(u32 phys) { return static_cast<u16>(phys * 31153u); }

inline void bitmap_set(u32 phys) {
    if ((phys & 3u) == 0 && phys < 0x800000u) s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}
inline bool bitmap_test(u32 phys) { return (s_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31u)) & 1u; }

// The three loader generations: a wrap to 0 empties the miss cache and restarts at 1.
inline void gen_bump(u32 &g) {
    if (++g == 0) {
        std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
        g = 1;
    }
}
inline void cand_gen_bump() {
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
}

inline bool range_in_ram(u32 phys, u32 len) {
    return phys <= 0x7FFFFFu && len != 0 && static_cast<u64>(phys & g_psx_ram_mask) + len <= g_psx_ram_size;
}

inline u32 pagegen_sum(const u32 *starts, const u32 *lens, s32 n) {
    u32 sum = 0;
    for (s32 i = 0; i < n; ++i) {
        const u32 s = starts[i] & 0x1FFFFFFFu;
        if (range_in_ram(s, lens[i])) sum += overlay_watch_pagegen_sum(s & g_psx_ram_mask, lens[i]);
    }
    return sum;
}

// CRC-32 of the ranges in live RAM, chained; false when a range lies outside RAM.
inline bool ranges_crc(const u32 *starts, const u32 *lens, s32 n, u32 *out) {
    u32 crc = 0xFFFFFFFFu;
    for (s32 i = 0; i < n; ++i) {
        const u32 s = starts[i] & 0x1FFFFFFFu;
        if (!range_in_ram(s, lens[i])) {
            *out = 0;
            return false;
        }
        crc = crc32_update(crc, g_psx_ram + (s & g_psx_ram_mask), lens[i]);
    }
    *out = ~crc;
    return true;
}

inline bool live_match(const u32 *starts, const u32 *lens, s32 n, u32 want) {
    u32 crc = 0;
    if (!ranges_crc(starts, lens, n, &crc)) return false;
    return crc == want && ranges_delay_slots_hashed(starts, lens, static_cast<unsigned>(n));
}

inline void valid_dec() {
    if (s_valid_count > 0) --s_valid_count;
}

// Helpers one part defines and another uses.
u32 path_segment(const char *path);  // cache
std::string tier_dir(const char *tier_name);  // cache: a tier's shard folder
int cache_find(const char *path);     // cache
bool env_on(const char *name);        // cache
void lazy_tables_clear();             // cache
void forget_canonical_root();         // cache
// Cancels the warm image of one cache entry (queued) or unloads it (loaded).
void image_warm_release(s32 ci);      // cache
s32 idx_find(u32 phys);               // dispatch
bool range_candidate_matches(s32 ci, u32 seg, u32 phys);  // dispatch
bool has_range_containing(const OverlayCandidate &c, u32 phys);  // dispatch
void run_with_flush(CPUState *cpu, const OverlayCandidate &q);  // dispatch
void seed_native_block(const char *text);  // dispatch

}  // namespace ovl
