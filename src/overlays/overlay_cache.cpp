// Overlay loader, the shard cache: per compiler tier one directory of shard libraries with a
// manifest beside each. A scan indexes the files and their manifests (the lazy tables); lazy
// loading picks the indexed shard whose functions match the code now in RAM; publication
// checks a new shard's path before it joins; the image warm reads small early shards' library
// images ahead on a background thread.

#include "overlays/overlay_loader.h"
#include "platform/clock.h"
#include "platform/dir_reader.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/owner_lock.h"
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
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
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
#include "util/hash.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_loader_internal.h"
#include "savestate/netplay.h"
#include "overlays/overlay_loader_state.h"

using namespace ovl;

namespace ovl {

// ---- Cache scan --------------------------------------------------------------------------

// A tier's folders, whole whatever the cache root's length: a folder is never listed, swept or
// written at a cut path, which would be another folder.
std::string tier_base(const char *tier_name) {
    return s_cache_dir + "/" + s_game_id + "/" + tier_name + "/" + overlay_loader_arch_abi();
}

std::string tier_dir(const char *tier_name) {
    char tag[64];
    std::snprintf(tag, sizeof tag, "/cg%u_%08x_gc%08x_f%u", kCodegenGen, kCodegenHash, s_config_hash, kFlavor);
    return tier_base(tier_name) + tag;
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
    PlatformDirEntry e;
    for (PlatformDirReader listing(dir); listing.next(e);) {
        if (fnmatch("*_*.so", e.name, 0) != 0) continue;
        if (!psx_overlay_cache_name_parse(e.name, nullptr, nullptr)) continue;
        out.emplace_back(e.name);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// One directory a scan reads (a tier's own or one of its segment subdirectories), with its
// shard files listed.
struct CacheDirListing {
    std::string dir;
    int tier;
    std::vector<std::string> names;
};

// The three directories of a tier, listed: the tier's own, then "seg-kuseg" and "seg-kseg1".
void list_tier_cache_dirs(const char *tier_name, int tier, std::vector<CacheDirListing> &out) {
    const std::string dir = tier_dir(tier_name);
    for (const char *sub : {"", "/seg-kuseg", "/seg-kseg1"}) {
        CacheDirListing &l = out.emplace_back();
        l.dir = dir + sub;
        l.tier = tier;
        l.names = shard_files(l.dir.c_str());
    }
}

void scan_one_cache_dir(const CacheDirListing &l) {
    for (const std::string &name : l.names) {
        if (s_cache_idx_count >= static_cast<s32>(OVERLAY_CACHE_IDX_CAP)) {
            loader_log("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                       "interpreted. Raise CACHE_IDX_CAP.",
                       static_cast<int>(OVERLAY_CACHE_IDX_CAP), l.dir.c_str());
            return;
        }
        char path[kPathCap];
        if (std::snprintf(path, sizeof path, "%s/%s", l.dir.c_str(), name.c_str()) >= static_cast<int>(sizeof path)) {
            loader_log("shard %s/%s not indexed: its path is over the limit of %u bytes", l.dir.c_str(), name.c_str(),
                       kPathCap - 1);
            continue;
        }
        if (cache_find(path) >= 0) continue;
        struct stat st{};
        if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        OverlayCacheEntry &e = s_cache_idx[s_cache_idx_count++];
        std::memset(&e, 0, sizeof e);
        psx_overlay_cache_name_parse(name.c_str(), &e.region, &e.key);
        e.segment = dir_segment(l.dir.c_str());
        e.mtime = static_cast<u64>(st.st_mtim.tv_sec) * 1000000000ull + static_cast<u64>(st.st_mtim.tv_nsec);
        e.tier = static_cast<u8>(l.tier);
        e.loaded_snapshot = -1;
        e.bios_resident = cache_path_is_bios_resident(path);
        std::memcpy(e.path, path, std::strlen(path) + 1);
    }
}

void abi_preflight_sweep(const CacheDirListing &l) {
    char marker_name[32];
    std::snprintf(marker_name, sizeof marker_name, "/.abi_%08x.ok", OVERLAY_SHARD_ABI);
    const std::string marker = l.dir + marker_name;
    struct stat st{};
    if (stat(marker.c_str(), &st) == 0) return;
    int rejected = 0, kept = 0, untrusted = 0, unreadable = 0;
    for (const std::string &name : l.names) {
        char path[kPathCap];
        if (std::snprintf(path, sizeof path, "%s/%s", l.dir.c_str(), name.c_str()) >= static_cast<int>(sizeof path)) continue;
        const auto unindex = [&path] {
            const int i = cache_find(path);
            if (i >= 0) {
                if (i != s_cache_idx_count - 1) s_cache_idx[i] = s_cache_idx[s_cache_idx_count - 1];
                --s_cache_idx_count;
            }
        };
        // A damaged library is not mapped to ask it anything: it goes, and is made again. It is
        // no stale one, so the sweep of the rest may still mark the folder as done.
        std::string why;
        PlatformLibraryFile file;
        const PlatformLibraryCheck check = shard_library_check(path, nullptr, &why, &file);
        if (check == PlatformLibraryCheck::damaged) {
            shard_library_discard(path, why, file);
            unindex();
            continue;
        }
        // A planted one (named on stderr by the check) is not asked either, nor taken for a stale
        // one: it is counted for what it is, and stays out of the index.
        if (check == PlatformLibraryCheck::untrusted) {
            ++untrusted;
            unindex();
            continue;
        }
        // Nor one that cannot be read (not permitted, gone, no file): nothing says its ABI is
        // another, and the next sweep looks at it again.
        if (check == PlatformLibraryCheck::unavailable) {
            loader_log("abi preflight: %s cannot be read: %s", path, why.c_str());
            ++unreadable;
            unindex();
            continue;
        }
        bool ok = false;
        if (void *h = check == PlatformLibraryCheck::whole ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr) {
            auto abi = reinterpret_cast<u32 (*)(void)>(dlsym(h, "overlay_abi"));
            ok = abi && abi() == OVERLAY_SHARD_ABI;
            dlclose(h);
        }
        if (ok) {
            ++kept;
            continue;
        }
        ++rejected;
        unindex();
    }
    if (untrusted > 0 || unreadable > 0) {
        char refused[48] = "", unread[40] = "";
        if (untrusted > 0) std::snprintf(refused, sizeof refused, "refused %d untrusted DLL(s), ", untrusted);
        if (unreadable > 0) std::snprintf(unread, sizeof unread, "could not read %d DLL(s), ", unreadable);
        loader_log("abi preflight: %s%srejected %d stale, kept %d in %s", refused, unread, rejected, kept, l.dir.c_str());
        return;
    }
    if (rejected > 0) {
        loader_log("abi preflight: rejected %d stale DLL(s), kept %d in %s", rejected, kept, l.dir.c_str());
        return;
    }
    // Made in the folder itself, never through a link at its name, and never waited on.
    const int fd = platform_open_output(marker, O_WRONLY | O_CREAT | O_NOFOLLOW, 0600, nullptr);
    if (fd >= 0) ::close(fd);
}

void warn_on_cgtag_mismatch(const char *tier_name) {
    const std::string base = tier_base(tier_name);
    char mine[128];
    std::snprintf(mine, sizeof mine, "cg%u_%08x_gc%08x_f%u", kCodegenGen, kCodegenHash, s_config_hash, kFlavor);
    std::vector<std::string> names;
    PlatformDirEntry e;
    for (PlatformDirReader listing(base.c_str()); listing.next(e);)
        if (fnmatch("cg*", e.name, 0) == 0 && std::strcmp(e.name, mine) != 0) names.emplace_back(e.name);
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string sub = base + "/" + n;
        bool has = false;
        for (PlatformDirReader listing(sub.c_str()); listing.next(e);)
            if (fnmatch("*_*.so", e.name, 0) == 0) has = true;
        if (has)
            loader_log("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                       "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL "
                       "overlays run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include "
                       "to match THIS build's framework.",
                       tier_name, mine, tier_name, n.c_str());
    }
}

// ---- Build folders an unfinished build left ----------------------------------------------
// The builder compiles each shard in a folder ".build-<tag>" of the shard directory that it owns
// through the lock file ".build-<tag>.lock" beside it: it takes the lock before it makes the
// folder and holds it until the folder is gone. A folder whose lock can be taken, or a lock file
// alone, was left by a builder that ended without finishing (killed with its run); the builder
// of a live process sharing the cache holds its lock, and its folder stays. A folder without a
// lock file is an older builder's, which had none: it goes once nothing has changed in it for
// ten minutes, in case such a builder still works there.

constexpr std::string_view kBuildPrefix = ".build-", kLockSuffix = ".lock";
constexpr time_t kUnownedBuildFolderAgeS = 600;

bool remove_tree(const std::string &path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::error_code ec;
        if (platform_remove_tree(path.c_str(), ec)) return true;
        // A compiler of the ended builder, killed with it, may still be closing its last file.
        platform_sleep_ms(10);
    }
    return false;
}

int sweep_build_folders_in(const std::string &dir) {
    std::set<std::string> stems;
    PlatformDirEntry e;
    for (PlatformDirReader listing(dir.c_str()); listing.next(e);) {
        std::string_view n = e.name;
        if (n.size() <= kBuildPrefix.size() || n.substr(0, kBuildPrefix.size()) != kBuildPrefix) continue;
        if (n.size() > kLockSuffix.size() && n.substr(n.size() - kLockSuffix.size()) == kLockSuffix)
            n.remove_suffix(kLockSuffix.size());
        stems.emplace(n);
    }
    int removed = 0;
    const time_t now = time(nullptr);
    for (const std::string &stem : stems) {
        const std::string folder = dir + "/" + stem, lock = folder + std::string(kLockSuffix);
        struct stat st{};
        const bool is_folder = lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        const int fd = platform_owner_lock_try(lock.c_str());
        if (fd < 0) {
            // Held by a live builder, or unreadable: not ours to judge.
            if (errno != ENOENT || !is_folder || now - st.st_mtime < kUnownedBuildFolderAgeS) continue;
            if (remove_tree(folder)) ++removed;
            continue;
        }
        // Held here, the lock keeps a builder that has just made this file from using it: it
        // finds the name gone once it gets the lock and picks another.
        if (remove_tree(folder)) {
            unlink(lock.c_str());
            if (is_folder) ++removed;
        }
        platform_owner_lock_release(fd);
    }
    return removed;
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
}  // namespace ovl

extern "C" {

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
    const bool readable = ranges_crc(f.range_start, f.range_len, f.range_count, &crc);
    s_last_crc = readable ? crc : 0;
    if (!readable || crc != f.crc) {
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

int overlay_loader_has_cached_crc(u32 region, u32 key) {
    for (s32 ci = 0; ci < s_cache_idx_count; ++ci) {
        const OverlayCacheEntry &e = s_cache_idx[ci];
        if (e.region == region && e.key == key && e.man_seg_ok && !e.load_failed && bundle_matches(ci)) return 1;
    }
    return 0;
}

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
        s_canon_root_state = overlay_path_canonicalize(s_cache_dir.c_str(), s_canon_root, sizeof s_canon_root) ? 1 : -1;
        size_t n = std::strlen(s_canon_root);
        while (n > 1 && s_canon_root[n - 1] == '/') s_canon_root[--n] = '\0';
        if (s_canon_root_state < 0) loader_log("publication rejected: cache root %s does not canonicalize", s_cache_dir.c_str());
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
    // A library that is not whole is not mapped here; the emulation thread's own load of it
    // (lazy, at a later start) removes it.
    if (shard_library_check(opened, nullptr, nullptr) != PlatformLibraryCheck::whole) return nullptr;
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

namespace {

// The scan's steps. Every directory is listed before anything changes: the listings are all the
// index and the lazy tables need memory for, so a scan that runs out of it leaves both as they
// were. Only the hash-mismatch hint at the end, which changes nothing, can fail after them.
void scan_cache_dir_body() {
    std::vector<CacheDirListing> dirs;
    dirs.reserve(6);
    // Without a cache root there is nothing to list (its folders would be taken from the file
    // system's root).
    if (!s_cache_dir.empty()) {
        list_tier_cache_dirs("gcc", 2, dirs);
        list_tier_cache_dirs("tcc", 1, dirs);
    }
    for (const CacheDirListing &l : dirs) {
        scan_one_cache_dir(l);
        abi_preflight_sweep(l);
    }
    for (s32 i = 0; i < s_cache_idx_count; ++i) s_cache_idx[i].bios_resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    lazy_tables_clear();
    for (s32 i = 0; i < s_cache_idx_count; ++i) {
        OverlayCacheEntry &e = s_cache_idx[i];
        e.man_count = 0;
        e.man_seg_ok = 0;
        e.lazy_registered = 0;
        const size_t n = std::strlen(e.path);
        if (n < 3 || std::strcmp(e.path + n - 3, ".so") != 0) continue;
        char man[kPathCap + 8];
        std::snprintf(man, sizeof man, "%.*s.ranges", static_cast<int>(n - 3), e.path);
        int count = 0;
        u32 seg = 0;
        OverlayManifestFunction *recs = parse_manifest(man, &count, nullptr, nullptr, nullptr, &seg);
        if (!recs) continue;
        if (seg != e.segment) {
            loader_log("manifest %s names segment 0x%08X, its directory 0x%08X -- left to the interpreter", man, seg, e.segment);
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
    if (s_cache_idx_count == 0 && !s_cache_dir.empty()) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
}

}  // namespace

// The answer is the index's count, whatever memory allowed; the inventory shows what it holds.
int scan_cache_dir(void) {
    answer_or(0, [] {
        scan_cache_dir_body();
        return 0;
    });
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

int overlay_cache_sweep_build_folders(void) {
    if (s_cache_dir.empty() || s_game_id[0] == '\0') return 0;
    int removed = 0;
    for (const char *tier : {"gcc", "tcc"}) {
        const std::string base = tier_base(tier);
        // Every code-generation folder of the tier: the builder may write to another one than
        // this build reads when their configurations differ.
        std::vector<std::string> dirs;
        PlatformDirEntry e;
        for (PlatformDirReader listing(base.c_str()); listing.next(e);)
            if (std::strncmp(e.name, "cg", 2) == 0) dirs.push_back(base + "/" + e.name);
        for (const std::string &dir : dirs) {
            int n = sweep_build_folders_in(dir);
            for (const char *sub : {"/seg-kuseg", "/seg-kseg1"}) n += sweep_build_folders_in(dir + sub);
            if (n > 0) loader_log("removed %d build folder(s) an unfinished overlay build left in %s", n, dir.c_str());
            removed += n;
        }
    }
    return removed;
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

}  // extern "C"

void ovl::image_warm_release(s32 ci) {
    if (ci < 0 || ci >= static_cast<s32>(OVERLAY_CACHE_IDX_CAP)) return;
    ImageWarm &w = s_image_warm[ci];
    s32 queued = 1;
    if (w.state.compare_exchange_strong(queued, 3)) return;
    // A loaded image (2) changes state only here, on the emulation thread.
    if (w.state.load() == 2) {
        if (w.module) dlclose(w.module);
        w.module = nullptr;
        w.state.exchange(0);
    }
}

// A new cache root (a later start) is canonicalized again when next asked.
void ovl::forget_canonical_root() {
    std::lock_guard<std::mutex> g(s_canon_root_lock);
    s_canon_root_state = 0;
}

extern "C" {

namespace {
// Counts of cache entries, at most 4,096 a job: 32-bit, as the diagnostics read them.
std::atomic<u32> g_overlay_image_warm_loaded{0};
std::atomic<u32> g_overlay_image_warm_pending{0};
}  // namespace

u32 overlay_image_warm_loaded(void) { return g_overlay_image_warm_loaded.load(); }
u32 overlay_image_warm_pending(void) { return g_overlay_image_warm_pending.load(); }

void overlay_image_warm_start(u64 earliest_ms) {
    const char *v = platform_env_get("PSX_OVERLAY_IMAGE_WARM");
    if (v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N')) return;
    // A full candidate table has no room for what a warm image would load.
    if (s_capacity_warm_dropped || s_cand_n >= static_cast<s32>(OVERLAY_CAND_CAP)) return;
    if (s_image_warm_thread.joinable()) return;
    std::vector<s32> job;
    for (s32 i = 0; i < s_cache_idx_count; ++i) {
        const OverlayCacheEntry &e = s_cache_idx[i];
        if (e.region != 0x10000u || e.suppressed || e.man_count < 1 || e.man_count > 8) continue;
        s32 idle = 0;
        if (s_image_warm[i].state.compare_exchange_strong(idle, 1)) job.push_back(i);
    }
    if (job.empty()) return;
    g_overlay_image_warm_pending += static_cast<u32>(job.size());
    {
        std::lock_guard<std::mutex> lock(s_image_warm_mutex);
        s_image_warm_stop = false;
    }
    static bool said = false;
    const bool started = platform_thread_start_named(s_image_warm_thread, "shard read-ahead", [job, earliest_ms] {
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
                // Only a whole library is read ahead; the real load removes a damaged one.
                const char *path = s_cache_idx[i].path;
                void *h = shard_library_check(path, nullptr, nullptr) == PlatformLibraryCheck::whole
                              ? dlopen(path, RTLD_NOW | RTLD_LOCAL)
                              : nullptr;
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
    }, &said);
    if (!started) {
        for (const s32 i : job) s_image_warm[i].state.store(0);
        g_overlay_image_warm_pending -= static_cast<u32>(job.size());
        return;
    }
    // However the process ends, the thread is joined before its object is destroyed; the run's
    // ordered shutdown has nothing to wait for from it, so this hook is the one place it stops.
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
