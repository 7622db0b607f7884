// Shard manifests (".ranges") and shard file names.
//
// A manifest lists, per native function of a shard, its guest entry, the CRC-32 of its code
// and the code ranges that CRC covers. The parser is strict: a line or record it cannot read
// whole makes the manifest unusable, so a manifest still being written, or a damaged one,
// leaves its shard to the interpreter. Range starts are always KSEG0 addresses; the segment
// (`S`) says where the functions' entries run.
//
// A manifest also records the size and SHA-256 of its shard's library, as the builder published
// it (a comment line to the grammar, so a manifest keeps its meaning to any reader). A library is
// checked against that record before it is mapped: a shard cut short by a disk error, a partial
// copy or a sync tool would otherwise be mapped past its end and end the process at its first
// touch. A manifest written before the record existed has none; its library is still checked
// for completeness (every part the loader maps lies inside the file).
//
// A manifest steers which guest functions are dispatched into its shard, and a ".resident"
// marker has its shard loaded at start: both are read only when they and their folder pass the
// rule a shard's library does (file_trust.h). One someone else could have put there or changed is
// named in one line and read as missing: its shard is left to the interpreter, or not preloaded.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "core/bus/bus.h"
#include "platform/file_publish.h"
#include "platform/file_read.h"
#include "platform/file_trust.h"
#include "util/echo_text.h"
#include "util/number_reader.h"
#include "overlays/overlay_loader_internal.h"

namespace ovl {
namespace {
// A file of a shard (a manifest, a marker) that may not be trusted, named in one line a run.
void say_ignored(const char *what, const char *path, int fd, const char *then);
}  // namespace
}  // namespace ovl

