// Package archives for the ZIP installer's tests and benchmark, written here rather than kept
// as binary files: local records with their data, a central directory and an end record,
// with the offsets of every record kept so a test can patch any field into a hostile archive.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

// Unix mode bits of a symbolic link, as an archiver stores them in the high half of a
// central record's external attributes.
inline constexpr std::uint32_t kZipSymlinkAttributes = 0120777u << 16;

// An archive image and where its records start.
struct ZipImage {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> local;    // each local record's offset, in the order added
    std::vector<std::size_t> central;  // each central record's offset, in directory order
    std::size_t end = 0;               // the end record's offset

    void put16(std::size_t at, std::uint16_t value);
    void put32(std::size_t at, std::uint32_t value);
};

class ZipWriter {
  public:
    // A local record with data (raw DEFLATE by zlib when deflate is set; a name ending in
    // '/' is a directory) and its central record. Returns the local record's index.
    std::size_t add(const std::string &name, const std::vector<std::uint8_t> &data, bool deflate = false,
                    std::uint32_t external_attributes = 0);
    std::size_t add(const std::string &name, const std::string &text, bool deflate = false,
                    std::uint32_t external_attributes = 0);
    // One more central record under another name for the data of local record `index`.
    void alias(std::size_t index, const std::string &name);
    // The archive: local records, the central directory, the end record and its comment.
    ZipImage finish(const std::string &comment = "") const;

  private:
    struct Central {
        std::string name;
        std::uint16_t method;
        std::uint32_t crc, compressed, uncompressed, local_offset, external;
        std::size_t local_index;
    };
    std::vector<std::uint8_t> locals_;
    std::vector<std::size_t> local_offsets_;
    std::vector<Central> central_;
};

}  // namespace qmtest
