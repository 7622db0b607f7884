// Overlay loader: runs compiled overlay shards in place of interpreted RAM code.
//
// The shard cache holds, per compiler tier, one directory of shard libraries with a manifest
// beside each. A scan indexes the files and their manifests (the lazy tables); a load checks a
// library against its manifest and the runtime's ABI and registers each native function as a
// candidate. Dispatch finds the candidate of a guest call target (exact entry, or by range in
// continuation-passing mode), checks its code against live RAM (cheaply while the code
// guard's page generations are unchanged) and runs it, or answers 0 so that the interpreter
// runs the call. Every table is a fixed array; an overflow is counted and leaves the code to
// the interpreter. Emulation thread only (the start runs on the launch thread before guest
// code runs); diagnostics read words without locks.
#include "overlays/overlay_loader.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/thread.h"

#include <dirent.h>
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
#include "core/util/hash.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_loader_internal.h"
#include "savestate/netplay.h"

namespace {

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
constexpr u32 kCodegenGen = 19u, kCodegenHash = 0x0BEA7895u, kFlavor = 2u;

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
u8 s_active = 0;
char s_cache_dir[512];
char s_game_id[64];
u32 s_config_hash = 0;
s32 s_native_exec = 1;
s32 s_load_freeze = 0;
s32 s_diff_mode = 0;
u32 s_diff_addr = 0;
char s_last_msg[256];
u32 s_lazy_watched_code_gen = 1, s_lazy_loader_gen = 1, s_range_candidate_generation = 1;
bool s_hot_enabled = false;

// Cache index and lazy tables.
OverlayCacheEntry s_cache_idx[OVERLAY_CACHE_IDX_CAP];
s32 s_cache_idx_count = 0;

// Image warm: small early shards' library images read ahead by a background thread. Per cache
// entry: 0 idle, 1 queued, 2 image loaded, 3 cancelled, -1 load failed; the emulation thread
// and the warm thread change a state only by compare-and-swap or exchange.
struct ImageWarm {
    std::atomic<s32> state{0};
    void *module = nullptr;
};
ImageWarm s_image_warm[OVERLAY_CACHE_IDX_CAP];
std::thread s_image_warm_thread;
std::mutex s_image_warm_mutex;
std::condition_variable s_image_warm_wake;
bool s_image_warm_stop = false;
OverlayLazyEntry s_lazy_man[kLazyCap];
s32 s_lazy_man_n = 0;
s32 s_lazy_man_overflow = 0;
s32 s_lazy_hash_head[65536], s_lazy_hash_tail[65536];
s32 s_bundle_head[OVERLAY_CACHE_IDX_CAP];
s32 s_lazy_page_head[kRamPages], s_lazy_page_tail[kRamPages];
Link s_lazy_range_links[kLazyLinkCap];
s32 s_lazy_range_link_n = 0;
u32 s_exact_entry_bitmap[0x800000u / 4u / 32u];

// Candidates.
OverlayCandidate s_cand[OVERLAY_CAND_CAP];
s32 s_cand_n = 0;
IdxSlot s_idx[kIdxSlots];
s32 s_range_head[kRamPages], s_range_tail[kRamPages];
Link s_range_links[kRangeLinkCap];
s32 s_range_link_n = 0;
s32 s_range_index_overflow = 0;
char s_loaded_paths[OVERLAY_MAX_LOADED_DLLS][767];
s32 s_nloaded_paths = 0;
s32 s_ndlls = 0;
FlushFn s_dll_flush[OVERLAY_MAX_LOADED_DLLS];
LoadedPair s_loaded_pairs[kPairCap];
s32 s_loaded_pair_n = 0;
u64 s_load_us_total = 0, s_load_us_max = 0, s_load_us_last = 0;
u64 s_pair_aliases = 0, s_cand_overflow = 0;
u32 s_no_manifest = 0;

// Dispatch.
MissSlot s_lazy_miss_cache[kMissSlots];
s32 s_active_stack[kActiveCap];
s32 s_active_depth = 0;
u32 s_native_inprogress = 0;
u32 s_native_block[kBlockCap];
s32 s_native_block_n = 0;
u64 s_native_block_hits = 0;
OverlayNativeRingEntry s_nring[kRingSlots];
u32 s_nring_pos = 0;
u64 s_nring_seq = 0;
struct HotSlot {
    u32 entry;
    u64 count;
} s_native_hot[256];
RangeCacheSlot s_range_pc_cache[kRangeCacheSlots];
s32 g_native_bad_entry = 0;
u32 s_bad_owner = 0, s_bad_pc = 0;
u64 s_bad_count = 0;
u64 s_disp_native = 0, s_disp_interp = 0, s_stale_blocked = 0, s_gen_fastpath = 0, s_native_calls_total = 0,
    s_would_run_native = 0, s_segment_native = 0, s_segment_alias_interp = 0, s_diffgate_interp = 0;
u32 s_revalidations = 0, s_rehashes = 0, s_rehash_miss = 0, s_invalidations = 0, s_selfmod = 0;
s32 s_valid_count = 0;
u32 s_selfmod_pc = 0, s_selfmod_addr = 0, s_selfmod_size = 0;
u32 s_last_crc = 0;
// CPS probe.
u32 s_probe_pc = 0;
u64 s_probe_count = 0;
s32 s_probe_entry = 0, s_probe_cand = -2, s_probe_nranges = -1, s_probe_matched = -1, s_probe_outcome = -1,
    s_probe_in_range = 0;
bool s_probe_armed = false;
// Examined regions (the lazy loader's; reported by the status).
u32 s_checked[256];
s32 s_nchecked = 0;
s32 s_last_file_found = 0;

bool seg_ok(u32 seg) { return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u; }
u16 hash_slot(u32 phys) { return static_cast<u16>(phys * 31153u); }

void bitmap_set(u32 phys) {
    if ((phys & 3u) == 0 && phys < 0x800000u) s_exact_entry_bitmap[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}
bool bitmap_test(u32 phys) { return (s_exact_entry_bitmap[phys >> 7] >> ((phys >> 2) & 31u)) & 1u; }

// The three loader generations: a wrap to 0 empties the miss cache and restarts at 1.
void gen_bump(u32 &g) {
    if (++g == 0) {
        std::memset(s_lazy_miss_cache, 0, sizeof s_lazy_miss_cache);
        g = 1;
    }
}
void cand_gen_bump() {
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
}

bool range_in_ram(u32 phys, u32 len) {
    return phys <= 0x7FFFFFu && len != 0 && static_cast<u64>(phys & g_psx_ram_mask) + len <= g_psx_ram_size;
}

u32 pagegen_sum(const u32 *starts, const u32 *lens, s32 n) {
    u32 sum = 0;
    for (s32 i = 0; i < n; ++i) {
        const u32 s = starts[i] & 0x1FFFFFFFu;
        if (range_in_ram(s, lens[i])) sum += overlay_watch_pagegen_sum(s & g_psx_ram_mask, lens[i]);
    }
    return sum;
}

// CRC-32 of the ranges in live RAM, chained; false when a range lies outside RAM.
bool ranges_crc(const u32 *starts, const u32 *lens, s32 n, u32 *out) {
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

bool live_match(const u32 *starts, const u32 *lens, s32 n, u32 want) {
    u32 crc = 0;
    if (!ranges_crc(starts, lens, n, &crc)) return false;
    return crc == want && ranges_delay_slots_hashed(starts, lens, static_cast<unsigned>(n));
}

void valid_dec() {
    if (s_valid_count > 0) --s_valid_count;
}

// ---- Cache scan --------------------------------------------------------------------------

void tier_dir(char *out, size_t cap, const char *tier_name) {
    std::snprintf(out, cap, "%s/%s/%s/%s/cg%u_%08x_gc%08x_f%u", s_cache_dir, s_game_id, tier_name,
                  overlay_loader_arch_abi(), kCodegenGen, kCodegenHash, s_config_hash, kFlavor);
}

u32 dir_segment(const char *dir) {
    const char *slash = std::strrchr(dir, '/');
    const char *last = slash ? slash + 1 : dir;
    if (std::strlen(last) == 9) {
        if (strcasecmp(last, "seg-kuseg") == 0) return 0x00000000u;
        if (strcasecmp(last, "seg-kseg1") == 0) return 0xA0000000u;
    }
    return 0x80000000u;
}

u32 path_segment(const char *path) {
    std::string dir(path);
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
    return dir_segment(dir.c_str());
}

int cache_find(const char *path) {
    for (s32 i = 0; i < s_cache_idx_count; ++i)
        if (std::strcmp(s_cache_idx[i].path, path) == 0) return i;
    return -1;
}

// The correctly named shard files of a directory, sorted by name.
std::vector<std::string> shard_files(const char *dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        if (fnmatch("*_*.so", e->d_name, 0) != 0) continue;
        if (!psx_overlay_cache_name_parse(e->d_name, nullptr, nullptr)) continue;
        out.emplace_back(e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

void scan_one_cache_dir(const char *dir, int tier) {
    for (const std::string &name : shard_files(dir)) {
        if (s_cache_idx_count >= static_cast<s32>(OVERLAY_CACHE_IDX_CAP)) {
            loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                       "interpreted. Raise CACHE_IDX_CAP.",
                       static_cast<int>(OVERLAY_CACHE_IDX_CAP), dir);
            return;
        }
        char path[kPathCap];
        if (std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str()) >= static_cast<int>(sizeof path)) continue;
        if (cache_find(path) >= 0) continue;
        struct stat st{};
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        OverlayCacheEntry &e = s_cache_idx[s_cache_idx_count++];
        std::memset(&e, 0, sizeof e);
        psx_overlay_cache_name_parse(name.c_str(), &e.region, &e.key);
        e.segment = dir_segment(dir);
        e.mtime = static_cast<u64>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<u64>(st.st_mtim.tv_nsec);
        e.tier = static_cast<u8>(tier);
        e.loaded_snapshot = -1;
        e.bios_resident = cache_path_is_bios_resident(path);
        std::memcpy(e.path, path, std::strlen(path) + 1);
    }
}

void abi_preflight_sweep(const char *dir) {
    char marker[kPathCap + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", dir, OVERLAY_SHARD_ABI);
    struct stat st{};
    if (stat(marker, &st) == 0) return;
    int rejected = 0, kept = 0;
    for (const std::string &name : shard_files(dir)) {
        char path[kPathCap];
        if (std::snprintf(path, sizeof path, "%s/%s", dir, name.c_str()) >= static_cast<int>(sizeof path)) continue;
        bool ok = false;
        if (void *h = dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
            auto abi = reinterpret_cast<u32 (*)(void)>(dlsym(h, "overlay_abi"));
            ok = abi && abi() == OVERLAY_SHARD_ABI;
            dlclose(h);
        }
        if (ok) {
            ++kept;
            continue;
        }
        ++rejected;
        const int i = cache_find(path);
        if (i >= 0) {
            if (i != s_cache_idx_count - 1) s_cache_idx[i] = s_cache_idx[s_cache_idx_count - 1];
            --s_cache_idx_count;
        }
    }
    if (rejected > 0) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, dir);
        return;
    }
    if (FILE *f = std::fopen(marker, "wb")) std::fclose(f);
}

void scan_tier_cache_dirs(const char *tier_name, int tier) {
    char dir[kPathCap];
    tier_dir(dir, sizeof dir, tier_name);
    scan_one_cache_dir(dir, tier);
    abi_preflight_sweep(dir);
    for (const char *sub : {"seg-kuseg", "seg-kseg1"}) {
        char subdir[kPathCap + 16];
        std::snprintf(subdir, sizeof subdir, "%s/%s", dir, sub);
        scan_one_cache_dir(subdir, tier);
        abi_preflight_sweep(subdir);
    }
}

void warn_on_cgtag_mismatch(const char *tier_name) {
    char base[kPathCap], mine[128];
    std::snprintf(base, sizeof base, "%s/%s/%s/%s", s_cache_dir, s_game_id, tier_name, overlay_loader_arch_abi());
    std::snprintf(mine, sizeof mine, "cg%u_%08x_gc%08x_f%u", kCodegenGen, kCodegenHash, s_config_hash, kFlavor);
    DIR *d = opendir(base);
    if (!d) return;
    std::vector<std::string> names;
    while (dirent *e = readdir(d))
        if (fnmatch("cg*", e->d_name, 0) == 0 && std::strcmp(e->d_name, mine) != 0) names.emplace_back(e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string sub = std::string(base) + "/" + n;
        DIR *sd = opendir(sub.c_str());
        if (!sd) continue;
        bool has = false;
        while (dirent *e = readdir(sd))
            if (fnmatch("*_*.so", e->d_name, 0) == 0) has = true;
        closedir(sd);
        if (has)
            loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                       "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                       "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                       "to match THIS build's framework.",
                       tier_name, mine, tier_name, n.c_str());
    }
}

bool env_on(const char *name) { return platform_env_flag_on(name) != 0; }

void lazy_tables_clear() {
    std::memset(s_exact_entry_bitmap, 0, sizeof s_exact_entry_bitmap);
    s_lazy_man_n = 0;
    s_lazy_man_overflow = 0;
    s_lazy_range_link_n = 0;
    std::fill(std::begin(s_lazy_hash_head), std::end(s_lazy_hash_head), -1);
    std::fill(std::begin(s_lazy_hash_tail), std::end(s_lazy_hash_tail), -1);
    std::fill(std::begin(s_bundle_head), std::end(s_bundle_head), -1);
    std::fill(std::begin(s_lazy_page_head), std::end(s_lazy_page_head), -1);
    std::fill(std::begin(s_lazy_page_tail), std::end(s_lazy_page_tail), -1);
}

// Adds the lazy entries of one manifest; false when a lazy table is full.
bool lazy_add(int ci, const OverlayManifestFunction *recs, int n) {
    OverlayCacheEntry &e = s_cache_idx[ci];
    for (int i = 0; i < n; ++i) {
        const OverlayManifestFunction &r = recs[i];
        if (r.range_count < 1) continue;
        bitmap_set(r.entry & 0x1FFFFFFFu);
        if (s_lazy_man_n >= static_cast<s32>(kLazyCap)) {
            s_lazy_man_overflow = 1;
            return false;
        }
        const s32 li = s_lazy_man_n++;
        OverlayLazyEntry &l = s_lazy_man[li];
        l.cache_index = ci;
        l.fn = r;
        l.val_gen = 0;
        l.state = 255;
        const u16 b = hash_slot(r.entry & 0x1FFFFFFFu);
        l.next_hash = s_lazy_hash_head[b];
        s_lazy_hash_head[b] = li;
        if (s_lazy_hash_tail[b] < 0) s_lazy_hash_tail[b] = li;
        l.next_bundle = s_bundle_head[ci];
        s_bundle_head[ci] = li;
        ++e.lazy_registered;
        u8 linked[kRamPages / 8] = {};  // pages this record is linked into already
        for (s32 k = 0; k < r.range_count; ++k) {
            const u32 s = r.range_start[k] & 0x1FFFFFFFu, len = r.range_len[k];
            if (s > 0x7FFFFFu) continue;
            if (range_in_ram(s, len)) overlay_watch_set_range(s, len);
            const u32 last = std::min<u32>(static_cast<u32>((static_cast<u64>(s) + len - 1) >> 12), kRamPages - 1);
            for (u32 pg = s >> 12; pg <= last; ++pg) {
                if (linked[pg >> 3] & (1u << (pg & 7u))) continue;
                linked[pg >> 3] = static_cast<u8>(linked[pg >> 3] | (1u << (pg & 7u)));
                if (s_lazy_range_link_n >= static_cast<s32>(kLazyLinkCap)) {
                    s_lazy_man_overflow = 1;
                    return false;
                }
                const s32 ln = s_lazy_range_link_n++;
                s_lazy_range_links[ln] = {li, -1};
                if (s_lazy_page_tail[pg] >= 0) s_lazy_range_links[s_lazy_page_tail[pg]].next = ln;
                else s_lazy_page_head[pg] = ln;
                s_lazy_page_tail[pg] = ln;
            }
        }
    }
    return true;
}

bool path_loaded(const char *path) {
    for (s32 i = 0; i < s_nloaded_paths; ++i)
        if (std::strcmp(s_loaded_paths[i], path) == 0) return true;
    return false;
}

// ---- Loading -----------------------------------------------------------------------------

// The defined, default-visibility global or weak functions of an ELF shared object, sorted
// byte-wise; false when the file is not a readable ELF64 object with a dynamic symbol table.
bool elf_exported_functions(const char *path, std::vector<std::string> *names) {
    FILE *f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<unsigned char> buf;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) buf.insert(buf.end(), chunk, chunk + got);
    std::fclose(f);
    const u64 size = buf.size();
    auto in = [&](u64 off, u64 len) { return off <= size && len <= size - off; };
    if (!in(0, sizeof(Elf64_Ehdr))) return false;
    Elf64_Ehdr eh;
    std::memcpy(&eh, buf.data(), sizeof eh);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64) return false;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || !in(eh.e_shoff, static_cast<u64>(eh.e_shnum) * sizeof(Elf64_Shdr))) return false;
    auto shdr = [&](u32 i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, buf.data() + eh.e_shoff + static_cast<u64>(i) * sizeof sh, sizeof sh);
        return sh;
    };
    bool found = false;
    for (u32 i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sh = shdr(i);
        if (sh.sh_type != SHT_DYNSYM) continue;
        if (sh.sh_entsize != sizeof(Elf64_Sym) || !in(sh.sh_offset, sh.sh_size) || sh.sh_link >= eh.e_shnum) return false;
        const Elf64_Shdr str = shdr(sh.sh_link);
        if (!in(str.sh_offset, str.sh_size)) return false;
        found = true;
        for (u64 k = 0; k < sh.sh_size / sizeof(Elf64_Sym); ++k) {
            Elf64_Sym sym;
            std::memcpy(&sym, buf.data() + sh.sh_offset + k * sizeof sym, sizeof sym);
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC ||
                (bind != STB_GLOBAL && bind != STB_WEAK) || ELF64_ST_VISIBILITY(sym.st_other) != STV_DEFAULT)
                continue;
            if (sym.st_name >= str.sh_size) continue;
            const char *s = reinterpret_cast<const char *>(buf.data() + str.sh_offset + sym.st_name);
            const void *nul = std::memchr(s, 0, str.sh_size - sym.st_name);
            if (!nul) continue;
            names->emplace_back(s, static_cast<const char *>(nul) - s);
        }
    }
    std::sort(names->begin(), names->end());
    return found;
}

