// The ZIP records of a package archive. Offsets and their sums are signed 64-bit, so a
// record's fields (each at most 32 bits) can never wrap a bound check.
#include "mods/zip/zip_archive.h"

#include <algorithm>

#include "util/echo_text.h"
#include "util/hash.h"
#include "mods/package/value_rules.h"
#include "mods/zip/deflate.h"

namespace QuillmereV4 {
namespace {

// Reads a ZIP archive held whole in memory in two stages. read_zip_directory finds the end record
// from the back of the archive, follows its offset to the central directory and turns each record
// into a ZipEntry. zip_entry_bytes later takes one such entry, goes through its local header to
// the payload, and copies or inflates nothing until the bounds are checked. The archive passed to
// both must be the same, since an entry holds only offsets and sizes into it.
constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::int64_t kEndRecordBytes = 22;
constexpr std::int64_t kCentralRecordBytes = 46;
constexpr std::int64_t kLocalRecordBytes = 30;
// The end record and the longest comment it can announce.
constexpr std::int64_t kEndSearchWindow = kEndRecordBytes + 0xFFFF;

// Little-endian fields; callers have checked that they lie inside the archive.
std::uint16_t u16_at(std::span<const std::uint8_t> a, std::int64_t at) {
    const auto i = static_cast<std::size_t>(at);
    return static_cast<std::uint16_t>(a[i] | a[i + 1] << 8);
}

std::uint32_t u32_at(std::span<const std::uint8_t> a, std::int64_t at) {
    // The upper half is widened to 32 unsigned bits before the shift, so a set top bit never lands
    // in the sign of an int.
    return u16_at(a, at) | std::uint32_t{u16_at(a, at + 2)} << 16;
}

bool fail(std::string *error, std::string message) {
    if (error != nullptr) *error = std::move(message);
    return false;
}

bool is_control(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the cast
    // keeps UTF-8 names acceptable.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

// The highest offset holding the end record's signature, the record at size - 22 (no
// comment) tried first; -1 when there is none in the search window.
std::int64_t find_end_record(std::span<const std::uint8_t> a) {
    const auto size = static_cast<std::int64_t>(a.size());
    // Needs at least 22 bytes, which read_zip_directory checks before calling.
    if (u32_at(a, size - kEndRecordBytes) == kEndSignature) return size - kEndRecordBytes;
    // The window is 65557 bytes, so a 100000-byte archive is searched down to offset 34443, while
    // one smaller than the window is searched down to 0.
    const std::int64_t lowest = size - std::min(size, kEndSearchWindow);
    for (std::int64_t at = size - kEndRecordBytes - 1; at >= lowest; --at) {
        if (u32_at(a, at) == kEndSignature) return at;
    }
    return -1;
}

}  // namespace

std::string printable_zip_name(std::string_view name) { return echo_path(name).str(); }

bool read_zip_directory(std::span<const std::uint8_t> archive, std::vector<ZipEntry> &entries, std::string *error) {
    entries.clear();
    const auto size = static_cast<std::int64_t>(archive.size());
    if (size < kEndRecordBytes) return fail(error, "not a ZIP archive");
    const std::int64_t end = find_end_record(archive);
    if (end < 0) return fail(error, "ZIP end record is missing");
    const std::uint16_t count = u16_at(archive, end + 10);
    const std::int64_t directory_size = u32_at(archive, end + 12);
    const std::int64_t directory_offset = u32_at(archive, end + 16);
    if (count > kZipMaxEntries || directory_offset + directory_size > size) {
        return fail(error, "ZIP central directory is invalid");
    }

    std::uint64_t expanded = 0;
    std::int64_t at = directory_offset;
    entries.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // The bound is tested first, because u32_at reads without any check of its own.
        if (at + kCentralRecordBytes > size || u32_at(archive, at) != kCentralSignature) {
            return fail(error, "ZIP entry record is invalid");
        }
        // Bit 0 of the general purpose flags marks an encrypted entry.
        if ((u16_at(archive, at + 8) & 1) != 0) return fail(error, "encrypted ZIP entries are not supported");
        ZipEntry entry;
        entry.method = u16_at(archive, at + 10);
        if (entry.method != 0 && entry.method != 8) return fail(error, "ZIP compression method is not supported");
        const std::int64_t name_length = u16_at(archive, at + 28);
        const std::int64_t next =
            at + kCentralRecordBytes + name_length + u16_at(archive, at + 30) + u16_at(archive, at + 32);
        // The sum also covers the extra field and comment, so this keeps the whole record inside
        // the archive before the name is read.
        if (next > size) return fail(error, "ZIP entry name is truncated");

        const auto *name = reinterpret_cast<const char *>(archive.data() + at + kCentralRecordBytes);
        entry.name.assign(name, static_cast<std::size_t>(name_length));
        // Done before the path check, so that a backslash is judged as the separator it becomes.
        std::replace(entry.name.begin(), entry.name.end(), '\\', '/');
        entry.is_directory = !entry.name.empty() && entry.name.back() == '/';
        // A directory is checked without its final slash: "mods/" is tested as "mods".
        const std::string_view tested =
            std::string_view(entry.name).substr(0, entry.name.size() - (entry.is_directory ? 1 : 0));
        // The kernel ends a path at a NUL, so a name holding one is not the name that was
        // checked; other control bytes make names no player can read or type.
        if (!safe_archive_name(tested) || std::any_of(entry.name.begin(), entry.name.end(), is_control)) {
            return fail(error, "unsafe ZIP path: " + printable_zip_name(entry.name));
        }

        entry.crc32 = u32_at(archive, at + 16);
        entry.compressed_size = u32_at(archive, at + 20);
        entry.uncompressed_size = u32_at(archive, at + 24);
        entry.local_header_offset = u32_at(archive, at + 42);
        // At most 4096 sizes of 32 bits are added, so the 64-bit sum cannot wrap.
        expanded += entry.uncompressed_size;
        if (expanded > kZipMaxExpandedBytes) return fail(error, "expanded archive exceeds the size limit");
        entries.push_back(std::move(entry));
        at = next;
    }
    return true;
}

bool zip_entry_bytes(std::span<const std::uint8_t> archive, const ZipEntry &entry, std::vector<std::uint8_t> &scratch,
                     std::span<const std::uint8_t> &bytes, std::string *error) {
    const auto size = static_cast<std::int64_t>(archive.size());
    const std::int64_t local = entry.local_header_offset;
    if (local + kLocalRecordBytes > size || u32_at(archive, local) != kLocalSignature) {
        return fail(error, "ZIP local entry is invalid");
    }
    // The local header's own name and extra lengths are used here, as they may differ from those
    // in the central directory.
    const std::int64_t start = local + kLocalRecordBytes + u16_at(archive, local + 26) + u16_at(archive, local + 28);
    if (start + entry.compressed_size > size) return fail(error, "ZIP entry payload is invalid");
    const std::span<const std::uint8_t> data = archive.subspan(static_cast<std::size_t>(start), entry.compressed_size);

    if (entry.method == 0) {
        if (entry.compressed_size != entry.uncompressed_size) {
            return fail(error, "stored ZIP entry has inconsistent size");
        }
        bytes = data;
    } else {
        // inflate_deflate requires an empty output; clearing also lets one buffer serve many
        // entries.
        scratch.clear();
        if (!inflate_deflate(data.data(), data.size(), entry.uncompressed_size, scratch)) {
            return fail(error, "cannot inflate ZIP entry: " + printable_zip_name(entry.name));
        }
        // The view points into scratch, so it lasts only until scratch is next changed or
        // destroyed.
        bytes = scratch;
    }
    // bytes is already set at this point, so a caller may use it only after a true result.
    if (crc32_compute(bytes.data(), bytes.size()) != entry.crc32) {
        return fail(error, "ZIP entry checksum failed: " + printable_zip_name(entry.name));
    }
    return true;
}

}  // namespace QuillmereV4
