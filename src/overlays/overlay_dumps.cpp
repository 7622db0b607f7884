// The loader's JSON reports for the debug server: the candidate table (whole, or the
// candidates of one entry), the lazy entries of one entry and the native-call ring. Live
// values (the CRC of a candidate's ranges in RAM now, their page-generation sum) are computed
// at the time of the report. Lists stop at a record boundary when the buffer runs short.
#include "overlays/overlay_dumps.h"

#include <cstring>

#include "util/json_out.h"
#include "overlays/overlay_loader.h"
#include "overlays/overlay_loader_internal.h"

namespace {

using ull = unsigned long long;

// Caps a size_t at the largest int. Without the cap, 0x80000000 would turn negative in the cast
// instead of becoming 0x7FFFFFFF.
int clamp(size_t size) { return size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(size); }

struct LiveState {
    u32 crc = 0, gen = 0;
    int match = 0;
};
// Computes the ranges' CRC and generation sum now and compares the CRC with the recorded one,
// want. The three dumps that report live values share it, so match means the same in each.
LiveState live_of(const u32 *starts, const u32 *lens, s32 n, u32 want) {
    LiveState l;
    // The call fills l.crc and l.gen through pointers, and && makes it finish before l.crc is
    // compared. A zero return gives match 0 whatever the CRC holds, even when want is 0 too.
    l.match = overlay_ranges_live(starts, lens, n, &l.crc, &l.gen) && l.crc == want ? 1 : 0;
    return l;
}

}  // namespace

extern "C" {

int overlay_loader_dump_candidates(char *buf, size_t size) {
    PsxJsonOut o(buf, clamp(size));
    o.put("[");
    const char *sep = "";
    for (s32 i = 0; i < overlay_loader_candidate_count(); ++i) {
        const OverlayCandidate &c = *overlay_loader_candidate(i);
        const LiveState l = live_of(c.range_start, c.range_len, c.range_count, c.crc);
        // A record that is refused ends the loop, but the closing bracket is still put after it,
        // so the array is closed either way.
        if (!o.entry(160, 2,
                     "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,"
                     "\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                     sep, c.entry, c.state, c.range_count, c.crc, l.crc, l.match, static_cast<u32>(c.val_gen), l.gen, c.dll,
                     static_cast<u32>(c.diff_passes)))
            break;
        // Set only after a record went in, so the first has no comma before it and an empty table
        // gives [].
        sep = ",";
    }
    o.put("]");
    return o.length();
}

int overlay_loader_dump_candidates_at(u32 pc, char *buf, size_t size) {
    // Drops the top three address bits: 0x80012340, 0xA0012340 and 0x00012340 all look up
    // 0x00012340.
    const u32 phys = pc & 0x1FFFFFFFu;
    PsxJsonOut o(buf, clamp(size));
    o.put("[");
    const char *sep = "";
    for (s32 i = 0; i < overlay_loader_candidate_count(); ++i) {
        const OverlayCandidate &c = *overlay_loader_candidate(i);
        // c.entry is compared unmasked, so only candidates whose entry is stored in the masked
        // form can match.
        if (c.entry != phys) continue;
        const LiveState l = live_of(c.range_start, c.range_len, c.range_count, c.crc);
        // index is the position in the whole table, not in this list, so the numbers may skip.
        if (!o.entry(180, 2,
                     "%s{\"index\":%d,\"addr\":\"0x%08X\",\"seg\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\","
                     "\"live\":\"0x%08X\",\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u,"
                     "\"device_touch\":%d}",
                     sep, i, c.entry, c.segment, c.state, c.range_count, c.crc, l.crc, l.match, static_cast<u32>(c.val_gen),
                     l.gen, c.dll, static_cast<u32>(c.diff_passes), c.device_touch))
            break;
        sep = ",";
    }
    o.put("]");
    return o.length();
}

int overlay_loader_dump_lazy_at(u32 pc, char *buf, size_t size) {
    const u32 phys = pc & 0x1FFFFFFFu;
    PsxJsonOut o(buf, clamp(size));
    o.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", overlay_loader_region_base(phys));
    const char *sep = "";
    // Follows the hash chain of phys through next_hash; an index for which
    // overlay_loader_lazy_entry gives null ends it.
    for (s32 li = overlay_loader_lazy_bucket(phys); overlay_loader_lazy_entry(li);) {
        const OverlayLazyEntry &e = *overlay_loader_lazy_entry(li);
        // The index is kept for the report and li moves on before the filter below; otherwise its
        // continue would test the same entry forever.
        const s32 here = li;
        li = e.next_hash;
        // Entries of other addresses can share the bucket. Both sides are masked here, so an entry
        // stored as 0x80012340 matches 0x00012340.
        if ((e.fn.entry & 0x1FFFFFFFu) != phys) continue;
        // May be null: the record is then still listed, with an empty file name and zero for
        // region, funcs and indexed.
        const OverlayCacheEntry *ce = overlay_loader_cache_entry(e.cache_index);
        const char *file = "";
        if (ce) {
            // Only the last path component is reported: a/b.so gives b.so, and a path without a
            // slash is used whole.
            const char *slash = std::strrchr(ce->path, '/');
            file = slash ? slash + 1 : ce->path;
        }
        const OverlayManifestFunction &f = e.fn;
        const LiveState l = live_of(f.range_start, f.range_len, f.range_count, f.crc);
        // "contains" says whether pc is the entry or lies in one of its ranges; only entries
        // whose entry is pc are listed, so it is always 1. The key stays for the reply's readers.
        if (!o.entry(320, 3,
                     "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
                     "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":1}",
                     sep, here, e.cache_index, ce ? ce->region : 0u, f.entry, file, ce ? ce->man_count : 0,
                     ce ? ce->lazy_registered : 0, overlay_loader_cache_entry_is_loaded(e.cache_index), f.crc, l.crc,
                     l.match))
            break;
        sep = ",";
    }
    o.put("]}");
    return o.length();
}

int overlay_loader_dump_native_ring(char *buf, size_t size) {
    u32 pos = 0;
    u64 calls = 0;
    // Fills pos and calls, so it has to run before the header and the loop use them.
    const OverlayNativeRingEntry *ring = overlay_loader_native_ring(&pos, &calls);
    PsxJsonOut o(buf, clamp(size));
    o.put("{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
          overlay_loader_get_native_exec(), ull(calls), ull(overlay_loader_would_run_native()),
          overlay_loader_native_inprogress());
    const char *sep = "";
    // Walks backwards from the slot before pos, visiting each slot at most once.
    for (u32 i = 1; i <= OVERLAY_RING_SLOTS; ++i) {
        // The mask wraps the index and needs a power-of-two slot count. With 64 slots, pos 0 and i
        // 1, the unsigned difference 0xFFFFFFFF becomes slot 63.
        const OverlayNativeRingEntry &r = ring[(pos - i) & (OVERLAY_RING_SLOTS - 1)];
        // A slot with seq 0 ends the list, so a ring that is only partly filled reports just its
        // filled part.
        if (r.seq == 0) break;
        if (!o.entry(140, 3, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}", sep,
                     r.pc, r.crc, r.frame, ull(r.seq), r.returned))
            break;
        sep = ",";
    }
    o.put("]}");
    return o.length();
}

}  // extern "C"