bool recs_equal(const OverlayManifestFunction *a, const OverlayManifestFunction *b, int n) {
    for (int i = 0; i < n; ++i) {
        if (a[i].entry != b[i].entry || a[i].crc != b[i].crc || a[i].present != b[i].present ||
            a[i].range_count != b[i].range_count)
            return false;
        for (s32 k = 0; k < a[i].range_count; ++k)
            if ((a[i].range_start[k] & 0x1FFFFFFFu) != (b[i].range_start[k] & 0x1FFFFFFFu) || a[i].range_len[k] != b[i].range_len[k])
                return false;
    }
    return true;
}

int loaded_pair_find(int tier, int provenance, u64 pair, const OverlayManifestFunction *recs, int count) {
    if (provenance == -1) return -1;
    for (s32 i = 0; i < s_loaded_pair_n; ++i) {
        const LoadedPair &p = s_loaded_pairs[i];
        if (p.tier == tier && p.provenance == provenance && p.pair == pair && p.count == count && recs_equal(p.recs, recs, count))
            return i;
    }
    return -1;
}

void loaded_pair_commit(int tier, int provenance, u64 pair, const OverlayManifestFunction *recs, int count) {
    if (provenance == -1 || count == 0 || s_loaded_pair_n >= static_cast<s32>(kPairCap)) return;
    if (loaded_pair_find(tier, provenance, pair, recs, count) >= 0) return;
    auto *copy = static_cast<OverlayManifestFunction *>(std::malloc(static_cast<size_t>(count) * sizeof *recs));
    if (!copy) return;
    std::memcpy(copy, recs, static_cast<size_t>(count) * sizeof *recs);
    s_loaded_pairs[s_loaded_pair_n++] = {pair, copy, count, tier, provenance};
}