namespace {

bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Reads one hex field of 1..max_digits digits at *p, skipping leading blanks; the field must
// end at a blank or the end of the line.
bool read_hex(const char *&p, const char *end, unsigned max_digits, u64 *out) {
    while (p < end && is_blank(*p)) ++p;
    const NumRead<u64> r = num_read<u64>(std::string_view(p, static_cast<size_t>(end - p)), kNumBareHexLeading);
    if (!r.is_number() || r.used > max_digits) return false;
    p += r.used;
    if (p < end && !is_blank(*p)) return false;
    *out = r.value;
    return true;
}

bool rest_is_blank(const char *p, const char *end) {
    while (p < end && is_blank(*p)) ++p;
    return p == end;
}

bool seg_ok(u32 seg) { return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u; }

bool is_branch_word(u32 w) {
    const u32 op = w >> 26;
    if (op == 0) {
        const u32 fn = w & 0x3Fu;
        return fn == 0x08u || fn == 0x09u;
    }
    return op == 1u || (op >= 2u && op <= 7u);
}

u32 ram_word(u32 phys) {
    u32 w = 0;
    std::memcpy(&w, g_psx_ram + (phys & g_psx_ram_mask), sizeof w);
    return w;
}

struct Parse {
    OverlayManifestFunction *recs = nullptr;
    int n = 0, cap = 0;
    bool bad = false, saw_f = false, saw_s = false, has_pair = false;
    u64 pair = 0;
    int provenance = 0;
    bool saw_header = false;
    u32 segment = 0x80000000u;
    ovl::ShardRecord record;
};

void parse_line(Parse &ps, const char *line, const char *end) {
    // The library's record: one line, read whole; a second one, or one that does not read,
    // leaves the library without a record it can be trusted by.
    const std::string_view text(line, static_cast<size_t>(end - line));
    if (text.substr(0, kPlatformLibraryRecordPrefix.size()) == kPlatformLibraryRecordPrefix) {
        const bool first = ps.record.state == ovl::ShardRecord::none;
        ps.record.state = first && platform_library_record_parse(text, &ps.record.record) ? ovl::ShardRecord::recorded
                                                                                          : ovl::ShardRecord::unreadable;
        return;
    }
    static const char kProv[] = "# quillmere overlay provenance ";
    const size_t plen = sizeof kProv - 1;
    // Provenance header (exact text; one trailing CR ignored).
    const char *te = end;
    if (te > line && te[-1] == '\r') --te;
    if (static_cast<size_t>(te - line) >= plen && std::memcmp(line, kProv, plen) == 0) {
        const size_t rest = static_cast<size_t>(te - line) - plen;
        int kind = -1;
        if (rest == 9 && std::memcmp(line + plen, "hosted-v1", 9) == 0) kind = 1;
        else if (rest == 9 && std::memcmp(line + plen, "orphan-v1", 9) == 0) kind = 2;
        ps.provenance = ps.saw_header ? -1 : kind;
        ps.saw_header = true;
        return;
    }
    const char *p = line;
    while (p < end && is_blank(*p)) ++p;
    if (p == end) return;
    const char key = *p;
    if ((key != 'F' && key != 'P' && key != 'R' && key != 'S') || (p + 1 < end && !is_blank(p[1]))) return;
    ++p;
    u64 a = 0, b = 0;
    switch (key) {
    case 'S':
        if (ps.saw_f || ps.saw_s || !read_hex(p, end, 8, &a) || !rest_is_blank(p, end) || !seg_ok(static_cast<u32>(a))) {
            ps.bad = true;
            return;
        }
        ps.saw_s = true;
        ps.segment = static_cast<u32>(a);
        return;
    case 'P':
        if (ps.has_pair || !read_hex(p, end, 16, &a) || !rest_is_blank(p, end)) {
            ps.bad = true;
            return;
        }
        ps.has_pair = true;
        ps.pair = a;
        return;
    case 'F': {
        if (!read_hex(p, end, 8, &a) || !read_hex(p, end, 8, &b) || !rest_is_blank(p, end) ||
            (static_cast<u32>(a) & 0xE0000000u) != ps.segment) {
            ps.bad = true;
            return;
        }
        if (ps.n == ps.cap) {
            const int ncap = ps.cap ? ps.cap * 2 : 1024;
            void *grown = std::realloc(ps.recs, static_cast<size_t>(ncap) * sizeof(OverlayManifestFunction));
            if (!grown) {
                ps.bad = true;
                return;
            }
            ps.recs = static_cast<OverlayManifestFunction *>(grown);
            ps.cap = ncap;
        }
        OverlayManifestFunction &f = ps.recs[ps.n++];
        std::memset(&f, 0, sizeof f);
        f.entry = static_cast<u32>(a);
        f.crc = static_cast<u32>(b);
        f.present = 1;
        ps.saw_f = true;
        return;
    }
    default:  // 'R'
        if (!ps.saw_f) return;
        if (!read_hex(p, end, 8, &a) || !read_hex(p, end, 8, &b) || !rest_is_blank(p, end) || b == 0) {
            ps.bad = true;
            return;
        }
        OverlayManifestFunction &f = ps.recs[ps.n - 1];
        if (f.range_count >= static_cast<s32>(OVERLAY_MAN_MAX_RANGES)) {
            ps.bad = true;
            return;
        }
        f.range_start[f.range_count] = static_cast<u32>(a);
        f.range_len[f.range_count] = static_cast<u32>(b);
        ++f.range_count;
        return;
    }
}

}  // namespace

