// Donor media verification. The declaration is checked before the file is touched; the
// medium is then read into one allocation of the declared size (files in chunks, discs sector
// by sector), normalised where its format has several byte orders, and hashed once. Nothing
// of a failed read is kept, and no failure escapes as an exception.
#include "mods/resolution/donor_media.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>

#include "cdrom/iso_reader.h"
#include "util/hash.h"
#include "mods/package/value_rules.h"
#include "platform/file_read.h"
#include "platform/memory_hint.h"

namespace QuillmereV4 {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kMinN64Rom = 64;
constexpr std::uint64_t kMaxN64Rom = 0x4000000;
constexpr std::size_t kReadChunk = std::size_t{1} << 20;
constexpr std::size_t kUserBytes = 2048;
constexpr std::size_t kRawBytes = 2352;
constexpr u32 kVolumeDescriptorLba = 16;
// Media from this size on get their own mapping from the allocator, which the hint may change.
constexpr std::uint64_t kLargeMedium = std::uint64_t{8} << 20;

bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

// The one allocation of a medium. A medium of many megabytes costs thousands of page faults
// when its pages are first touched, more than hashing it on some machines; large pages cut
// that to a few.
void allocate(Bytes &bytes, std::uint64_t size) {
    bytes.reserve(static_cast<std::size_t>(size));
    if (size >= kLargeMedium) platform_hint_large_pages(bytes.data(), bytes.capacity());
    bytes.resize(static_cast<std::size_t>(size));
}

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// Exactly size bytes of the open file, and nothing after them.
bool read_exact(const std::unique_ptr<std::FILE, FileCloser> &f, std::uint64_t size, Bytes &bytes, std::string *error) {
    allocate(bytes, size);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t want = std::min(kReadChunk, bytes.size() - done);
        const std::size_t got = std::fread(bytes.data() + done, 1, want, f.get());
        done += got;
        if (got != want) break;
    }
    if (done != bytes.size() || std::fgetc(f.get()) != EOF || std::ferror(f.get())) {
        return fail(error, "cannot read complete donor file");
    }
    return true;
}

// Puts a ROM stored in any of the three byte orders into big-endian order, told apart by the
// first word of the header.
bool normalise_n64(Bytes &rom, std::string *error) {
    const u32 first = (u32{rom[0]} << 24) | (u32{rom[1]} << 16) | (u32{rom[2]} << 8) | rom[3];
    switch (first) {
        case 0x80371240: return true;
        case 0x37804012:
            for (std::size_t i = 0; i < rom.size(); i += 2) std::swap(rom[i], rom[i + 1]);
            return true;
        case 0x40123780:
            for (std::size_t i = 0; i < rom.size(); i += 4) {
                std::swap(rom[i], rom[i + 3]);
                std::swap(rom[i + 1], rom[i + 2]);
            }
            return true;
        default: return fail(error, "unrecognized N64 ROM byte order");
    }
}

bool load_file_media(const std::filesystem::path &file, bool n64, std::uint64_t size, Bytes &bytes,
                     std::string *error) {
    // Opened once as a file, and measured on what was opened: a FIFO is never waited on, a
    // device never read, and what is not a file is named for what it is.
    std::uint64_t on_disk = 0;
    PlatformReadFailure failure;
    const std::unique_ptr<std::FILE, FileCloser> f(platform_fopen_regular(file, ~std::uint64_t{0}, &failure, "rb", &on_disk));
    if (!f) {
        const bool kind = failure.error == 0 || failure.what.rfind("is ", 0) == 0;
        return fail(error, kind ? "'" + file.string() + "' " + failure.what : failure.what);
    }
    if (on_disk != size) return fail(error, "donor file size does not match");
    if (n64 && (size < kMinN64Rom || size > kMaxN64Rom || size % 4 != 0)) return fail(error, "invalid N64 ROM size");
    if (!read_exact(f, size, bytes, error)) return false;
    return !n64 || normalise_n64(bytes, error);
}

u32 le32(const u8 *p) { return u32{p[0]} | (u32{p[1]} << 8) | (u32{p[2]} << 16) | (u32{p[3]} << 24); }
u32 be32(const u8 *p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]; }

bool primary_volume_descriptor(const u8 *sector) {
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0 && sector[6] == 1 &&
           le32(sector + 128) == 0x00080800;
}

bool load_disc_media(const std::filesystem::path &file, std::uint64_t size, Bytes &bytes, std::string *error) {
    PS1::ISOReader reader;
    if (!reader.Open(file.string())) return fail(error, "cannot open donor disc");
    u8 descriptor[kUserBytes];
    if (!read_disc_sector(reader, kVolumeDescriptorLba, descriptor, error)) return false;
    if (!primary_volume_descriptor(descriptor)) return fail(error, "donor disc is not a 2048-byte ISO9660 volume");

    const u32 sectors = reader.TrackCount() < 2 ? reader.GetSectorCount() : reader.TrackPregapLBA(2);
    const u32 volume_size = le32(descriptor + 80);
    const bool data_first = reader.TrackCount() >= 1 && !reader.TrackIsAudio(1) && reader.TrackStartLBA(1) == 0;
    if (!data_first || volume_size != be32(descriptor + 84) || volume_size < sectors || sectors < 17 ||
        std::uint64_t{sectors} * kUserBytes != size) {
        return fail(error, "donor data-track size does not match");
    }
    allocate(bytes, size);
    for (u32 lba = 0; lba < sectors; ++lba) {
        if (!read_disc_sector(reader, lba, bytes.data() + std::size_t{lba} * kUserBytes, error)) return false;
    }
    return true;
}

}  // namespace

bool read_disc_sector(PS1::ISOReader &reader, u32 lba, u8 *out, std::string *error) {
    u8 raw[kRawBytes];
    if (reader.ReadRawSector(lba, raw)) {
        switch (raw[15]) {
            case 1: std::memcpy(out, raw + 16, kUserBytes); return true;
            case 2: std::memcpy(out, raw + 24, kUserBytes); return true;
            default: return fail(error, "donor volume contains a non-data sector");
        }
    }
    if (!reader.ReadSector(lba, out)) return fail(error, "cannot read donor volume sector");
    return true;
}

bool load_mod_media(const std::filesystem::path &file, const std::string &format, std::uint64_t size,
                    const std::string &sha256, std::shared_ptr<const std::vector<std::uint8_t>> &out,
                    std::string *error) {
    out.reset();
    if (error != nullptr) error->clear();
    if (size == 0 || size > kModMaxMediaBytes || !valid_sha256_text(sha256)) {
        return fail(error, "invalid donor size or SHA-256");
    }
    try {
        Bytes bytes;
        if (format == "file" || format == "n64-rom") {
            if (!load_file_media(file, format == "n64-rom", size, bytes, error)) return false;
        } else if (format == "psx-disc") {
            if (!load_disc_media(file, size, bytes, error)) return false;
        } else {
            return fail(error, "unsupported donor media format");
        }
        u8 digest[32];
        psx_sha256_compute(bytes.data(), bytes.size(), digest);
        if (lowercase_hex(digest, sizeof digest) != sha256) return fail(error, "donor SHA-256 does not match");
        out = std::make_shared<const Bytes>(std::move(bytes));
        return true;
    } catch (const std::exception &e) {
        return fail(error, e.what());
    }
}

}  // namespace QuillmereV4
