// The blob store and the ".pack" file format: writing the header, tables and digest, and the
// reader that accepts a file only whole. The reader checks the size arithmetic from the header
// before it allocates anything, then the header, the key, the table digest, the bounds of every
// record and the hash of every blob, so a rejected file costs no more memory than its size.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "util/hash.h"
#include "mods/resident/resident_pack.h"
#include "platform/file_read.h"
#include "platform/file_trust.h"

namespace QuillmereV4::resident {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[8] = {'P', 'S', 'X', 'R', 'E', 'S', '0', '1'};
constexpr u32 kVersion = 1;

u32 get32(const u8 *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24); }
u64 get64(const u8 *p) { return get32(p) | (static_cast<u64>(get32(p + 4)) << 32); }

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

bool read_exact(std::FILE *f, void *out, u64 size) {
    return size == 0 || std::fread(out, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
}

bool reject(std::string &reason, const char *text) {
    reason = text;
    return false;
}

}  // namespace

bool add_blob(PSXResidentSink &sink, const void *data, u32 length, u32 &index) {
    PSXResidentPack &pack = *sink.pack;
    std::array<u8, 32> hash;
    psx_sha256_compute(data, length, hash.data());
    if (const auto found = sink.index.find(hash); found != sink.index.end()) {
        index = found->second;
        return true;
    }
    if (!blob_fits(pack.data.size(), length)) {
        sink.error = "pack size limit";
        return false;
    }
    // All three tables take the blob or none does: memory that runs out part-way leaves the
    // pack and the de-duplication table as they were.
    const size_t size_before = pack.data.size();
    const u64 offset = blob_offset(size_before);
    try {
        pack.blobs.push_back({offset, length, hash});
        try {
            pack.data.resize(static_cast<size_t>(offset), 0);
            const u8 *bytes = static_cast<const u8 *>(data);
            if (length != 0) pack.data.insert(pack.data.end(), bytes, bytes + length);
            sink.index.emplace(hash, static_cast<u32>(pack.blobs.size() - 1));
        } catch (...) {
            pack.blobs.pop_back();
            pack.data.resize(size_before);  // shrinking allocates nothing
            throw;
        }
    } catch (const std::bad_alloc &) {
        sink.error = "out of memory";
        return false;
    }
    index = static_cast<u32>(pack.blobs.size() - 1);
    return true;
}

void put32(std::vector<u8> &bytes, u32 value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(value >> (8 * i)));
}

void put64(std::vector<u8> &bytes, u64 value) {
    put32(bytes, static_cast<u32>(value));
    put32(bytes, static_cast<u32>(value >> 32));
}

std::vector<u8> pack_head(const PSXResidentPack &pack, const PackKey &key) {
    std::vector<u8> out;
    out.reserve(kHeaderBytes + kFileRecBytes * pack.files.size() + kDerivedRecBytes * pack.derived.size() +
                kBlobRecBytes * pack.blobs.size() + kDigestBytes);
    out.resize(sizeof kMagic);
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put32(out, kVersion);
    put32(out, static_cast<u32>(pack.files.size()));
    put32(out, static_cast<u32>(pack.derived.size()));
    put32(out, static_cast<u32>(pack.blobs.size()));
    out.insert(out.end(), key.begin(), key.end());
    put64(out, pack.data.size());
    for (const PSXResidentPack::FileRec &f : pack.files) {
        put32(out, f.lba);
        put32(out, f.bytes);
        put32(out, f.padded);
        put32(out, f.stock);
        put32(out, f.blob);
    }
    for (const PSXResidentPack::DerivedRec &d : pack.derived) {
        put32(out, d.file);
        put32(out, d.value);
        for (int i = 0; i < 16; i += 4) put32(out, get32(d.tag.data() + i));
        put32(out, d.blob);
    }
    for (const PSXResidentPack::Blob &b : pack.blobs) {
        put64(out, b.offset);
        put32(out, b.size);
        put32(out, 0);
        out.insert(out.end(), b.sha256.begin(), b.sha256.end());
    }
    u8 digest[32];
    psx_sha256_compute(out.data(), out.size(), digest);
    out.insert(out.end(), digest, digest + sizeof digest);
    return out;
}

