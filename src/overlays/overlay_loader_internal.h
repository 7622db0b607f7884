// The loader's own pieces that its parts (and their tests) share: the manifest record and
// parser, the match rules, loading and registration, and the interrupt settings the callback
// wrappers read.
#pragma once
#include <cstddef>

#include "core/cpu/cpu_state.h"
#include "core/util/types.h"

extern "C" {

enum : u32 {
    OVERLAY_SHARD_ABI = 0x0002001Eu,
    OVERLAY_MAN_MAX_RANGES = 16u,
    OVERLAY_CAND_CAP = 0x8000u,
    OVERLAY_CACHE_IDX_CAP = 4096u,
    OVERLAY_MAX_LOADED_DLLS = 4096u,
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
// Lazy loading of an overlay region (inert: nothing is loaded lazily yet).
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
// 1 while a shadow comparison runs (never yet).
int overlay_loader_in_shadow(void);
}
