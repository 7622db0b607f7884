// The ZIP reader of package archives: the end record, the central directory and the local
// headers of an archive held whole in memory, and the checked bytes of one entry. Only the
// fields a package needs are read; the central directory governs (local sizes, CRCs and
// methods are ignored), and no ZIP64 record, spanned archive or data descriptor is taken.
// Every refusal is one fixed message.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace QuillmereV4 {

// One central directory record, in directory order.
struct ZipEntry {
    std::string name;  // the stored bytes with '\\' turned into '/'; a directory keeps its final '/'
    std::uint16_t method = 0;  // 0 stored, 8 deflate
    std::uint32_t crc32 = 0;   // of the uncompressed bytes
    std::uint32_t compressed_size = 0;
    std::uint32_t uncompressed_size = 0;
    std::uint32_t local_header_offset = 0;
    bool is_directory = false;  // the name is not empty and ends with '/'
};

inline constexpr std::size_t kZipMaxEntries = 4096;
// Limit on the sum of the declared uncompressed sizes, directories included.
inline constexpr std::uint64_t kZipMaxExpandedBytes = std::uint64_t{256} << 20;

// Reads the end record and every central directory record it announces. Refusals: "not a ZIP
// archive", "ZIP end record is missing", "ZIP central directory is invalid", "ZIP entry record
// is invalid", "encrypted ZIP entries are not supported", "ZIP compression method is not
// supported", "ZIP entry name is truncated", "unsafe ZIP path: <name>" (a name that could
// leave the folder it is unpacked into, or that holds a control byte), "expanded archive
// exceeds the size limit". entries holds the records read so far after a refusal.
bool read_zip_directory(std::span<const std::uint8_t> archive, std::vector<ZipEntry> &entries,
                        std::string *error = nullptr);

// The uncompressed bytes of a file entry: a view of the archive for a stored entry, else
// inflated into scratch (which then holds them); the CRC-32 is checked either way. Refusals:
// "ZIP local entry is invalid", "ZIP entry payload is invalid", "stored ZIP entry has
// inconsistent size", "cannot inflate ZIP entry: <name>", "ZIP entry checksum failed: <name>".
bool zip_entry_bytes(std::span<const std::uint8_t> archive, const ZipEntry &entry, std::vector<std::uint8_t> &scratch,
                     std::span<const std::uint8_t> &bytes, std::string *error = nullptr);

// The name as shown in a message: a path echoed as every outside value is (echo_path: control
// bytes escaped, so a name never garbles the line it is shown in).
std::string printable_zip_name(std::string_view name);

}  // namespace QuillmereV4