bool read_pack(const fs::path &path, const PackKey &key, u32 file_count, PSXResidentPack &out, std::string &reason,
               bool *exists, bool *unreadable, std::string *distrust) {
    out = PSXResidentPack{};
    if (exists) *exists = false;
    if (unreadable) *unreadable = false;
    // The file system's failures are no verdict on the file: the caller must not replace it.
    const auto system_failure = [&](int error) {
        if (unreadable) *unreadable = true;
        reason = "cannot read " + path.string() + ": " + std::generic_category().message(error);
        return false;
    };
    // Opened as a file and measured on what was opened: a FIFO is never waited on, and it, a
    // folder, a device or a link that names nothing is a file the caller must not replace,
    // named for what it is.
    u64 size = 0;
    PlatformReadFailure failure;
    std::unique_ptr<std::FILE, FileCloser> f(platform_fopen_regular(path, ~u64{0}, &failure, "rb", &size));
    if (!f) {
        if (failure.missing() || failure.error == ENOTDIR) return reject(reason, "missing");  // no file (or folder) yet
        if (exists) *exists = true;
        if (unreadable) *unreadable = true;
        reason = "cannot read " + path.string() + ": " + failure.what;
        return false;
    }
    if (exists) *exists = true;
    // Title code serves reads from what a pack holds: a file someone else could have put there or
    // changed is not read at all.
    std::string why;
    if (!platform_loaded_file_trusted(fileno(f.get()), path, &why)) {
        if (distrust) *distrust = why;
        return reject(reason, "not trusted");
    }
    if (size < kHeaderBytes || size > kPackSizeLimit) return reject(reason, "bad size");
    // A read that comes up short of the size just taken failed in the file system too.
    const auto read_failure = [&]() { return system_failure(std::ferror(f.get()) ? errno : EIO); };

    u8 header[kHeaderBytes];
    if (!read_exact(f.get(), header, sizeof header)) return read_failure();
    const u64 files = get32(header + 12), derived = get32(header + 16), blobs = get32(header + 20);
    const u64 data_size = get64(header + 56);
    // All terms fit in 64 bits: each count is below 2^32, the data size is checked first.
    if (data_size > kPackSizeLimit ||
        kHeaderBytes + kDigestBytes + kFileRecBytes * files + kDerivedRecBytes * derived + kBlobRecBytes * blobs +
                data_size !=
            size)
        return reject(reason, "bad size");
    if (std::memcmp(header, kMagic, sizeof kMagic) != 0 || get32(header + 8) != kVersion)
        return reject(reason, "bad header");
    if (files != file_count) return reject(reason, "file count mismatch");
    if (std::memcmp(header + 24, key.data(), key.size()) != 0) return reject(reason, "key mismatch");

    const u64 tables_size = size - kHeaderBytes - kDigestBytes - data_size;
    std::vector<u8> tables(static_cast<size_t>(tables_size + kDigestBytes));
    if (!read_exact(f.get(), tables.data(), tables.size())) return read_failure();
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, header, sizeof header);
    psx_sha256_update(&ctx, tables.data(), static_cast<size_t>(tables_size));
    u8 digest[32];
    psx_sha256_final(&ctx, digest);
    if (std::memcmp(digest, tables.data() + tables_size, sizeof digest) != 0)
        return reject(reason, "table digest mismatch");

    const u8 *p = tables.data();
    out.files.resize(static_cast<size_t>(files));
    for (PSXResidentPack::FileRec &r : out.files) {
        r = {get32(p), get32(p + 4), get32(p + 8), get32(p + 12), get32(p + 16)};
        p += kFileRecBytes;
    }
    out.derived.resize(static_cast<size_t>(derived));
    for (PSXResidentPack::DerivedRec &r : out.derived) {
        r.file = get32(p);
        r.value = get32(p + 4);
        std::memcpy(r.tag.data(), p + 8, 16);
        r.blob = get32(p + 24);
        p += kDerivedRecBytes;
    }
    out.blobs.resize(static_cast<size_t>(blobs));
    for (PSXResidentPack::Blob &b : out.blobs) {
        b.offset = get64(p);
        b.size = get32(p + 8);
        std::memcpy(b.sha256.data(), p + 16, 32);
        p += kBlobRecBytes;
        if (b.offset > data_size || b.size > data_size - b.offset) return reject(reason, "blob outside the data");
    }
    for (const PSXResidentPack::FileRec &r : out.files) {
        if (r.blob >= blobs || out.blobs[r.blob].size != r.padded || r.padded % 2048 != 0 || r.bytes > r.padded ||
            r.padded - r.bytes >= 2048)
            return reject(reason, "bad file record");
    }
    for (const PSXResidentPack::DerivedRec &r : out.derived)
        if (r.blob >= blobs || r.file >= files) return reject(reason, "bad derived record");
    tables = {};

    out.data.resize(static_cast<size_t>(data_size));
    if (!read_exact(f.get(), out.data.data(), data_size)) return read_failure();
    for (const PSXResidentPack::Blob &b : out.blobs) {
        u8 hash[32];
        psx_sha256_compute(out.data.data() + b.offset, b.size, hash);
        if (std::memcmp(hash, b.sha256.data(), sizeof hash) != 0) return reject(reason, "blob hash mismatch");
    }
    index_lba(out);
    return true;
}

void index_lba(PSXResidentPack &pack) {
    pack.lba_index.resize(pack.files.size());
    pack.modified = 0;
    for (u32 i = 0; i < pack.files.size(); ++i) {
        pack.lba_index[i] = i;
        pack.modified += pack.files[i].stock == 0 ? 1 : 0;
    }
    std::sort(pack.lba_index.begin(), pack.lba_index.end(),
              [&](u32 a, u32 b) { return pack.files[a].lba < pack.files[b].lba; });
}

}  // namespace QuillmereV4::resident