int cache_entry_suppress_for_shortfall(int ci, int needed) {
    if (needed <= 0 || ci < 0 || ci >= s_cache_idx_count) return 0;
    OverlayCacheEntry &e = s_cache_idx[ci];
    if (e.suppressed) return 1;
    const int free_slots = static_cast<int>(OVERLAY_CAND_CAP) - s_cand_n;
    if (needed <= free_slots) return 0;
    // No image is warmed ahead in this build, so there is none to cancel or drop.
    e.suppressed = 1;
    s_cand_overflow += static_cast<u64>(needed);
    loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
               "coverage is falling back to the interpreter",
               static_cast<int>(OVERLAY_CAND_CAP), e.path, needed, free_slots);
    return 1;
}

// Tier from the path: a component exactly "gcc" (2) or "tcc" (1), compared byte for byte.
int path_tier(const char *path) {
    int tier = 0;
    const char *p = path;
    while (*p) {
        const char *q = std::strchr(p, '/');
        const size_t n = q ? static_cast<size_t>(q - p) : std::strlen(p);
        if (n == 3 && std::memcmp(p, "gcc", 3) == 0) return 2;
        if (n == 3 && std::memcmp(p, "tcc", 3) == 0) tier = 1;
        if (!q) break;
        p = q + 1;
    }
    return tier;
}

u64 now_us() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<u64>(ts.tv_sec) * 1000000ull + static_cast<u64>(ts.tv_nsec) / 1000u;
}

// ---- Dispatch ----------------------------------------------------------------------------

// Checks a candidate against live RAM: true when it is valid now.
bool cand_check(s32 ci, bool exact_path) {
    OverlayCandidate &c = s_cand[ci];
    const s32 sum = static_cast<s32>(pagegen_sum(c.range_start, c.range_len, c.range_count));
    if (sum == c.val_gen) {
        if (c.state == 0) {
            ++s_gen_fastpath;
            return true;
        }
        if (c.state == 1) return false;
    }
    ++s_rehashes;
    u32 crc = 0;
    const bool readable = ranges_crc(c.range_start, c.range_len, c.range_count, &crc);
    s_last_crc = readable ? crc : 0;
    c.val_gen = sum;
    const bool match = readable && crc == c.crc &&
                       ranges_delay_slots_hashed(c.range_start, c.range_len, static_cast<unsigned>(c.range_count));
    if (match) {
        if (c.state != 0) {
            c.state = 0;
            if (exact_path) ++s_revalidations;
            ++s_valid_count;
        }
        return true;
    }
    ++s_rehash_miss;
    if (c.state == 0) {
        ++s_invalidations;
        valid_dec();
    }
    c.state = 1;
    ++s_stale_blocked;
    return false;
}

s32 idx_find(u32 phys) {
    u32 slot = hash_slot(phys);
    for (u32 n = 0; n < kIdxSlots; n += 2) {
        for (u32 k = 0; k < 2; ++k) {
            const IdxSlot &s = s_idx[(slot + k) & (kIdxSlots - 1)];
            if (s.entry == 0) return -1;
            if (s.entry == phys) return static_cast<s32>((slot + k) & (kIdxSlots - 1));
        }
        slot = (slot + 2) & (kIdxSlots - 1);
    }
    return -1;
}

s32 lazy_find_exact(u32 pc) {
    for (s32 li = s_lazy_hash_head[hash_slot(pc & 0x1FFFFFFFu)]; li >= 0; li = s_lazy_man[li].next_hash)
        if (s_lazy_man[li].fn.entry == pc) return li;
    return -1;
}

bool has_range_containing(const OverlayCandidate &c, u32 phys) {
    for (s32 k = 0; k < c.range_count; ++k)
        if (phys >= c.range_start[k] && phys - c.range_start[k] < c.range_len[k]) return true;
    return false;
}

bool range_candidate_matches(s32 ci, u32 seg, u32 phys) {
    const OverlayCandidate &c = s_cand[ci];
    if (c.state == 2 || c.segment != seg || c.range_count < 1 || !has_range_containing(c, phys)) return false;
    u32 lowest = c.range_start[0];
    for (s32 k = 1; k < c.range_count; ++k) lowest = std::min(lowest, c.range_start[k]);
    if (lowest != c.entry) return false;
    return cand_check(ci, false);
}

bool native_blocked(u32 pc) {
    const u32 p = pc & 0x1FFFFFFFu;
    for (s32 i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == p) {
            ++s_native_block_hits;
            return true;
        }
    return false;
}

bool diff_selects(const OverlayCandidate &q, u32 phys) {
    if (phys < 0x10000u) return false;
    if (s_diff_addr == 0) return q.diff_passes < 32;
    const u32 d = s_diff_addr & 0x1FFFFFFFu;
    if (q.entry == d || has_range_containing(q, d)) return true;
    for (s32 i = 0; i < s_cand_n; ++i) {
        if (s_cand[i].entry != d) continue;
        for (s32 k = 0; k < s_cand[i].range_count; ++k)
            for (s32 j = 0; j < q.range_count; ++j) {
                const u64 a0 = s_cand[i].range_start[k], a1 = a0 + s_cand[i].range_len[k];
                const u64 b0 = q.range_start[j], b1 = b0 + q.range_len[j];
                if (a0 < b1 && b0 < a1) return true;
            }
    }
    return false;
}

// Calls q's function with the cycle flush protocol: the outer shard's batched cycles are
// flushed first, q's own after it returns.
void run_with_flush(CPUState *cpu, const OverlayCandidate &q) {
    void (*const prev_flush)(void) = g_overlay_flush_pending_cycles;
    const s32 phase = g_exec_phase;
    if (prev_flush) prev_flush();
    g_overlay_flush_pending_cycles = q.dll >= 0 && q.dll < static_cast<s32>(OVERLAY_MAX_LOADED_DLLS) ? s_dll_flush[q.dll] : nullptr;
    g_exec_phase = 2;
    q.fn(cpu);
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = prev_flush;
    g_exec_phase = phase;
}

