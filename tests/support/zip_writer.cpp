/*
 * Builds a ZIP archive in memory. Each add appends a finished local record to locals_ and
 * remembers a matching central entry; finish copies the local records, then writes the directory
 * and the end record behind them, noting where each record starts. Those offsets are what a caller
 * hands to put16 and put32 to overwrite fields afterwards.
 */
#include "zip_writer.h"

#include <zlib.h>

#include "deflate_corpus.h"

namespace qmtest {
namespace {

// Low byte first, as ZIP stores its numbers: 0x04034B50 becomes 50 4B 03 04.
void append16(std::vector<std::uint8_t> &b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append32(std::vector<std::uint8_t> &b, std::uint32_t v) {
    append16(b, v & 0xFFFF);
    append16(b, v >> 16);
}

void append_text(std::vector<std::uint8_t> &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

// Overwrites in place and never grows the image; at() throws std::out_of_range past the end.
void ZipImage::put16(std::size_t at, std::uint16_t value) {
    bytes.at(at) = static_cast<std::uint8_t>(value);
    bytes.at(at + 1) = static_cast<std::uint8_t>(value >> 8);
}

void ZipImage::put32(std::size_t at, std::uint32_t value) {
    put16(at, static_cast<std::uint16_t>(value));
    put16(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::size_t ZipWriter::add(const std::string &name, const std::vector<std::uint8_t> &data, bool deflate,
                           std::uint32_t external_attributes) {
    const std::vector<std::uint8_t> stored = deflate ? raw_deflate(data, 6) : data;
    // The CRC covers the data before compression. Offset and index are the sizes before this
    // record is appended, so this must come before the pushes below.
    Central c{name,
              static_cast<std::uint16_t>(deflate ? 8 : 0),
              static_cast<std::uint32_t>(::crc32(0, data.data(), static_cast<uInt>(data.size()))),
              static_cast<std::uint32_t>(stored.size()),
              static_cast<std::uint32_t>(data.size()),
              static_cast<std::uint32_t>(locals_.size()),
              external_attributes,
              local_offsets_.size()};
    local_offsets_.push_back(locals_.size());
    // The fixed fields take 30 bytes, then name and data follow. "a.txt" with 3 stored bytes fills
    // 30 + 5 + 3 = 38, so the next record starts at 38.
    append32(locals_, 0x04034B50);
    append16(locals_, 20);  // version needed
    append16(locals_, 0);   // flags
    append16(locals_, c.method);
    append32(locals_, 0);  // time and date
    append32(locals_, c.crc);
    append32(locals_, c.compressed);
    append32(locals_, c.uncompressed);
    append16(locals_, static_cast<std::uint32_t>(name.size()));
    append16(locals_, 0);  // extra field length
    append_text(locals_, name);
    locals_.insert(locals_.end(), stored.begin(), stored.end());
    central_.push_back(c);
    return c.local_index;
}

std::size_t ZipWriter::add(const std::string &name, const std::string &text, bool deflate,
                           std::uint32_t external_attributes) {
    return add(name, std::vector<std::uint8_t>(text.begin(), text.end()), deflate, external_attributes);
}

void ZipWriter::alias(std::size_t index, const std::string &name) {
    for (const Central &c : central_) {
        if (c.local_index != index) continue;
        // Copied first, and the loop left right after the push, because push_back may reallocate
        // central_ and invalidate c. The copy keeps the offset, CRC and sizes; the local record
        // keeps its old name. An unknown index adds nothing.
        Central copy = c;
        copy.name = name;
        central_.push_back(copy);
        return;
    }
}

ZipImage ZipWriter::finish(const std::string &comment) const {
    ZipImage image;
    image.bytes = locals_;
    image.local = local_offsets_;
    const std::size_t directory = image.bytes.size();
    for (const Central &c : central_) {
        std::vector<std::uint8_t> &b = image.bytes;
        image.central.push_back(b.size());
        append32(b, 0x02014B50);
        // The high byte 3 tells readers to take the upper half of the external attributes as a
        // Unix mode, which kZipSymlinkAttributes relies on.
        append16(b, 3 << 8 | 20);  // made by Unix
        append16(b, 20);
        append16(b, 0);
        append16(b, c.method);
        append32(b, 0);
        append32(b, c.crc);
        append32(b, c.compressed);
        append32(b, c.uncompressed);
        append16(b, static_cast<std::uint32_t>(c.name.size()));
        append16(b, 0);  // extra field
        append16(b, 0);  // comment
        append16(b, 0);  // disk
        append16(b, 0);  // internal attributes
        append32(b, c.external);
        append32(b, c.local_offset);
        append_text(b, c.name);
    }
    image.end = image.bytes.size();
    std::vector<std::uint8_t> &b = image.bytes;
    append32(b, 0x06054B50);
    append32(b, 0);  // disk numbers
    // Entries on this disk, then in total; aliases count too, so this can exceed the number of
    // local records.
    append16(b, static_cast<std::uint32_t>(central_.size()));
    append16(b, static_cast<std::uint32_t>(central_.size()));
    // For the single "a.txt" above, the directory starts at 38 and takes 46 + 5 = 51 bytes, so the
    // end record sits at 89.
    append32(b, static_cast<std::uint32_t>(image.end - directory));
    append32(b, static_cast<std::uint32_t>(directory));
    append16(b, static_cast<std::uint32_t>(comment.size()));
    append_text(b, comment);
    return image;
}

}  // namespace qmtest
