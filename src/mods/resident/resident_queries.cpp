// Reading resident packs (files by index or LBA, derived records, guest-range hashes), the
// ring of reads title code reports, and the two JSON reports the debug commands send.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "core/debug_hooks.h"
#include "core/time/cycles.h"
#include "util/debug_text.h"
#include "util/hash.h"
#include "util/json_out.h"
#include "mods/package/value_rules.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/resident/resident_status.h"

namespace {

using QuillmereV4::resident::Record;

// Slots are found by masking the running total with kEventCapacity - 1, which equals a remainder
// only while this is a power of two: event 8195 lands in slot 3.
constexpr u32 kEventCapacity = 8192;  // a power of two

struct Event {
    u64 seq;
    u64 frame;
    u64 cycle;
    // Only the pointer is kept, and the events report reads it much later, so the text must
    // outlive the entry, as a string literal does.
    const char *op;
    s32 file;
    u32 lba;
    u32 bytes;
    u32 served;
};

Event g_events[kEventCapacity];
// Counts every event ever recorded and is not capped at the capacity, so it is also the seq of the
// next event.
u64 g_event_total = 0;

// A string in either report: control bytes as \u00xx with lower-case digits.
void quote(std::string &out, const char *text) { json_string(out, text, JsonHex::lower); }

// The one bounds check behind the per-file getters: a null pack and an index past the end both
// come back as null.
const PSXResidentPack::FileRec *file_at(const PSXResidentPack *pack, u32 index) {
    return pack != nullptr && index < pack->files.size() ? &pack->files[index] : nullptr;
}

// Copies text and its zero into buffer when it fits.
int copy_out(const std::string &text, char *buffer, u32 capacity) {
    // The size leaves out the closing zero, hence >=: a text of 4 characters needs a capacity of
    // 5. A text that does not fit is refused whole, never cut short.
    if (buffer == nullptr || text.size() >= capacity) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

extern "C" {

u32 psx_resident_file_count(const PSXResidentPack *pack) {
    return pack != nullptr ? static_cast<u32>(pack->files.size()) : 0;
}

// The file names its blob by index and the blob gives the offset into pack->data, so the result
// points into the pack and lasts only as long as that storage. For a bad index the outputs are
// left untouched.
const u8 *psx_resident_file(const PSXResidentPack *pack, u32 index, u32 *bytes, u32 *padded) {
    const PSXResidentPack::FileRec *f = file_at(pack, index);
    if (f == nullptr) return nullptr;
    if (bytes) *bytes = f->bytes;
    if (padded) *padded = f->padded;
    return pack->data.data() + pack->blobs[f->blob].offset;
}

// A missing file also answers 0, so a caller that must tell the two apart checks the index against
// psx_resident_file_count first.
u32 psx_resident_file_lba(const PSXResidentPack *pack, u32 index) {
    const PSXResidentPack::FileRec *f = file_at(pack, index);
    return f != nullptr ? f->lba : 0;
}

u32 psx_resident_file_stock(const PSXResidentPack *pack, u32 index) {
    const PSXResidentPack::FileRec *f = file_at(pack, index);
    return f != nullptr ? f->stock : 0;
}

u32 psx_resident_modified_files(const PSXResidentPack *pack) { return pack != nullptr ? pack->modified : 0; }

const u8 *psx_resident_find_lba(const PSXResidentPack *pack, u32 lba, u32 length, u32 *index) {
    if (pack == nullptr) return nullptr;
    const auto &order = pack->lba_index;
    // Finds the first file that starts after lba; the one before it is the only candidate. This
    // relies on lba_index listing the files by ascending lba.
    auto it = std::upper_bound(order.begin(), order.end(), lba,
                               [&](u32 value, u32 i) { return value < pack->files[i].lba; });
    if (it == order.begin()) return nullptr;
    const u32 i = *(it - 1);
    const PSXResidentPack::FileRec &f = pack->files[i];
    // In 64 bits: far past a file the distance in bytes passes 4 GiB and must not wrap back
    // into it.
    const u64 offset = static_cast<u64>(lba - f.lba) * 2048;
    // The run must end within the padded size, not the exact byte count. Subtracting after the
    // first test avoids underflow: with padded 4096 and lba one past the start, offset is 2048, so
    // a length of 2048 is served and 2049 is not.
    if (offset > f.padded || f.padded - offset < length) return nullptr;
    if (index) *index = i;
    return pack->data.data() + pack->blobs[f.blob].offset + offset;
}

u32 psx_resident_derived_count(const PSXResidentPack *pack) {
    return pack != nullptr ? static_cast<u32>(pack->derived.size()) : 0;
}

const u8 *psx_resident_derived(const PSXResidentPack *pack, u32 index, u32 *file, u32 *value, u8 *tag, u32 *size) {
    if (pack == nullptr || index >= pack->derived.size()) return nullptr;
    const PSXResidentPack::DerivedRec &d = pack->derived[index];
    const PSXResidentPack::Blob &b = pack->blobs[d.blob];
    if (file) *file = d.file;
    if (value) *value = d.value;
    // The caller's buffer must hold the whole tag; no size is passed to check it.
    if (tag) std::memcpy(tag, d.tag.data(), d.tag.size());
    if (size) *size = b.size;
    return pack->data.data() + b.offset;
}

// The ranges are hashed in the order given as one continuous stream, so order matters but the
// split between adjoining ranges does not. Ends are exclusive, and an empty range adds nothing.
int psx_resident_guest_ranges_match(const PSXResidentRange *ranges, u32 count, const char *expected) {
    if (ranges == nullptr || count == 0 || expected == nullptr) return 0;
    // All ranges are checked before any guest byte is read, and the unsigned end - at below
    // depends on it.
    for (u32 i = 0; i < count; ++i)
        if (ranges[i].end < ranges[i].start) return 0;
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    u8 chunk[256];
    for (u32 i = 0; i < count; ++i) {
        for (u32 at = ranges[i].start; at < ranges[i].end;) {
            // A range of 384 bytes is fed as 256 and then 128; capping n at what is left keeps at
            // from stepping past end.
            const u32 n = std::min<u32>(sizeof chunk, ranges[i].end - at);
            for (u32 k = 0; k < n; ++k) chunk[k] = static_cast<u8>(psx_mod_read_byte(at + k));
            psx_sha256_update(&ctx, chunk, n);
            at += n;
        }
    }
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    // The comparison is exact text, so expected must be in lower case; the same digest in capitals
    // does not match.
    return QuillmereV4::lowercase_hex(digest, sizeof digest) == expected ? 1 : 0;
}

void psx_resident_record(const char *op, s32 file, u32 lba, u32 bytes, u32 served) {
    Event &e = g_events[g_event_total & (kEventCapacity - 1)];
    // A null or empty op becomes "?", so the report always has a string to quote, and any nonzero
    // served is stored as 1. Once the ring is full this overwrites the oldest event.
    e = {g_event_total, s_frame_count, psx_get_cycle_count(), (op != nullptr && *op != '\0') ? op : "?", file, lba,
         bytes, served != 0 ? 1u : 0u};
    ++g_event_total;
}

// Both reports answer 0, writing nothing, when their text cannot be had for want of memory, as
// when it does not fit.
int psx_resident_status_json(char *buffer, u32 capacity) try {
    std::string out = "[";
    bool first = true;
    for (const Record &r : QuillmereV4::resident::records()) {
        if (!first) out += ',';
        first = false;
        out += "{\"title\":";
        quote(out, r.title.c_str());
        out += ",\"format\":";
        quote(out, r.format.c_str());
        out += ",\"state\":";
        quote(out, r.state.c_str());
        out += ",\"error\":";
        quote(out, r.error.c_str());
        out += ",\"path\":";
        quote(out, r.path.c_str());
        // A record may have no pack; it is still listed, with zero for every count taken from the
        // pack.
        const PSXResidentPack *p = r.pack.get();
        debug_text_appendf(out, ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%llu,\"ms\":%.1f}",
                p ? static_cast<u32>(p->files.size()) : 0u, p ? p->modified : 0u,
                p ? static_cast<u32>(p->derived.size()) : 0u, p ? static_cast<u32>(p->blobs.size()) : 0u,
                p ? static_cast<unsigned long long>(p->data.size()) : 0ull, r.ms);
    }
    out += "]";
    return copy_out(out, buffer, capacity);
} catch (const std::bad_alloc &) {
    return 0;
}

int psx_resident_events_json(char *buffer, u32 capacity, u64 frame_from, u64 frame_to, u32 max) try {
    const u64 held = std::min<u64>(g_event_total, kEventCapacity);
    std::vector<const Event *> picked;
    // Walks from the newest event backwards, so max keeps the latest matches. With a total of
    // 8195, back runs from seq 8194 down to seq 3, the oldest still held. A max of 0 gives an
    // empty list.
    for (u64 back = 1; back <= held && picked.size() < max; ++back) {
        const Event &e = g_events[(g_event_total - back) & (kEventCapacity - 1)];
        // Both frame bounds are inclusive.
        if (e.frame >= frame_from && e.frame <= frame_to) picked.push_back(&e);
    }
    std::string out;
    // total covers all events ever recorded, so a reader can see from total and capacity how many
    // have been overwritten.
    debug_text_appendf(out, "{\"total\":%llu,\"capacity\":%u,\"entries\":[", static_cast<unsigned long long>(g_event_total),
            kEventCapacity);
    // The picks were gathered newest first; going through them in reverse puts the entries in
    // ascending seq order.
    for (auto it = picked.rbegin(); it != picked.rend(); ++it) {
        const Event &e = **it;
        if (it != picked.rbegin()) out += ',';
        debug_text_appendf(out, "{\"seq\":%llu,\"frame\":%llu,\"cycle\":%llu,\"op\":", static_cast<unsigned long long>(e.seq),
                static_cast<unsigned long long>(e.frame), static_cast<unsigned long long>(e.cycle));
        quote(out, e.op);
        debug_text_appendf(out, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes, e.served);
    }
    out += "]}";
    return copy_out(out, buffer, capacity);
} catch (const std::bad_alloc &) {
    return 0;
}

}  // extern "C"