// Runs candidate q (the run protocol): 1, or 0 when the function reported a bad entry.
int run_native(CPUState *cpu, s32 qi, u32 pc, bool range_path) {
    OverlayCandidate &q = s_cand[qi];
    const u32 phys = pc & 0x1FFFFFFFu;
    if (s_probe_armed && s_probe_pc == phys) s_probe_outcome = 2;
    const u32 slot = s_nring_pos++ & (kRingSlots - 1);
    s_nring[slot] = {range_path ? pc : q.entry, q.crc, static_cast<u32>(s_frame_count), ++s_nring_seq, 0};
    ++s_native_calls_total;
    const u32 prev_inprogress = s_native_inprogress;
    s_native_inprogress = q.entry;
    if (s_hot_enabled) {
        HotSlot &h = s_native_hot[((q.entry >> 2) * 177u) & 0xFFu];
        if (h.entry == q.entry) ++h.count;
        else h = {q.entry, 1};
    }
    const bool pushed = s_active_depth < static_cast<s32>(kActiveCap);
    if (pushed) s_active_stack[s_active_depth++] = qi;
    ++s_disp_native;
    if (range_path) cpu->pc = pc;
    run_with_flush(cpu, q);
    OverlayIrqSettings &irq = g_overlay_irq;
    if (irq.post_pump && !overlay_loader_in_shadow()) {
        const u64 now = psx_get_cycle_count();
        if (irq.budget != 0 && irq.last_check != ~0ull && now - irq.last_check < irq.budget) {
            ++irq.suppressed;
        } else {
            irq.last_check = now;
            if (cpu->pc != 0) psx_check_interrupts_at(cpu, cpu->pc);
            else psx_check_interrupts(cpu);
        }
    }
    if (s_active_depth > 0 && pushed) --s_active_depth;
    s_nring[slot].returned = 1;
    s_native_inprogress = prev_inprogress;
    if (g_native_bad_entry) {
        g_native_bad_entry = 0;
        --s_disp_native;
        ++s_disp_interp;
        return 0;
    }
    return 1;
}

int finish(u32 pc, int result) {
    if (pc >= 0x80000000u && pc <= 0x9FFFFFFFu) return result;
    if (result) ++s_segment_native;
    else ++s_segment_alias_interp;
    return result;
}

int interpret(u32 pc) {
    ++s_disp_interp;
    return finish(pc, 0);
}

bool miss_hit(u32 pc) {
    const MissSlot &m = s_lazy_miss_cache[(pc & 0xFFFCu) >> 2];
    return m.pc == pc && m.code_gen == g_dirty_ram_code_gen && m.watched_gen == s_lazy_watched_code_gen &&
           m.loader_gen == s_lazy_loader_gen;
}
void miss_note(u32 pc) {
    s_lazy_miss_cache[(pc & 0xFFFCu) >> 2] = {pc, g_dirty_ram_code_gen, s_lazy_watched_code_gen, s_lazy_loader_gen};
}

void seed_native_block(const char *text) {
    const char *p = text;
    while (*p) {
        while (*p == ' ' || *p == '\t' || *p == ',') ++p;
        if (!*p) break;
        char *end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end == p) {  // not a number: skip the word
            while (*p && *p != ' ' && *p != '\t' && *p != ',') ++p;
            continue;
        }
        p = end;
        if (v != 0) overlay_loader_native_block_add(static_cast<u32>(v));
    }
}

}  // namespace

