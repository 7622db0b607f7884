// The loader's own pieces that its parts (and their tests) share: the manifest record and
// parser, the match rules, loading and registration, and the interrupt settings the callback
// wrappers read.
#pragma once
#include <cstddef>
#include <string>

#include "core/cpu/cpu_state.h"
#include "overlays/overlay_abi_layout.h"
#include "platform/shared_library.h"
#include "util/types.h"

extern "C" {

enum : u32 {
    // The number a shard's overlay_abi must return: the interface's, tied to its layout.
    OVERLAY_SHARD_ABI = static_cast<u32>(qm_module_abi::PSX_OVERLAY_SHARD_ABI),
    OVERLAY_MAN_MAX_RANGES = 16u,
    OVERLAY_CAND_CAP = 0x8000u,
    OVERLAY_CACHE_IDX_CAP = 4096u,
    OVERLAY_MAX_LOADED_DLLS = 4096u,
    OVERLAY_PATH_CAP = 768u,
    OVERLAY_RING_SLOTS = 16384u,
};

// One `F` record of a ".ranges" manifest.
struct OverlayManifestFunction {
    u32 entry;
    u32 crc;
    s32 present;
    u32 range_start[OVERLAY_MAN_MAX_RANGES];
    u32 range_len[OVERLAY_MAN_MAX_RANGES];
    s32 range_count;
};

// Parses a manifest; null (count 0, segment 0x80000000) unless it is valid. Outputs may be
// null; the caller frees the result with std::free.
OverlayManifestFunction *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance,
                                        u32 *segment);
int man_structurally_valid(const OverlayManifestFunction *rec);

// One indexed shard file of the cache.
struct OverlayCacheEntry {
    u32 region;
    u32 key;
    u32 segment;
    u64 mtime;
    s32 man_count;
    s32 lazy_registered;
    u8 tier;
    u8 man_seg_ok;
    u8 load_failed;
    s32 bios_resident;
    s32 suppressed;
    s32 loaded_snapshot;
    s32 loaded_answer;
    char path[OVERLAY_PATH_CAP];
};

// One manifest function of an indexed (not necessarily loaded) shard file.
struct OverlayLazyEntry {
    s32 cache_index;
    OverlayManifestFunction fn;
    s32 val_gen;
    u8 state;
    s32 next_hash;
    s32 next_bundle;
};

typedef void (*OverlayNativeFn)(CPUState *cpu);

// A registered native function. state: 0 valid, 1 stale, 2 blacklisted (final).
// device_touch: its native and interpreted runs were found to differ, or a comparison of it
// ended early; it never runs natively again.
struct OverlayCandidate {
    u32 entry;  // physical
    u32 segment;
    OverlayNativeFn fn;
    u32 range_start[OVERLAY_MAN_MAX_RANGES];
    u32 range_len[OVERLAY_MAN_MAX_RANGES];
    s32 range_count;
    u32 crc;
    s32 val_gen;
    s32 state;
    s32 dll;
    u8 tier;
    s32 next;
    s32 diff_passes;
    s32 device_touch;
};

// One native call (sequence 0 = never written).
struct OverlayNativeRingEntry {
    u32 pc, crc, frame;
    u64 seq;
    s32 returned;
};

// The delay-slot rule over ranges given as guest addresses (0 when count is 0 or above 16).
int ranges_delay_slots_hashed(const u32 *starts, const u32 *lens, unsigned count);
// Exactly eight hex digits.
int parse_hex8(const char *s, u32 *out);
// A shard file name: "RRRRRRRR_KKKKKKKK.so" or with a third eight-digit field.
int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *key);
int cache_path_is_bios_resident(const char *dll_path);
// The canonical path of an existing file (at most 1023 characters): 1, or 0.
int overlay_path_canonicalize(const char *path, char *dst, size_t cap);

int scan_cache_dir(void);
void load_bios_resident_shards(void);
// Loads one shard: candidates registered, 0, or -1 for a duplicate of a loaded pair.
int load_one_dll(const char *path, void *preloaded);
int cand_register(u32 phys_entry, void *fn, const OverlayManifestFunction *rec, int dll, int tier);
int overlay_find_by_range(u32 seg, u32 phys);
// Lazy loading of an overlay region: the indexed shard whose functions match the code now in
// RAM; 1 when one was loaded and registered candidates.
int try_load_region(u32 seg, u32 phys);

