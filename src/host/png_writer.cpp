/*
 * Writes 8-bit RGB or RGBA pixels as a PNG without compressing them. png_write_channels puts a
 * filter byte before each row, wraps the rows in stored deflate blocks inside a zlib stream, and
 * hands the result to png_chunk, which adds length and CRC. Both the rows and the stream are held
 * whole in memory. A refusal for size or memory comes after the signature and IHDR are written, so
 * a 0 result can leave a partial file; closing it is left to the caller.
 */
#include "host/png_writer.h"

#include <cstring>
#include <memory>
#include <new>

#include "core/util/hash.h"

namespace {

// A stored block's length field has 16 bits.
constexpr u64 kMaxStoredBlock = 65535;
constexpr u32 kAdlerModulus = 65521;
// Largest run of bytes after which the Adler-32 sums must be reduced to stay in 32 bits.
constexpr size_t kAdlerRun = 5552;

void put_be32(unsigned char *p, u32 v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// For the single byte 0x61 both sums end at 98, giving 0x00620062.
u32 adler32(const unsigned char *data, size_t size) {
    u32 s1 = 1, s2 = 0;
    while (size > 0) {
        const size_t run = size < kAdlerRun ? size : kAdlerRun;
        for (size_t i = 0; i < run; ++i) {
            s1 += data[i];
            s2 += s1;
        }
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
        data += run;
        size -= run;
    }
    return (s2 << 16) | s1;
}

// While set, png_write_channels fails just after the signature.
bool s_test_failure = false;

}  // namespace

void png_writer_set_test_failure(int on) { s_test_failure = on != 0; }

int png_chunk(std::FILE *file, const char *type, const unsigned char *data, u64 length) {
    unsigned char head[8];
    put_be32(head, static_cast<u32>(length));
    std::memcpy(head + 4, type, 4);
    // The CRC covers type and data but not the length field; it starts from all ones and is
    // inverted when stored.
    u32 crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (length > 0) crc = crc32_update(crc, data, static_cast<size_t>(length));
    unsigned char tail[4];
    put_be32(tail, ~crc);
    bool ok = std::fwrite(head, 1, sizeof head, file) == sizeof head;
    if (length > 0) ok = std::fwrite(data, 1, static_cast<size_t>(length), file) == length && ok;
    ok = std::fwrite(tail, 1, sizeof tail, file) == sizeof tail && ok;
    return ok ? 1 : 0;
}

int png_write_channels(std::FILE *file, const unsigned char *pixels, unsigned width, unsigned height,
                       unsigned channels) {
    if (!file || !pixels || width == 0 || height == 0 || (channels != 3 && channels != 4)) return 0;
    static const unsigned char kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::fwrite(kSignature, 1, sizeof kSignature, file);
    if (s_test_failure) return 0;
    unsigned char ihdr[13];
    put_be32(ihdr, width);
    put_be32(ihdr + 4, height);
    ihdr[8] = 8;
    ihdr[9] = channels == 4 ? 6 : 2;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    png_chunk(file, "IHDR", ihdr, sizeof ihdr);

    // Widened first, so the product cannot wrap at 32 bits.
    const u64 row_bytes = static_cast<u64>(width) * channels;
    const u64 raw_size = (row_bytes + 1) * height;
    const u64 blocks = (raw_size + kMaxStoredBlock - 1) / kMaxStoredBlock;
    // Each block costs 5 header bytes; the other 6 are the zlib header and Adler-32. A 200 by 200
    // RGB image has 120200 raw bytes, 2 blocks and 120216 in total.
    const u64 zlib_size = raw_size + 5 * blocks + 6;
    // An IDAT longer than 2^31 - 1 bytes is not a valid chunk.
    if (zlib_size > 0x7FFFFFFFull) return 0;
    std::unique_ptr<unsigned char[]> raw(new (std::nothrow) unsigned char[raw_size]);
    if (!raw) return 0;
    for (u64 y = 0; y < height; ++y) {
        unsigned char *row = raw.get() + y * (row_bytes + 1);
        row[0] = 0;
        std::memcpy(row + 1, pixels + y * row_bytes, row_bytes);
    }
    std::unique_ptr<unsigned char[]> zlib(new (std::nothrow) unsigned char[zlib_size]);
    if (!zlib) return 0;
    unsigned char *out = zlib.get();
    *out++ = 0x78;
    *out++ = 0x01;
    for (u64 at = 0; at < raw_size; at += kMaxStoredBlock) {
        const u64 len = raw_size - at < kMaxStoredBlock ? raw_size - at : kMaxStoredBlock;
        *out++ = at + len == raw_size ? 1 : 0;
        // Length and its complement are little-endian, unlike the chunk fields: 65535 is stored as
        // FF FF 00 00.
        out[0] = static_cast<unsigned char>(len);
        out[1] = static_cast<unsigned char>(len >> 8);
        out[2] = static_cast<unsigned char>(~len);
        out[3] = static_cast<unsigned char>(~len >> 8);
        out += 4;
        std::memcpy(out, raw.get() + at, len);
        out += len;
    }
    // The checksum is taken over the raw rows, not the block headers.
    put_be32(out, adler32(raw.get(), raw_size));
    raw.reset();
    png_chunk(file, "IDAT", zlib.get(), zlib_size);
    zlib.reset();
    png_chunk(file, "IEND", nullptr, 0);
    // The last buffered bytes reach the file only at a flush: a full disk shows up there.
    const bool flushed = std::fflush(file) == 0;
    // The stream's error flag stays set, so this also reports earlier short writes whose results
    // were not checked.
    return flushed && !std::ferror(file) ? 1 : 0;
}

int png_write_rgb(std::FILE *file, const unsigned char *rgb, unsigned width, unsigned height) {
    return png_write_channels(file, rgb, width, height, 3);
}