extern "C" {

void (*g_overlay_flush_pending_cycles)(void) = nullptr;

int loader_log(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(s_last_msg, sizeof s_last_msg, fmt, ap);
    va_end(ap);
    return n;
}
const char *overlay_loader_last_msg(void) { return s_last_msg; }

s32 overlay_loader_candidate_count(void) { return s_cand_n; }
OverlayCandidate *overlay_loader_candidate(s32 i) { return i >= 0 && i < s_cand_n ? &s_cand[i] : nullptr; }
s32 overlay_loader_cache_count(void) { return s_cache_idx_count; }
const OverlayCacheEntry *overlay_loader_cache_entry(s32 ci) {
    return ci >= 0 && ci < s_cache_idx_count ? &s_cache_idx[ci] : nullptr;
}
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

int overlay_ranges_live(const u32 *starts, const u32 *lens, s32 n, u32 *crc, u32 *gen) {
    if (gen) *gen = pagegen_sum(starts, lens, n);
    u32 c = 0;
    const bool ok = ranges_crc(starts, lens, n, &c);
    if (crc) *crc = c;
    return ok ? 1 : 0;
}

void overlay_loader_blacklist(s32 i) {
    if (i < 0 || i >= s_cand_n || s_cand[i].state == 2) return;
    if (s_cand[i].state == 0) valid_dec();
    s_cand[i].state = 2;
}

void overlay_loader_run_candidate_fn(CPUState *cpu, s32 i) {
    if (i < 0 || i >= s_cand_n) return;
    run_with_flush(cpu, s_cand[i]);
    g_native_bad_entry = 0;  // the caller compares where the function left pc
}

// ---- Lazy loading ------------------------------------------------------------------------

namespace {

// Does a lazy entry's function match live RAM? The answer is kept with the page-generation sum
// of its ranges, so a repeat costs no hashing until one of its pages is written.
int lazy_man_matches(OverlayLazyEntry &l) {
    const OverlayManifestFunction &f = l.fn;
    if (!man_structurally_valid(&f)) {
        l.state = 1;
        return 0;
    }
    const u32 sum = pagegen_sum(f.range_start, f.range_len, f.range_count);
    if (l.state <= 1 && static_cast<u32>(l.val_gen) == sum) return l.state == 0 ? 1 : 0;
    l.val_gen = static_cast<s32>(sum);
    u32 crc = 0;
    if (!ranges_crc(f.range_start, f.range_len, f.range_count, &crc) || crc != f.crc) {
        l.state = 1;
        return 0;
    }
    const int delay_ok = ranges_delay_slots_hashed(f.range_start, f.range_len, static_cast<unsigned>(f.range_count));
    l.state = delay_ok ? 0 : 1;
    return delay_ok;
}

// The loaded-path answer of a cache entry, kept until the loaded-path count changes.
bool cache_entry_loaded(OverlayCacheEntry &e) {
    if (e.loaded_snapshot != s_nloaded_paths) {
        e.loaded_answer = path_loaded(e.path) ? 1 : 0;
        e.loaded_snapshot = s_nloaded_paths;
    }
    return e.loaded_answer != 0;
}

bool cache_entry_eligible(s32 ci) {
    if (ci < 0 || ci >= s_cache_idx_count) return false;
    OverlayCacheEntry &e = s_cache_idx[ci];
    return !e.load_failed && !e.suppressed && !cache_entry_loaded(e);
}

// Every function of the cache entry is indexed and matches live RAM.
bool bundle_matches(s32 ci) {
    const OverlayCacheEntry &e = s_cache_idx[ci];
    if (e.man_count < 1 || e.lazy_registered != e.man_count) return false;
    for (s32 li = s_bundle_head[ci]; li >= 0; li = s_lazy_man[li].next_bundle)
        if (!lazy_man_matches(s_lazy_man[li])) return false;
    return true;
}

// Higher tier, then later file time, then the path that compares greater.
bool better(s32 a, s32 b) {
    if (b < 0) return true;
    const OverlayCacheEntry &x = s_cache_idx[a], &y = s_cache_idx[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

u32 region_base_of(u32 phys) {
    u32 floor_page = 0;
    if (phys > 0xFFFFu) floor_page = phys < g_overlay_region_floor ? 16u : g_overlay_region_floor >> 12;
    u32 page = phys >> 12;
    const u32 words = dirty_ram_get_bitmap_word_count();
    while (page > floor_page) {
        const u32 below = page - 1;
        if (below / 32u >= words || !((dirty_ram_get_bitmap_word(below / 32u) >> (below & 31u)) & 1u)) break;
        page = below;
    }
    return page << 12;
}

}  // namespace

int overlay_loader_cache_entry_is_loaded(s32 ci) {
    return ci >= 0 && ci < s_cache_idx_count && cache_entry_loaded(s_cache_idx[ci]) ? 1 : 0;
}
u32 overlay_loader_region_base(u32 phys) { return region_base_of(phys & 0x1FFFFFFFu); }

int try_load_region(u32 seg, u32 phys) {
    if (s_load_freeze || psx_netplay_is_resimulating()) return 0;
    const u32 base = region_base_of(phys);
    bool seen = false;
    for (s32 i = 0; i < s_nchecked && !seen; ++i) seen = s_checked[i] == base;
    if (!seen && s_nchecked < 256) s_checked[s_nchecked++] = base;
    for (s32 attempt = 0; attempt < s_cache_idx_count; ++attempt) {
        s32 exact = -1, bundle = -1;
        for (s32 li = s_lazy_hash_head[hash_slot(phys)]; li >= 0; li = s_lazy_man[li].next_hash) {
            OverlayLazyEntry &l = s_lazy_man[li];
            const s32 ci = l.cache_index;
            if ((l.fn.entry & 0x1FFFFFFFu) != phys || !cache_entry_eligible(ci)) continue;
            if (s_cache_idx[ci].segment != seg || !lazy_man_matches(l)) continue;
            if (s_cache_idx[ci].region == base && better(ci, exact)) exact = ci;
            if (bundle_matches(ci) && better(ci, bundle)) bundle = ci;
        }
        if (exact < 0 && phys < 0x800000u) {
            s32 range = -1;
            for (s32 ln = s_lazy_page_head[phys >> 12]; ln >= 0; ln = s_lazy_range_links[ln].next) {
                OverlayLazyEntry &l = s_lazy_man[s_lazy_range_links[ln].item];
                const s32 ci = l.cache_index;
                if ((l.fn.entry & 0x1FFFFFFFu) == phys || !cache_entry_eligible(ci)) continue;
                if (s_cache_idx[ci].region != base || s_cache_idx[ci].segment != seg) continue;
                bool holds = false;
                for (s32 k = 0; k < l.fn.range_count && !holds; ++k) {
                    const u32 s0 = l.fn.range_start[k] & 0x1FFFFFFFu;
                    holds = phys >= s0 && phys - s0 < l.fn.range_len[k];
                }
                if (!holds || !lazy_man_matches(l)) continue;
                if (better(ci, range)) range = ci;
                if (bundle_matches(ci) && better(ci, bundle)) bundle = ci;
            }
            exact = range;
        }
        s32 pick = bundle;
        if (pick < 0 || (exact >= 0 && s_cache_idx[exact].tier > s_cache_idx[bundle].tier)) pick = exact;
        if (pick < 0) return 0;
        OverlayCacheEntry &e = s_cache_idx[pick];
        if (!cache_entry_eligible(pick) || e.man_count < 1) continue;
        s32 queued = 1;
        s_image_warm[pick].state.compare_exchange_strong(queued, 3);
        s_last_file_found = 1;
        const int r = load_one_dll(e.path, nullptr);
        if (r < 1) e.load_failed = 1;
        // The warm thread's reference to the same image is no longer needed.
        if (s_image_warm[pick].state.load() == 2) {
            if (s_image_warm[pick].module) dlclose(s_image_warm[pick].module);
            s_image_warm[pick].module = nullptr;
            s_image_warm[pick].state.exchange(0);
        }
        if (r > 0) return 1;
    }
    return 0;
}

// ---- Publication -------------------------------------------------------------------------

struct OverlayPublished {
    char path[1024];
    void *module;
};

namespace {

char s_canon_root[1024];
int s_canon_root_state = 0;  // 0 not tried, 1 known, -1 failed
std::mutex s_canon_root_lock;

// The canonical cache root without trailing separators, computed once.
const char *canonical_root() {
    std::lock_guard<std::mutex> g(s_canon_root_lock);
    if (s_canon_root_state == 0) {
        s_canon_root_state = overlay_path_canonicalize(s_cache_dir, s_canon_root, sizeof s_canon_root) ? 1 : -1;
        size_t n = std::strlen(s_canon_root);
        while (n > 1 && s_canon_root[n - 1] == '/') s_canon_root[--n] = '\0';
        if (s_canon_root_state < 0) loader_log("publication rejected: cache root %s does not canonicalize", s_cache_dir);
    }
    return s_canon_root_state > 0 ? s_canon_root : nullptr;
}

// Inside the root, byte for byte (a sibling that differs only in case is another folder),
// with a shard file name.
bool under_root(const char *canonical) {
    const char *root = canonical_root();
    if (!root) return false;
    const size_t n = std::strlen(root);
    if (std::strncmp(canonical, root, n) != 0 || canonical[n] != '/') return false;
    const char *slash = std::strrchr(canonical, '/');
    return psx_overlay_cache_name_parse(slash + 1, nullptr, nullptr) != 0;
}

}  // namespace

int published_path_valid(const char *path, char *canonical_out) {
    if (!s_active || !path || !*path) return 0;
    char canon[1024];
    if (!overlay_path_canonicalize(path, canon, sizeof canon) || !under_root(canon)) return 0;
    if (canonical_out) std::memcpy(canonical_out, canon, std::strlen(canon) + 1);
    return 1;
}

OverlayPublished *overlay_loader_prepare_published(const char *path) {
    char canon[1024];
    if (!published_path_valid(path, canon)) return nullptr;
    const int fd = open(canon, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    // The name of what was opened, so a swap of the path after the check is seen.
    char link[64], opened[1024];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, opened, sizeof opened - 1);
    close(fd);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof opened - 1) return nullptr;
    opened[n] = '\0';
    if (std::strstr(opened, " (deleted)") || !under_root(opened)) return nullptr;
    void *h = dlopen(opened, RTLD_NOW | RTLD_LOCAL);
    if (!h) return nullptr;
    auto *rec = static_cast<OverlayPublished *>(std::calloc(1, sizeof(OverlayPublished)));
    if (!rec) {
        dlclose(h);
        return nullptr;
    }
    std::memcpy(rec->path, opened, static_cast<size_t>(n) + 1);
    rec->module = h;
    return rec;
}

void overlay_loader_discard_prepared(OverlayPublished *rec) {
    if (!rec) return;
    if (rec->module) dlclose(rec->module);
    std::free(rec);
}

int overlay_loader_commit_published(OverlayPublished *rec) {
    if (!rec) return 0;
    if (s_load_freeze || psx_netplay_is_resimulating() || !published_path_valid(rec->path, nullptr) ||
        path_loaded(rec->path)) {
        overlay_loader_discard_prepared(rec);
        return 0;
    }
    void *module = rec->module;
    rec->module = nullptr;
    const int r = load_one_dll(rec->path, module);  // takes the module, closing it on refusal
    std::free(rec);
    return r;
}

// ---- Scan --------------------------------------------------------------------------------

int scan_cache_dir(void) {
    scan_tier_cache_dirs("gcc", 2);
    scan_tier_cache_dirs("tcc", 1);
    for (s32 i = 0; i < s_cache_idx_count; ++i) s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    lazy_tables_clear();
    for (s32 i = 0; i < s_cache_idx_count; ++i) {
        OverlayCacheEntry &e = s_cache_idx[i];
        e.man_count = 0;
        e.man_seg_ok = 0;
        e.lazy_registered = 0;
        const size_t n = std::strlen(e.path);
        if (n < 3 || std::strcmp(e.path + n - 3, ".so") != 0) continue;
        const std::string man = std::string(e.path, n - 3) + ".ranges";
        int count = 0;
        u32 seg = 0;
        OverlayManifestFunction *recs = parse_manifest(man.c_str(), &count, nullptr, nullptr, nullptr, &seg);
        if (!recs) continue;
        if (seg != e.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man.c_str(), seg, e.segment);
            std::free(recs);
            continue;
        }
        e.man_seg_ok = 1;
        e.man_count = count;
        const bool room = lazy_add(i, recs, count);
        std::free(recs);
        if (!room) break;
    }
    for (s32 i = 0; i < s_cand_n; ++i) bitmap_set(s_cand[i].entry);
    if (s_cache_idx_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", s_cache_idx_count,
                     overlay_loader_arch_abi());
        for (s32 i = 0; i < s_cache_idx_count; ++i) {
            const OverlayCacheEntry &e = s_cache_idx[i];
            const char *slash = std::strrchr(e.path, '/');
            std::fprintf(stderr, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, slash ? slash + 1 : e.path, e.region,
                         e.lazy_registered, e.bios_resident ? ", BIOS-resident" : "");
        }
        std::fflush(stderr);
    }
    return s_cache_idx_count;
}

void load_bios_resident_shards(void) {
    int shards = 0, cands = 0;
    for (s32 i = 0; i < s_cache_idx_count; ++i) {
        const OverlayCacheEntry &e = s_cache_idx[i];
        if (!e.bios_resident || e.man_count == 0 || e.man_count != e.lazy_registered || e.suppressed || path_loaded(e.path)) continue;
        const int r = load_one_dll(e.path, nullptr);
        if (r > 0) {
            ++shards;
            cands += r;
        }
    }
    if (shards > 0) loader_log("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", shards, cands);
}

// ---- Load --------------------------------------------------------------------------------