// The loader's last message (nothing is printed).
int loader_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
const char *overlay_loader_last_msg(void);

// Interrupt settings of native code, read by the callback wrappers and the post-call pump.
struct OverlayIrqSettings {
    s32 suppress;
    u32 ratelimit;
    u32 calls;
    u64 suppressed;
    u32 budget;
    u64 last_check;  // all ones = none
    s32 cdrom_only;
    s32 cdrom_defer;
    s32 post_pump;
};
extern OverlayIrqSettings g_overlay_irq;
// 1 when the innermost running native candidate has pc's segment and a range holding pc.
int overlay_loader_innermost_contains(u32 pc);
// 1 while a shadow comparison runs.
int overlay_loader_in_shadow(void);
// The same flag, for the direct paths shards read.
const u8 *overlay_loader_shadow_flag(void);

// The loader's tables as the shadow comparison and the reports read them. Accessors answer
// null (or -1) for an index out of range.
s32 overlay_loader_candidate_count(void);
OverlayCandidate *overlay_loader_candidate(s32 i);
const OverlayCacheEntry *overlay_loader_cache_entry(s32 ci);
int overlay_loader_cache_entry_is_loaded(s32 ci);
// The first lazy entry of phys's hash bucket (follow next_hash), or -1.
s32 overlay_loader_lazy_bucket(u32 phys);
const OverlayLazyEntry *overlay_loader_lazy_entry(s32 li);
// The region base the lazy loader computes for phys.
u32 overlay_loader_region_base(u32 phys);
// The native-call ring (OVERLAY_RING_SLOTS records; the next write goes to *pos & mask) and
// the native-call total.
const OverlayNativeRingEntry *overlay_loader_native_ring(u32 *pos, u64 *calls_total);
int overlay_loader_diff_mode(void);
u64 overlay_loader_diffgate_count(void);
// The CRC-32 of the ranges in RAM now (0 and answer 0 when a range lies outside RAM) and their
// page-generation sum.
int overlay_ranges_live(const u32 *starts, const u32 *lens, s32 n, u32 *crc, u32 *gen);
// Candidate i never runs natively again.
void overlay_loader_blacklist(s32 i);
// Runs candidate i's function on cpu with the shard cycle-flush protocol only (no ring record,
// counters or active stack).
void overlay_loader_run_candidate_fn(CPUState *cpu, s32 i);

// The shadow comparison of candidate qi called at pc: runs the call in the interpreter for real
// and natively on a copy, compares, and answers the dispatch result (1: the interpreter's
// result stands in cpu; 0: nothing ran).
int overlay_shadow_compare(CPUState *cpu, s32 qi, u32 pc);
// The candidate whose native half is running, or -1.
s32 overlay_shadow_native_candidate(void);
// Forgets the comparisons' counts and recorded divergences (with the loader's reset).
void overlay_shadow_reset(void);
}

namespace ovl {

// The record a manifest holds of its shard's library: none in one written before libraries
// were recorded; unreadable when the line is there but does not read, or is there twice.
struct ShardRecord {
    enum State { none, recorded, unreadable } state = none;
    PlatformLibraryRecord record;
};
// Manifests and shard libraries are held to these sizes (nothing the builder makes comes near).
constexpr u64 kManifestMaxBytes = 64ull << 20;
constexpr u64 kShardLibraryMaxBytes = 256ull << 20;

// parse_manifest, with the library's record (also for a manifest that is not valid).
OverlayManifestFunction *parse_manifest_recorded(const char *path, int *count, u64 *pair_id, int *has_pair,
                                                 int *provenance, u32 *segment, ShardRecord *record);
// The manifest path of a shard library: ".so" replaced by ".ranges" (appended to any other name).
std::string shard_manifest_path(const char *library);
// Checks the shard library at path before it is mapped, against the record of its manifest
// (read from the manifest beside it when record is null). Anything but whole says why. A shard
// that is untrusted (someone other than the player or root owns it or its folder, or could write
// either) is named once a run on stderr, whichever load, read-ahead or publication met it first.
PlatformLibraryCheck shard_library_check(const char *path, const ShardRecord *record, std::string *why,
                                         PlatformLibraryFile *file = nullptr);
// A shard library found damaged: removed (when the path still names the file checked) so the
// builder makes it again, with one line on stderr that says so; the loader's message too.
void shard_library_discard(const char *path, const std::string &why, const PlatformLibraryFile &file);

}  // namespace ovl
