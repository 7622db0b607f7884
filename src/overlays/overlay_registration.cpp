// Overlay loader, registration: a load checks a shard library against its manifest and the
// runtime's ABI and registers each native function as a candidate (by exact entry and by
// range); duplicates of a loaded pair are refused.

#include "util/number_reader.h"
#include "overlays/overlay_loader.h"
#include "platform/clock.h"
#include "platform/env.h"
#include "platform/file_read.h"
#include "platform/thread.h"

#include <dlfcn.h>
#include <elf.h>
#include <fnmatch.h>
#include <fcntl.h>
#include <sys/stat.h>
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
#include "util/hash.h"
#include "overlays/data_shards.h"
#include "overlays/overlay_callbacks.h"
#include "overlays/overlay_loader_internal.h"
#include "savestate/netplay.h"
#include "overlays/overlay_loader_state.h"

using namespace ovl;

namespace ovl {

// ---- Loading -----------------------------------------------------------------------------

// The defined, default-visibility global or weak functions of an ELF shared object, sorted
// byte-wise; false when the file is not a readable ELF64 object with a dynamic symbol table.
bool elf_exported_functions(const char *path, std::vector<std::string> *names) {
    std::vector<u8> buf;
    if (!platform_read_file(path, kShardLibraryMaxBytes, buf)) return false;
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
    // The first time the table is full every warm image goes (none of them can register any
    // more); otherwise only this entry's.
    if (s_cand_n < static_cast<s32>(OVERLAY_CAND_CAP) || s_capacity_warm_dropped) {
        image_warm_release(ci);
    } else {
        for (s32 i = 0; i < s_cache_idx_count; ++i) image_warm_release(i);
        s_capacity_warm_dropped = true;
    }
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

// The library a load holds: closed when the load ends without keeping it, by a refusal or by
// memory running out, so that a refused library never stays mapped.
class HeldLibrary {
public:
    explicit HeldLibrary(void *h) : h_(h) {}
    ~HeldLibrary() {
        if (h_) dlclose(h_);
    }
    HeldLibrary(const HeldLibrary &) = delete;
    HeldLibrary &operator=(const HeldLibrary &) = delete;
    void *get() const { return h_; }
    void hold(void *h) { h_ = h; }
    void keep() { h_ = nullptr; }

private:
    void *h_;
};

// The load time, from the manifest's reading to the load's end, recorded for every load that
// went as far as asking for its library: a refusal or an alias after that point took its time
// as much as a load that registered candidates.
class LoadTimer {
public:
    LoadTimer() : t0_(platform_mono_ns()) {}
    ~LoadTimer() {
        if (!armed_) return;
        const u64 us = (platform_mono_ns() - t0_) / 1000u;
        s_load_us_last = us;
        s_load_us_total += us;
        s_load_us_max = std::max(s_load_us_max, us);
    }
    LoadTimer(const LoadTimer &) = delete;
    LoadTimer &operator=(const LoadTimer &) = delete;
    void arm() { armed_ = true; }

private:
    u64 t0_;
    bool armed_ = false;
};

int load_one_dll_body(const char *path, void *preloaded) {
    LoadTimer timer;
    HeldLibrary lib(preloaded);  // a preloaded module is closed on every refusal too
    if (std::strlen(path) >= OVERLAY_PATH_CAP) {
        // Its entry in the loaded-path table would be another, cut path.
        loader_log("shard %s refused: its path is over the limit of %u bytes", path, OVERLAY_PATH_CAP - 1u);
        return 0;
    }
    if (s_nloaded_paths >= static_cast<s32>(OVERLAY_MAX_LOADED_DLLS)) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                   static_cast<int>(OVERLAY_MAX_LOADED_DLLS), path);
        return 0;
    }
    int tier = path_tier(path);
    const int ci = cache_find(path);
    if (ci >= 0) tier = s_cache_idx[ci].tier;
    const std::string man = shard_manifest_path(path);
    int count = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    u32 seg = 0;
    ShardRecord record;
    OverlayManifestFunction *recs =
        parse_manifest_recorded(man.c_str(), &count, &pair, &has_pair, &provenance, &seg, &record);
    struct Free {
        OverlayManifestFunction *&p;
        ~Free() { std::free(p); }
    } free_recs{recs};
    if (!recs || count == 0) {
        loader_log("no/empty manifest %s — DLL left to interpreter", man.c_str());
        return 0;
    }
    const u32 dseg = path_segment(path);
    if (seg != dseg) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter", man.c_str(), seg, dseg);
        return 0;
    }
    const bool aliased = has_pair && loaded_pair_find(tier, provenance, pair, recs, count) >= 0;
    if (ci >= 0 && !aliased) {
        int needed = count;
        if (s_cand_n >= static_cast<s32>(OVERLAY_CAND_CAP)) {
            if (s_cache_idx[ci].suppressed) return 0;
            needed = std::max(1, s_cache_idx[ci].lazy_registered ? s_cache_idx[ci].lazy_registered : s_cache_idx[ci].man_count);
        }
        if (cache_entry_suppress_for_shortfall(ci, needed)) return 0;
    }
    timer.arm();
    const s32 owner = s_ndlls;
    if (!preloaded) {
        // Only a library that is whole is mapped: one cut short would end the process at its
        // first touch. A damaged one goes, so that the builder makes it again.
        std::string why;
        PlatformLibraryFile file;
        switch (shard_library_check(path, &record, &why, &file)) {
        case PlatformLibraryCheck::whole:
            break;
        case PlatformLibraryCheck::damaged:
            shard_library_discard(path, why, file);
            return 0;
        case PlatformLibraryCheck::unavailable:
            loader_log("LoadLibrary(%s) failed: %s", path, why.c_str());
            return 0;
        case PlatformLibraryCheck::untrusted:
            loader_log("shard %s refused: it %s", path, why.c_str());
            return 0;
        }
        lib.hold(dlopen(path, RTLD_NOW | RTLD_LOCAL));
    }
    void *const h = lib.get();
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
        return 0;
    }
    auto pair_fn = reinterpret_cast<u64 (*)(void)>(dlsym(h, "overlay_pair_id"));
    if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair)) {
        loader_log("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)", path);
        return 0;
    }
    auto init_fn = reinterpret_cast<void (*)(const OverlayCallbacks *)>(dlsym(h, "overlay_init"));
    if (!init_fn) {
        loader_log("no overlay_init in %s", path);
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", recs[i].entry);
        if (!dlsym(h, name)) {
            loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return 0;
        }
    }
    auto flush_fn = reinterpret_cast<FlushFn>(dlsym(h, "overlay_flush_cycles"));
    if (!flush_fn) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return 0;
    }
    if (has_pair && loaded_pair_find(tier, provenance, pair, recs, count) >= 0) {
        ++s_pair_aliases;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        cand_gen_bump();
        gen_bump(s_lazy_loader_gen);
        std::snprintf(s_loaded_paths[s_nloaded_paths++], sizeof s_loaded_paths[0], "%s", path);
        return -1;
    }
    if (owner >= static_cast<s32>(OVERLAY_MAX_LOADED_DLLS)) {
        loader_log("overlay DLL owner table full for %s", path);
        return 0;
    }
    if (static_cast<s32>(OVERLAY_CAND_CAP) - s_cand_n < count) {
        s_cand_overflow += static_cast<u64>(count);
        loader_log("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                   "coverage is falling back to the interpreter",
                   static_cast<int>(OVERLAY_CAND_CAP), path, count);
        return 0;
    }
    // The last allocation of a load: from here on nothing can fail, so no candidate is ever
    // registered for a library that a failure would then close.
    std::vector<std::string> exports;
    if (!elf_exported_functions(path, &exports)) {
        loader_log("no export dir in %s", path);
        return 0;
    }
    init_fn(overlay_loader_callbacks());
    if (auto fast_fn = reinterpret_cast<void (*)(const qm_module_abi::OverlayFastPaths *)>(dlsym(h, "overlay_init_fast")))
        fast_fn(overlay_loader_fast_paths());
    s_dll_flush[owner] = flush_fn;
    int registered = 0;
    const u64 overflow_before = s_cand_overflow;
    for (const std::string &name : exports) {
        if (name.size() != 13 || name.compare(0, 5, "func_") != 0) continue;
        const NumRead<u32> r = num_read<u32>(std::string_view(name).substr(5), kNumHex);
        if (!r.ok() || r.value == 0) continue;
        const u32 v = r.value;
        const OverlayManifestFunction *rec = nullptr;
        for (int i = 0; i < count && !rec; ++i)
            if (recs[i].entry == v) rec = &recs[i];
        if (rec && rec->range_count > 0) {
            registered += cand_register(v & 0x1FFFFFFFu, dlsym(h, name.c_str()), rec, owner, tier);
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
        return 0;
    }
    lib.keep();
    gen_bump(s_lazy_loader_gen);
    std::snprintf(s_loaded_paths[s_nloaded_paths++], sizeof s_loaded_paths[0], "%s", path);
    ++s_ndlls;
    return registered;
}

}  // namespace ovl

extern "C" {

// ---- Load --------------------------------------------------------------------------------

// Memory running out in an entry of the shard cache is one more problem that leaves a region to
// the interpreter: the entry answers refused, as for any other, and nothing is thrown to the
// dispatcher or the host frame that called it. The bodies allocate before they change a table,
// and what they open is owned by objects that close it, so a failure leaves nothing half made.
int load_one_dll(const char *path, void *preloaded) {
    return answer_or(0, [&] { return load_one_dll_body(path, preloaded); });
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

}  // extern "C"