int load_one_dll(const char *path, void *preloaded) {
    auto refuse = [&](void *h) {
        if (h) dlclose(h);
        return 0;
    };
    if (s_nloaded_paths >= static_cast<s32>(OVERLAY_MAX_LOADED_DLLS)) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   static_cast<int>(OVERLAY_MAX_LOADED_DLLS), path);
        return refuse(preloaded);
    }
    int tier = path_tier(path);
    const int ci = cache_find(path);
    if (ci >= 0) tier = s_cache_idx[ci].tier;
    const u64 t0 = now_us();
    const size_t plen = std::strlen(path);
    std::string man = plen >= 3 && std::strcmp(path + plen - 3, ".so") == 0 ? std::string(path, plen - 3) + ".ranges"
                                                                             : std::string(path) + ".ranges";
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    u32 seg = 0;
    OverlayManifestFunction *recs = parse_manifest(man.c_str(), &count, &pair, &has_pair, &provenance, &seg);
    struct Free {
        OverlayManifestFunction *&p;
        ~Free() { std::free(p); }
    } free_recs{recs};
    if (!recs || count == 0) {
        loader_log("no/empty manifest %s — DLL left to interpreter", man.c_str());
        return refuse(preloaded);
    }
    const u32 dseg = path_segment(path);
    if (seg != dseg) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", man.c_str(), seg, dseg);
        return refuse(preloaded);
    }
    const bool aliased = has_pair && loaded_pair_find(tier, provenance, pair, recs, count) >= 0;
    if (ci >= 0 && !aliased) {
        int needed = count;
        if (s_cand_n >= static_cast<s32>(OVERLAY_CAND_CAP)) {
            if (s_cache_idx[ci].suppressed) return refuse(preloaded);
            needed = std::max(1, s_cache_idx[ci].lazy_registered ? s_cache_idx[ci].lazy_registered : s_cache_idx[ci].man_count);
        }
        if (cache_entry_suppress_for_shortfall(ci, needed)) return refuse(preloaded);
    }
    const s32 owner = s_ndlls;
    void *h = preloaded ? preloaded : dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *err = dlerror();
        loader_log("LoadLibrary(%s) failed: %s", path, err ? err : "unknown error");
        return 0;
    }
    auto abi_fn = reinterpret_cast<u32 (*)(void)>(dlsym(h, "overlay_abi"));
    const u32 abi = abi_fn ? abi_fn() : 0;
    if (abi != OVERLAY_SHARD_ABI) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", path, abi,
                   OVERLAY_SHARD_ABI);
        return refuse(h);
    }
    auto pair_fn = reinterpret_cast<u64 (*)(void)>(dlsym(h, "overlay_pair_id"));
    if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair)) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
        return refuse(h);
    }
    auto init_fn = reinterpret_cast<void (*)(const OverlayCallbacks *)>(dlsym(h, "overlay_init"));
    if (!init_fn) {
        loader_log("no overlay_init in %s", path);
        return refuse(h);
    }
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
        if (!dlsym(h, name)) {
            loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return refuse(h);
        }
    }
    auto flush_fn = reinterpret_cast<FlushFn>(dlsym(h, "overlay_flush_cycles"));
    if (!flush_fn) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return refuse(h);
    }
    if (has_pair && loaded_pair_find(tier, provenance, pair, recs, count) >= 0) {
        ++s_pair_aliases;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        dlclose(h);
        cand_gen_bump();
        gen_bump(s_lazy_loader_gen);
        std::snprintf(s_loaded_paths[s_nloaded_paths++], sizeof s_loaded_paths[0], "%s", path);
        return -1;
    }
    if (owner >= static_cast<s32>(OVERLAY_MAX_LOADED_DLLS)) {
        loader_log("overlay DLL owner table full for %s", path);
        return refuse(h);
    }
    if (static_cast<s32>(OVERLAY_CAND_CAP) - s_cand_n < count) {
        s_cand_overflow += static_cast<u64>(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   static_cast<int>(OVERLAY_CAND_CAP), path, count);
        return refuse(h);
    }
    std::vector<std::string> exports;
    if (!elf_exported_functions(path, &exports)) {
        loader_log("no export dir in %s", path);
        return refuse(h);
    }
    init_fn(overlay_loader_callbacks());
    if (auto fast_fn = reinterpret_cast<void (*)(const qm_module_abi::OverlayFastPaths *)>(dlsym(h, "overlay_init_fast")))
        fast_fn(overlay_loader_fast_paths());
    s_dll_flush[owner] = flush_fn;
    int registered = 0;
    const u64 overflow_before = s_cand_overflow;
    for (const std::string &name : exports) {
        if (name.size() != 13 || name.compare(0, 5, "func_") != 0) continue;
        char *end = nullptr;
        const unsigned long v = std::strtoul(name.c_str() + 5, &end, 16);
        if (*end != '\0' || v == 0) continue;
        const OverlayManifestFunction *rec = nullptr;
        for (int i = 0; i < count && !rec; ++i)
            if (recs[i].entry == static_cast<u32>(v)) rec = &recs[i];
        if (rec && rec->range_count > 0) {
            registered += cand_register(static_cast<u32>(v) & 0x1FFFFFFFu, dlsym(h, name.c_str()), rec, owner, tier);
        } else {
            ++s_no_manifest;
        }
    }
    const u64 dropped = s_cand_overflow - overflow_before;
    if (has_pair && registered == count) loaded_pair_commit(tier, provenance, pair, recs, count);
    if (dropped == 0) loader_log("loaded %s -> %d candidates (%u no-manifest)", path, registered, s_no_manifest);
    else
        loader_log("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is falling "
                   "back to the interpreter. Raise CAND_CAP.",
                   static_cast<int>(OVERLAY_CAND_CAP), path, registered, static_cast<unsigned long long>(dropped));
    if (registered == 0) {
        s_dll_flush[owner] = nullptr;
        return refuse(h);
    }
    const u64 us = now_us() - t0;
    s_load_us_last = us;
    s_load_us_total += us;
    s_load_us_max = std::max(s_load_us_max, us);
    gen_bump(s_lazy_loader_gen);
    std::snprintf(s_loaded_paths[s_nloaded_paths++], sizeof s_loaded_paths[0], "%s", path);
    ++s_ndlls;
    return registered;
}

int cand_register(u32 phys_entry, void *fn, const OverlayManifestFunction *rec, int dll, int tier) {
    if (s_cand_n >= static_cast<s32>(OVERLAY_CAND_CAP)) {
        ++s_cand_overflow;
        return 0;
    }
    if (!man_structurally_valid(rec)) return 0;
    const s32 ci = s_cand_n++;
    OverlayCandidate &c = s_cand[ci];
    std::memset(&c, 0, sizeof c);
    c.entry = phys_entry;
    c.segment = rec->entry & 0xE0000000u;
    c.fn = reinterpret_cast<OverlayNativeFn>(fn);
    c.dll = dll;
    c.tier = static_cast<u8>(tier);
    c.range_count = rec->range_count;
    c.crc = rec->crc;
    for (s32 k = 0; k < rec->range_count; ++k) {
        c.range_start[k] = rec->range_start[k] & 0x1FFFFFFFu;
        c.range_len[k] = rec->range_len[k];
        if (range_in_ram(c.range_start[k], c.range_len[k])) overlay_watch_set_range(c.range_start[k], c.range_len[k]);
    }
    c.val_gen = static_cast<s32>(pagegen_sum(c.range_start, c.range_len, c.range_count));
    c.state = live_match(c.range_start, c.range_len, c.range_count, c.crc) ? 0 : 1;
    c.next = -1;
    // Exact index: chains ordered by tier (highest first), newest first within a tier.
    s32 slot = idx_find(phys_entry);
    if (slot >= 0) {
        s32 head = s_idx[slot].first;
        if (tier < s_cand[head].tier) {
            s32 prev = head;
            while (s_cand[prev].next >= 0 && s_cand[s_cand[prev].next].tier > tier) prev = s_cand[prev].next;
            c.next = s_cand[prev].next;
            s_cand[prev].next = ci;
        } else {
            c.next = head;
            s_idx[slot].first = ci;
        }
    } else {
        u32 s = hash_slot(phys_entry);
        for (u32 n = 0; n < kIdxSlots; ++n) {
            IdxSlot &is = s_idx[(s + n) & (kIdxSlots - 1)];
            if (is.entry == 0) {
                is = {phys_entry, ci};
                break;
            }
        }
    }
    bitmap_set(phys_entry);
    for (s32 k = 0; k < c.range_count && !s_range_index_overflow; ++k) {
        const u32 s = c.range_start[k];
        if (s > 0x7FFFFFu) continue;
        const u32 last = std::min<u32>(static_cast<u32>((static_cast<u64>(s) + c.range_len[k] - 1) >> 12), kRamPages - 1);
        for (u32 pg = s >> 12; pg <= last; ++pg) {
            // This candidate's own earlier link of the page, if any, is the page's last one.
            if (s_range_tail[pg] >= 0 && s_range_links[s_range_tail[pg]].item == ci) continue;
            if (s_range_link_n >= static_cast<s32>(kRangeLinkCap)) {
                s_range_index_overflow = 1;
                break;
            }
            const s32 ln = s_range_link_n++;
            s_range_links[ln] = {ci, -1};
            if (s_range_tail[pg] >= 0) s_range_links[s_range_tail[pg]].next = ln;
            else s_range_head[pg] = ln;
            s_range_tail[pg] = ln;
        }
    }
    cand_gen_bump();
    if (c.state == 0) ++s_valid_count;
    return 1;
}