extern "C" {

int man_structurally_valid(const OverlayManifestFunction *r) {
    if (!r || !r->present || r->range_count < 1 || r->range_count > static_cast<s32>(OVERLAY_MAN_MAX_RANGES)) return 0;
    if (!seg_ok(r->entry & 0xE0000000u) || (r->entry & 0x1F800000u) != 0 || (r->entry & 3u) != 0) return 0;
    const u32 entry_k0 = (r->entry & 0x1FFFFFFFu) | 0x80000000u;
    bool entry_in = false;
    for (s32 i = 0; i < r->range_count; ++i) {
        const u32 s = r->range_start[i], len = r->range_len[i];
        if (s < 0x80000000u || s > 0x807FFFFFu || (s & 3u) != 0 || len < 4 || (len & 3u) != 0) return 0;
        if (static_cast<u64>(s & 0x7FFFFFu) + len > 0x800000u) return 0;
        for (s32 j = 0; j < i; ++j) {
            const u64 a0 = r->range_start[j], a1 = a0 + r->range_len[j];
            if (s < a1 && a0 < static_cast<u64>(s) + len) return 0;
        }
        if (entry_k0 >= s && entry_k0 <= s + len - 4) entry_in = true;
    }
    return entry_in ? 1 : 0;
}

int ranges_delay_slots_hashed(const u32 *starts, const u32 *lens, unsigned count) {
    if (count == 0 || count > OVERLAY_MAN_MAX_RANGES || !g_psx_ram) return 0;
    for (unsigned i = 0; i < count; ++i) {
        const u32 s = starts[i] & 0x1FFFFFFFu, len = lens[i];
        if ((s & 3u) != 0 || len < 4 || (len & 3u) != 0 || static_cast<u64>(s) + len > g_psx_ram_size) return 0;
    }
    for (unsigned i = 0; i < count; ++i) {
        const u32 s = starts[i] & 0x1FFFFFFFu;
        for (u32 a = s; a < s + lens[i]; a += 4) {
            const u32 w = ram_word(a), op = w >> 26;
            if (op >= 0x14u && op <= 0x17u) return 0;
            if (op >= 0x10u && op <= 0x13u && ((w >> 21) & 31u) == 8u) return 0;
            if (op == 1u) {
                const u32 rt = (w >> 16) & 31u;
                if (rt != 0 && rt != 1 && rt != 16 && rt != 17) return 0;
            }
            if (!is_branch_word(w)) continue;
            const u32 slot = a + 4;
            if (slot >= 0x7FFFFCu) return 0;
            bool inside = false;
            for (unsigned j = 0; j < count && !inside; ++j) {
                const u32 rs = starts[j] & 0x1FFFFFFFu;
                inside = slot >= rs && slot <= rs + lens[j] - 4;
            }
            if (!inside || is_branch_word(ram_word(slot))) return 0;
        }
    }
    return 1;
}

OverlayManifestFunction *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance,
                                        u32 *segment) {
    return ovl::parse_manifest_recorded(path, count, pair_id, has_pair, provenance, segment, nullptr);
}

}  // extern "C"

OverlayManifestFunction *ovl::parse_manifest_recorded(const char *path, int *count, u64 *pair_id, int *has_pair,
                                                      int *provenance, u32 *segment, ShardRecord *record) {
    if (count) *count = 0;
    if (segment) *segment = 0x80000000u;
    if (pair_id) *pair_id = 0;
    if (has_pair) *has_pair = 0;
    if (provenance) *provenance = 0;
    if (record) *record = {};
    PlatformReadFailure failure;
    FILE *f = path ? platform_fopen_regular(path, kManifestMaxBytes, &failure) : nullptr;
    if (!f) return nullptr;
    if (!platform_loaded_file_trusted(fileno(f), path, nullptr)) {
        ovl::say_ignored("manifest", path, fileno(f), "its shard's code runs interpreted");
        std::fclose(f);
        return nullptr;
    }
    Parse ps;
    char line[160];
    size_t len = 0;
    bool too_long = false;
    int c;
    auto finish_line = [&]() {
        // Text before the first CR may hold at most 128 characters.
        const void *cr = std::memchr(line, '\r', len);
        const size_t text = cr ? static_cast<size_t>(static_cast<const char *>(cr) - line) : len;
        if (too_long || text > 128) ps.bad = true;
        else if (!ps.bad) parse_line(ps, line, line + len);
        len = 0;
        too_long = false;
    };
    bool any = false;
    while ((c = std::fgetc(f)) != EOF) {
        any = true;
        if (c == '\n') {
            finish_line();
            any = false;
            continue;
        }
        if (c == 0 || c >= 0x80) ps.bad = true;
        if (len < 159) line[len++] = static_cast<char>(c);
        else too_long = true;
    }
    if (any) finish_line();
    std::fclose(f);
    if (record) *record = ps.record;
    // Whole-manifest rules (run over every record, also after a failed parse).
    bool ok = !ps.bad && ps.n > 0 && man_structurally_valid(&ps.recs[ps.n - 1]);
    for (int i = 0; i < ps.n; ++i) {
        const OverlayManifestFunction &r = ps.recs[i];
        if (r.range_count < 1) ok = false;
        bool entry_in = false;
        const u32 ek0 = (r.entry & 0x1FFFFFFFu) | 0x80000000u;
        for (s32 j = 0; j < r.range_count; ++j) {
            const u32 ps_ = r.range_start[j] & 0x1FFFFFFFu;
            if (ps_ > 0x7FFFFFu || static_cast<u64>(ps_) + r.range_len[j] > 0x800000u) ok = false;
            if (ek0 >= r.range_start[j] && static_cast<u64>(ek0) < static_cast<u64>(r.range_start[j]) + r.range_len[j]) entry_in = true;
        }
        if (!entry_in) ok = false;
        for (int k = 0; k < i; ++k)
            if ((ps.recs[k].entry & 0x1FFFFFFFu) == (r.entry & 0x1FFFFFFFu)) ok = false;
    }
    if (!ok) {
        std::free(ps.recs);
        return nullptr;
    }
    if (count) *count = ps.n;
    if (pair_id) *pair_id = ps.pair;
    if (has_pair) *has_pair = ps.has_pair ? 1 : 0;
    if (provenance) *provenance = ps.provenance;
    if (segment) *segment = ps.segment;
    return ps.recs;
}

