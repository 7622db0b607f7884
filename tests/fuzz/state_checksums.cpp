/*
 * Recomputes or checks the checksums inside two binary layouts held in memory, a sectioned save
 * state and a resident pack. For each layout one helper walks the header with bounds checks and
 * returns offsets plus flags, and the fixing and checking functions both start from that result,
 * so they agree on where a checksum lies. Bytes that do not match the layout are left unchanged by
 * the fixers and reported as holding by the checkers. No state is kept between calls.
 */
#include "state_checksums.h"

#include <cstring>

#include "util/hash.h"

namespace qmfuzz {

namespace {

// Little-endian. The top byte is widened to u32 first, because a byte promoted to int and shifted
// by 24 could reach the sign bit.
u32 get32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
u64 get64(const u8 *p) { return get32(p) | static_cast<u64>(get32(p + 4)) << 32; }
void put32(u8 *p, u32 v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<u8>(v >> (8 * i));
}

// Where the integrity section's header and payload start, when the container has one last.
struct Integrity {
    size_t header = 0, payload = 0;
    bool present = false;     // the last section is 31, raw, 4 bytes
    bool walkable = false;    // the sections lie within the file
    bool versioned = false;   // version 9: the section is required
};

// Walks the section headers from offset 36. Returning early leaves walkable false, and the callers
// then ignore the offsets.
Integrity find_integrity(const Bytes &s) {
    Integrity out;
    constexpr size_t kHeader = 36, kSection = 16;
    if (s.size() < kHeader) return out;
    out.versioned = get32(s.data() + 4) >= 9;
    const u32 count = get32(s.data() + 28);
    if (count < 1 || count > 256) return out;
    size_t at = kHeader, last = 0;
    for (u32 i = 0; i < count; ++i) {
        // at never passes the file's size, so this subtraction cannot wrap.
        if (s.size() - at < kSection) return out;
        last = at;
        const u64 stored = get64(s.data() + at + 8);
        at += kSection;
        // Compared with the bytes left rather than added to at, so a huge 64-bit length cannot
        // wrap round and pass.
        if (stored > s.size() - at) return out;
        at += static_cast<size_t>(stored);
    }
    out.walkable = true;
    out.header = last;
    out.payload = last + kSection;
    // The walk has shown that this header and its stored bytes lie in the file, so a length of 4
    // makes the payload readable and writable.
    out.present = get32(s.data() + last) == 31 && get32(s.data() + last + 4) == 0 && get64(s.data() + last + 8) == 4;
    return out;
}

struct PackLayout {
    bool fits = false;
    u64 files = 0, derived = 0, blobs = 0, data_size = 0, tables = 0;
};

PackLayout pack_layout(const Bytes &p) {
    PackLayout l;
    constexpr u64 kHeader = 64, kDigest = 32;
    if (p.size() < kHeader) return l;
    l.files = get32(p.data() + 12);
    l.derived = get32(p.data() + 16);
    l.blobs = get32(p.data() + 20);
    l.data_size = get64(p.data() + 56);
    // Bounding the size first keeps the sum below from wrapping. With one file, no derived entry,
    // one blob and 100 data bytes, the file must be 64 + 32 + 68 + 100 = 264 bytes.
    if (l.data_size > p.size()) return l;
    l.tables = 20 * l.files + 28 * l.derived + 48 * l.blobs;
    l.fits = kHeader + kDigest + l.tables + l.data_size == p.size();
    return l;
}

// The SHA-256 of each blob record that lies within the data, and the table digest.
void pack_digests(const Bytes &p, const PackLayout &l, Bytes &blob_hashes, u8 table_digest[32]) {
    // Order in the file: header, file table, derived table, blob records, table digest, data.
    const size_t blobs_at = 64 + 20 * l.files + 28 * l.derived, data_at = 64 + l.tables + 32;
    blob_hashes.assign(32 * l.blobs, 0);
    for (u64 b = 0; b < l.blobs; ++b) {
        const u8 *rec = p.data() + blobs_at + 48 * b;
        const u64 offset = get64(rec), length = get32(rec + 8);
        if (offset <= l.data_size && length <= l.data_size - offset)
            psx_sha256_compute(p.data() + data_at + offset, length, blob_hashes.data() + 32 * b);
        else
            std::memcpy(blob_hashes.data() + 32 * b, rec + 16, 32);  // the reader refuses it anyway
    }
    // Covers the blob records as they stand in p, including the hashes stored there.
    psx_sha256_compute(p.data(), 64 + l.tables, table_digest);
}

}  // namespace

void fix_savestate_integrity(Bytes &state) {
    const Integrity in = find_integrity(state);
    if (in.walkable && in.present) put32(state.data() + in.payload, crc32_compute(state.data(), in.header));
}

bool savestate_integrity_holds(const Bytes &state) {
    const Integrity in = find_integrity(state);
    if (!in.walkable || !in.versioned) return true;
    // present is tested first, since without it four payload bytes may not exist.
    return in.present && get32(state.data() + in.payload) == crc32_compute(state.data(), in.header);
}

void fix_resident_digests(Bytes &pack) {
    const PackLayout l = pack_layout(pack);
    if (!l.fits) return;
    Bytes hashes;
    u8 digest[32];
    pack_digests(pack, l, hashes, digest);
    const size_t blobs_at = 64 + 20 * l.files + 28 * l.derived;
    for (u64 b = 0; b < l.blobs; ++b) std::memcpy(pack.data() + blobs_at + 48 * b + 16, hashes.data() + 32 * b, 32);
    // The blob hashes just written are part of the tables, so the digest from pack_digests is out
    // of date and is computed again.
    psx_sha256_compute(pack.data(), 64 + l.tables, digest);
    std::memcpy(pack.data() + 64 + l.tables, digest, 32);
}

bool resident_digests_hold(const Bytes &pack) {
    const PackLayout l = pack_layout(pack);
    if (!l.fits) return true;
    Bytes hashes;
    u8 digest[32];
    pack_digests(pack, l, hashes, digest);
    if (std::memcmp(digest, pack.data() + 64 + l.tables, 32) != 0) return false;
    const size_t blobs_at = 64 + 20 * l.files + 28 * l.derived;
    for (u64 b = 0; b < l.blobs; ++b)
        if (std::memcmp(pack.data() + blobs_at + 48 * b + 16, hashes.data() + 32 * b, 32) != 0) return false;
    return true;
}

bool read_resident_pack(const Bytes &pack, const std::filesystem::path &path, PSXResidentPack &out) {
    QuillmereV4::resident::PackKey key{};
    std::memcpy(key.data(), pack.data() + 24, key.size());
    const u32 files = get32(pack.data() + 12);
    write_file(path, pack);
    std::string reason;
    return QuillmereV4::resident::read_pack(path, key, files, out, reason);
}

}  // namespace qmfuzz