int overlay_find_by_range(u32 seg, u32 phys) {
    if (!s_active || phys > 0x7FFFFFu) return -1;
    const u32 key = seg | phys;
    RangeCacheSlot &slot = s_range_pc_cache[(key * 14769u) & (kRangeCacheSlots - 1)];
    if (slot.gen == s_range_candidate_generation && slot.cand >= 0 && slot.key == key && range_candidate_matches(slot.cand, seg, phys))
        return slot.cand;
    s32 best = -1;
    auto consider = [&](s32 ci) {
        if (!range_candidate_matches(ci, seg, phys)) return;
        if (best < 0 || s_cand[ci].tier > s_cand[best].tier || (s_cand[ci].tier == s_cand[best].tier && ci > best)) best = ci;
    };
    if (s_range_index_overflow) {
        for (s32 ci = 0; ci < s_cand_n; ++ci) consider(ci);
    } else {
        for (s32 l = s_range_head[phys >> 12]; l >= 0; l = s_range_links[l].next) consider(s_range_links[l].item);
    }
    slot = {key, s_range_candidate_generation, best};
    return best;
}

// ---- Dispatch ----------------------------------------------------------------------------

int overlay_loader_dispatch(CPUState *cpu, u32 pc) {
    if (!s_active) return 0;
    const u32 seg = pc & 0xE0000000u;
    if (!seg_ok(seg)) return interpret(pc);
    const u32 phys = pc & 0x1FFFFFFFu;
    const bool loadable = phys < 0x10000u || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys);
    if (loadable && miss_hit(pc)) return interpret(pc);
    bool may_load = true;
    for (;;) {
        s32 q = -1;
        const s32 slot = idx_find(phys);
        if (slot >= 0) {
            for (s32 ci = s_idx[slot].first; ci >= 0; ci = s_cand[ci].next) {
                if (s_cand[ci].segment != seg || s_cand[ci].state == 2) continue;
                if (cand_check(ci, true)) {
                    q = ci;
                    break;
                }
            }
        }
        if (q >= 0) {
            const OverlayCandidate &c = s_cand[q];
            if (c.device_touch) return interpret(pc);
            if (s_diff_mode && !overlay_loader_in_shadow() && diff_selects(c, phys)) {
                // A handler's frames cannot be compared: the exception would escape the copy.
                if (psx_get_in_exception()) {
                    ++s_diffgate_interp;
                    return interpret(pc);
                }
                return finish(pc, overlay_shadow_compare(cpu, q, pc));
            }
            if (!s_native_exec) {
                ++s_would_run_native;
                return interpret(pc);
            }
            if (native_blocked(c.entry)) {
                ++s_would_run_native;
                return interpret(pc);
            }
            return finish(pc, run_native(cpu, q, pc, false));
        }
        const bool clean_low = phys >= 0x10000u && phys < g_overlay_region_floor && !dirty_ram_is_dirty(phys);
        s32 o = -1;
        if (!clean_low) {
            const s32 li = lazy_find_exact(pc);
            bool need_load = true;
            if (g_psx_cps_mode) {
                o = overlay_find_by_range(seg, phys);
                need_load = o < 0 || (li >= 0 && s_cand[o].device_touch);
            }
            if (need_load && may_load && try_load_region(seg, phys)) {
                may_load = false;
                continue;
            }
        }
        if (g_psx_cps_mode) {
            if (o < 0) o = overlay_find_by_range(seg, phys);
            const bool probe = s_probe_armed && s_probe_pc == phys;
            if (probe) {
                ++s_probe_count;
                s_probe_cand = o;
                s32 in_range = 0;
                for (s32 i = 0; i < s_cand_n; ++i)
                    if (s_cand[i].state != 2 && has_range_containing(s_cand[i], phys)) ++in_range;
                s_probe_in_range = in_range;
                s_probe_entry = o >= 0 ? static_cast<s32>(s_cand[o].entry) : 0;
                s_probe_nranges = o >= 0 ? s_cand[o].range_count : -1;
                s_probe_matched = -1;
                s_probe_outcome = o >= 0 ? -1 : 0;
            }
            if (o >= 0) {
                // overlay_find_by_range checked o just now; a match reset it to valid.
                const bool valid = s_cand[o].state == 0;
                if (probe) s_probe_matched = valid ? 1 : 0;
                if (valid) {
                    const OverlayCandidate &c = s_cand[o];
                    if (c.device_touch) {
                        if (probe) s_probe_outcome = 3;
                        return interpret(pc);
                    }
                    // The function being compared resumes inside its own native half.
                    if (overlay_loader_in_shadow() && o == overlay_shadow_native_candidate())
                        return finish(pc, run_native(cpu, o, pc, true));
                    if (s_diff_mode && diff_selects(c, phys)) {
                        ++s_diffgate_interp;
                        if (probe) s_probe_outcome = 5;
                        return interpret(pc);
                    }
                    if (!s_native_exec || native_blocked(c.entry) || native_blocked(pc)) {
                        ++s_would_run_native;
                        if (probe) s_probe_outcome = 4;
                        return interpret(pc);
                    }
                    return finish(pc, run_native(cpu, o, pc, true));
                }
                if (probe) s_probe_outcome = 1;
            }
        }
        if (may_load && loadable && try_load_region(seg, phys)) {
            may_load = false;
            continue;
        }
        if (loadable) miss_note(pc);
        return interpret(pc);
    }
}