extern "C" {

int parse_hex8(const char *s, u32 *out) {
    if (!s || strnlen(s, 8) < 8) return 0;
    const NumRead<u32> r = num_read<u32>(std::string_view(s, 8), kNumBareHex);
    if (!r.ok()) return 0;
    if (out) *out = r.value;
    return 1;
}

int psx_overlay_cache_name_parse(const char *name, u32 *region, u32 *key) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    if (n != 20 && n != 29) return 0;
    if (std::strcmp(name + n - 3, ".so") != 0 || name[8] != '_') return 0;
    u32 r = 0, k = 0, extra = 0;
    if (!parse_hex8(name, &r) || !parse_hex8(name + 9, &k)) return 0;
    if (n == 29 && (name[17] != '_' || !parse_hex8(name + 18, &extra))) return 0;
    if (region) *region = r;
    if (key) *key = k;
    return 1;
}

int cache_path_is_bios_resident(const char *dll_path) {
    if (!dll_path) return 0;
    const size_t n = std::strlen(dll_path);
    if (n < 3 || std::strcmp(dll_path + n - 3, ".so") != 0) return 0;
    char marker[1024];
    if (std::snprintf(marker, sizeof marker, "%.*s.resident", static_cast<int>(n - 3), dll_path) >= static_cast<int>(sizeof marker))
        return 0;
    FILE *f = platform_fopen_regular(marker, ovl::kManifestMaxBytes, nullptr);
    if (!f) return 0;
    if (!platform_loaded_file_trusted(fileno(f), marker, nullptr)) {
        ovl::say_ignored("BIOS-resident marker", marker, fileno(f), "its shard is not loaded at start");
        std::fclose(f);
        return 0;
    }
    char buf[256];
    const size_t got = std::fread(buf, 1, 255, f);
    std::fclose(f);
    static const char kTag[] = "quillmere bios resident shard v1";
    const size_t tl = sizeof kTag - 1;
    for (size_t i = 0; i + tl <= got; ++i)
        if (std::memcmp(buf + i, kTag, tl) == 0) return 1;
    return 0;
}

int overlay_path_canonicalize(const char *path, char *dst, size_t cap) {
    if (!path || !dst || cap == 0) return 0;
    char *real = realpath(path, nullptr);
    if (!real) return 0;
    const size_t n = std::strlen(real);
    const int ok = n <= 1023 && n < cap;
    if (ok) std::memcpy(dst, real, n + 1);
    std::free(real);
    return ok;
}
}