int overlay_loader_call_native(CPUState *cpu, u32 pc) {
    if (!s_active || !s_native_exec || !seg_ok(pc & 0xE0000000u)) return 0;
    const u32 phys = pc & 0x1FFFFFFFu;
    bool known = false;
    const s32 slot = idx_find(phys);
    if (slot >= 0)
        for (s32 ci = s_idx[slot].first; ci >= 0 && !known; ci = s_cand[ci].next) known = s_cand[ci].segment == (pc & 0xE0000000u);
    if (!known && lazy_find_exact(pc) < 0) return 0;
    OverlayRegsSnapshot snap{};
    const bool fp = overlay_fp_enabled() != 0;
    if (fp) overlay_regs_snap(&snap, cpu);
    static int defer = -1;
    if (defer < 0) {
        const char *v = platform_env_get("PSX_OVERLAY_UNIT_DEFER");
        defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    if (defer) ++g_call_unit_depth;
    const int r = overlay_loader_dispatch(cpu, pc);
    if (defer) --g_call_unit_depth;
    if (fp && r) {
        overlay_fp_log(pc, &snap, cpu, 1);
        return 1;
    }
    return r;
}

int overlay_loader_is_candidate(u32 pc) {
    const u32 phys = pc & 0x1FFFFFFFu;
    return s_active && phys <= 0x7FFFFFu && (pc & 3u) == 0 && bitmap_test(phys) ? 1 : 0;
}

int overlay_loader_active_write_check(u32 addr, u32 size) {
    const u64 a0 = addr & 0x1FFFFFFFu, a1 = a0 + size;
    for (s32 i = 0; i < s_active_depth; ++i) {
        OverlayCandidate &c = s_cand[s_active_stack[i]];
        for (s32 k = 0; k < c.range_count; ++k) {
            if (!(a0 < static_cast<u64>(c.range_start[k]) + c.range_len[k] && c.range_start[k] < a1)) continue;
            if (c.state == 2) break;
            ++s_selfmod;
            if (c.state == 0) valid_dec();
            c.state = 2;
            s_selfmod_pc = g_debug_last_store_pc;
            s_selfmod_addr = addr;
            s_selfmod_size = size;
            loader_log("blacklist self-mod entry 0x%08X (write 0x%08X)", c.entry, addr);
            break;
        }
    }
    return s_active_depth;
}

int overlay_loader_innermost_contains(u32 pc) {
    if (s_active_depth <= 0) return 0;
    const OverlayCandidate &c = s_cand[s_active_stack[s_active_depth - 1]];
    return c.segment == (pc & 0xE0000000u) && has_range_containing(c, pc & 0x1FFFFFFFu) ? 1 : 0;
}

void psx_native_bad_entry(CPUState *, u32 owner, u32 pc) {
    g_native_bad_entry = 1;
    s_bad_owner = owner;
    s_bad_pc = pc;
    ++s_bad_count;
}

void overlay_loader_bad_entry_stats(s32 *owner, s32 *pc, u64 *count) {
    if (owner) *owner = static_cast<s32>(s_bad_owner);
    if (pc) *pc = static_cast<s32>(s_bad_pc);
    if (count) *count = s_bad_count;
}

int overlay_loader_native_block_add(u32 addr) {
    const u32 p = addr & 0x1FFFFFFFu;
    for (s32 i = 0; i < s_native_block_n; ++i)
        if (s_native_block[i] == p) return s_native_block_n;
    if (s_native_block_n >= static_cast<s32>(kBlockCap)) return -1;
    s_native_block[s_native_block_n++] = p;
    return s_native_block_n;
}
void overlay_loader_native_block_clear(void) {
    s_native_block_n = 0;
    s_native_block_hits = 0;
}
int overlay_loader_native_block_list(u32 *dst, int cap) {
    for (s32 i = 0; dst && i < s_native_block_n && i < cap; ++i) dst[i] = s_native_block[i];
    return s_native_block_n;
}
u64 overlay_loader_native_block_hits(void) { return s_native_block_hits; }
int overlay_native_blocked(u32 pc) { return native_blocked(pc) ? 1 : 0; }

void overlay_loader_cps_probe_set(u32 pc) {
    s_probe_pc = pc & 0x1FFFFFFFu;
    s_probe_armed = true;
    s_probe_count = 0;
    s_probe_entry = 0;
    s_probe_cand = -2;
    s_probe_nranges = -1;
    s_probe_matched = -1;
    s_probe_outcome = -1;
    s_probe_in_range = 0;
}
void overlay_loader_cps_probe_get(u32 *pc, u64 *count, s32 *entry, s32 *cand, s32 *nranges, s32 *matched, s32 *outcome,
                                  s32 *in_range) {
    if (pc) *pc = s_probe_pc;
    if (count) *count = s_probe_count;
    if (entry) *entry = s_probe_entry;
    if (cand) *cand = s_probe_cand;
    if (nranges) *nranges = s_probe_nranges;
    if (matched) *matched = s_probe_matched;
    if (outcome) *outcome = s_probe_outcome;
    if (in_range) *in_range = s_probe_in_range;
}

// ---- Start, switches and status -------------------------------------------------------------

void overlay_loader_init(const char *cache_root, const char *game_id, u32 config_hash) {
    s_hot_enabled = env_on("PSX_RUNTIME_PERF_DIAG");
    std::fill(std::begin(s_range_head), std::end(s_range_head), -1);
    std::fill(std::begin(s_range_tail), std::end(s_range_tail), -1);
    s_range_link_n = 0;
    s_range_index_overflow = 0;
    for (RangeCacheSlot &s : s_range_pc_cache) s.gen = 0xFFFFFFFFu;
    std::snprintf(s_cache_dir, sizeof s_cache_dir, "%s", cache_root ? cache_root : "");
    std::snprintf(s_game_id, sizeof s_game_id, "%s", game_id ? game_id : "");
    s_config_hash = config_hash;
    ds_init(s_cache_dir, s_game_id);
    overlay_loader_callbacks();
    scan_cache_dir();
    load_bios_resident_shards();
    overlay_image_warm_start(platform_mono_ms() + 5000);
    if (const char *v = platform_env_get("PSX_NATIVE_BLOCK")) {
        seed_native_block(v);
        loader_log("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", s_native_block_n,
                   s_native_block_n == 1 ? "y" : "ies", v);
    }
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        s_native_exec = 0;
        loader_log("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    OverlayIrqSettings &irq = g_overlay_irq;
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        loader_log("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char *v = platform_env_get("PSX_OVERLAY_IRQ_RATELIMIT"); v && *v) {
        u32 rate = static_cast<u32>(std::strtoul(v, nullptr, 0));
        if (rate == 0) rate = 1;
        overlay_loader_set_irq_suppress(1, rate);
        loader_log("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", rate);
    }
    if (const char *v = platform_env_get("PSX_OVERLAY_IRQ_BUDGET"); v && *v) {
        irq.budget = static_cast<u32>(std::strtoul(v, nullptr, 0));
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
    if (const char *v = platform_env_get("PSX_OVERLAY_DIFF_ADDR"); v && *v) {
        s_diff_addr = static_cast<u32>(std::strtoul(v, nullptr, 0));
        loader_log("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", s_diff_addr);
    }
    s_active = 1;
}

int overlay_loader_rescan(void) {
    if (!s_active || s_load_freeze || psx_netplay_is_resimulating()) return 0;
    scan_cache_dir();
    load_bios_resident_shards();
    s_nchecked = 0;
    gen_bump(s_lazy_loader_gen);
    return 1;
}

void overlay_loader_note_code_write(void) { gen_bump(s_lazy_watched_code_gen); }
void overlay_loader_clear_lazy_miss(void) {
    gen_bump(s_lazy_loader_gen);
    s_nchecked = 0;
}
void overlay_loader_resync_validation_after_restore(void) {
    for (s32 i = 0; i < s_cand_n; ++i) s_cand[i].val_gen = static_cast<s32>(static_cast<u32>(s_cand[i].val_gen) + 0x80000000u);
}
void overlay_loader_check_cache(void) {}

int overlay_loader_set_native_exec(int on) { return s_native_exec = on != 0; }
int overlay_loader_set_load_freeze(int on) { return s_load_freeze = on != 0; }
int overlay_loader_set_diff_mode(int on) { return s_diff_mode = on != 0; }
void overlay_loader_set_native_nesting(u32 depth, u32 inprogress) {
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
    if (root && root_size) std::snprintf(root, root_size, "%s", s_cache_dir);
    if (game && game_size) std::snprintf(game, game_size, "%s", s_game_id);
    int n = 0;
    for (; checked && n < s_nchecked && n < checked_cap; ++n) checked[n] = s_checked[n];
    if (ncopied) *ncopied = n;
    if (last_crc) *last_crc = s_last_crc;
    if (file_found) *file_found = s_last_file_found;
}

void overlay_regs_snap(OverlayRegsSnapshot *out, const CPUState *cpu) {
    if (!out || !cpu) return;
    for (int i = 0; i < 32; ++i) out->gpr[i] = cpu->gpr[i];
    out->hi = cpu->hi;
    out->lo = cpu->lo;
}
}

extern "C" {

namespace {
std::atomic<u64> g_overlay_image_warm_loaded{0};
std::atomic<u64> g_overlay_image_warm_pending{0};
}  // namespace

u64 overlay_image_warm_loaded(void) { return g_overlay_image_warm_loaded.load(); }

void overlay_image_warm_start(u64 earliest_ms) {
    const char *v = platform_env_get("PSX_OVERLAY_IMAGE_WARM");
    if (v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N')) return;
    if (s_image_warm_thread.joinable()) return;
    std::vector<s32> job;
    for (s32 i = 0; i < s_cache_idx_count; ++i) {
        const OverlayCacheEntry &e = s_cache_idx[i];
        if (e.region != 0x10000u || e.suppressed || e.man_count < 1 || e.man_count > 8) continue;
        s32 idle = 0;
        if (s_image_warm[i].state.compare_exchange_strong(idle, 1)) job.push_back(i);
    }
    if (job.empty()) return;
    g_overlay_image_warm_pending += job.size();
    {
        std::lock_guard<std::mutex> lock(s_image_warm_mutex);
        s_image_warm_stop = false;
    }
    const bool started = platform_thread_start(s_image_warm_thread, [job, earliest_ms] {
        platform_thread_lower_priority();
        {
            std::unique_lock<std::mutex> lock(s_image_warm_mutex);
            while (!s_image_warm_stop && platform_mono_ms() < earliest_ms)
                s_image_warm_wake.wait_for(lock, std::chrono::milliseconds(50));
        }
        for (const s32 i : job) {
            bool stop;
            {
                std::lock_guard<std::mutex> lock(s_image_warm_mutex);
                stop = s_image_warm_stop;
            }
            ImageWarm &w = s_image_warm[i];
            if (!stop && w.state.load() == 1) {
                void *h = dlopen(s_cache_idx[i].path, RTLD_NOW | RTLD_LOCAL);
                s32 queued = 1;
                if (h) w.module = h;
                if (w.state.compare_exchange_strong(queued, h ? 2 : -1)) {
                    if (h) ++g_overlay_image_warm_loaded;
                } else {
                    if (h) dlclose(h);
                    w.module = nullptr;
                    w.state.exchange(0);
                }
            }
            --g_overlay_image_warm_pending;
        }
    });
    if (!started) {
        for (const s32 i : job) s_image_warm[i].state.store(0);
        g_overlay_image_warm_pending -= job.size();
        return;
    }
    // However the process ends, the thread is joined before its object is destroyed.
    static bool s_exit_hook = false;
    if (!s_exit_hook) {
        s_exit_hook = true;
        std::atexit(overlay_image_warm_stop);
    }
}

void overlay_image_warm_stop(void) {
    {
        std::lock_guard<std::mutex> lock(s_image_warm_mutex);
        s_image_warm_stop = true;
    }
    s_image_warm_wake.notify_all();
    if (s_image_warm_thread.joinable()) s_image_warm_thread.join();
}

}  // extern "C"