std::string ovl::shard_manifest_path(const char *library) {
    const size_t n = std::strlen(library);
    if (n >= 3 && std::strcmp(library + n - 3, ".so") == 0) return std::string(library, n - 3) + ".ranges";
    return std::string(library) + ".ranges";
}

namespace ovl {
namespace {

std::mutex s_refused_lock;
std::set<std::string> s_refused;  // the untrusted files of shards named this run

// Whether path is named for the first time this run: the scan, the loader, the image warm and
// the publication may each meet the same file.
bool first_mention(const char *path) {
    try {
        std::lock_guard<std::mutex> g(s_refused_lock);
        return s_refused.insert(path).second;
    } catch (const std::bad_alloc &) {
        return true;  // said again, should it come up again: better than not at all
    }
}

void say_untrusted(const char *path, const std::string &why) {
    if (first_mention(path))
        std::fprintf(stderr, "quillmere: overlay shard %s refused: it %s; its code runs interpreted\n",
                     echo_path(path).c_str(), why.c_str());
}

void say_ignored(const char *what, const char *path, int fd, const char *then) {
    if (!first_mention(path)) return;
    std::string why;
    try {
        platform_loaded_file_trusted(fd, path, &why);
    } catch (const std::bad_alloc &) {
        // Named without its reason.
    }
    std::fprintf(stderr, "quillmere: overlay shard %s %s ignored: it %s; %s\n", what, echo_path(path).c_str(),
                 why.empty() ? "may not be trusted" : why.c_str(), then);
}

PlatformLibraryCheck check_library(const char *path, const ShardRecord *record, std::string *why,
                                   PlatformLibraryFile *file) {
    ShardRecord beside;
    if (!record) {
        std::free(parse_manifest_recorded(shard_manifest_path(path).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr,
                                          &beside));
        record = &beside;
    }
    if (record->state == ShardRecord::unreadable) {
        // The library may be whole, but nothing says so: it is made again rather than trusted.
        // Only a library that is there, and may be trusted, counts as damaged.
        std::string found;
        const PlatformLibraryCheck c = platform_library_check(path, nullptr, kShardLibraryMaxBytes, &found, file);
        const bool kept = c == PlatformLibraryCheck::unavailable || c == PlatformLibraryCheck::untrusted;
        if (why) *why = kept ? found : "its manifest's record of it does not read";
        return kept ? c : PlatformLibraryCheck::damaged;
    }
    return platform_library_check(path, record->state == ShardRecord::recorded ? &record->record : nullptr,
                                  kShardLibraryMaxBytes, why, file);
}

}  // namespace
}  // namespace ovl

PlatformLibraryCheck ovl::shard_library_check(const char *path, const ShardRecord *record, std::string *why,
                                              PlatformLibraryFile *file) {
    std::string own;
    std::string &text = why ? *why : own;
    const PlatformLibraryCheck c = ovl::check_library(path, record, &text, file);
    if (c == PlatformLibraryCheck::untrusted) ovl::say_untrusted(path, text);
    return c;
}

void ovl::shard_library_discard(const char *path, const std::string &why, const PlatformLibraryFile &file) {
    switch (platform_library_remove_checked(path, file)) {
    case PlatformLibraryRemoval::removed:
        loader_log("damaged shard %s (%s) removed", path, why.c_str());
        std::fprintf(stderr, "quillmere: damaged overlay shard %s (%s) removed; the next overlay build makes it again\n",
                     path, why.c_str());
        return;
    case PlatformLibraryRemoval::replaced:
        // The builder has published it again meanwhile: the new one is checked when it loads.
        loader_log("damaged shard %s (%s) already replaced", path, why.c_str());
        return;
    case PlatformLibraryRemoval::failed: {
        const std::string err = platform_error_text(errno);
        loader_log("damaged shard %s (%s) not removed: %s", path, why.c_str(), err.c_str());
        std::fprintf(stderr,
                     "quillmere: damaged overlay shard %s (%s) could not be removed (%s); it stays interpreted\n",
                     path, why.c_str(), err.c_str());
        return;
    }
    }
}
