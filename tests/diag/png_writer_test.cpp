// The PNG writer the capture mark and the screenshot commands use: the pictures decode back to
// their pixels through stb_image and through Python's zlib, the stored blocks are laid out as
// written, and every chunk's CRC agrees with zlib's.
#include <gtest/gtest.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/png_writer.h"
#include "support.h"

namespace {

u32 be32(const std::vector<u8> &d, size_t at) {
    return u32(d[at]) << 24 | u32(d[at + 1]) << 16 | u32(d[at + 2]) << 8 | d[at + 3];
}

std::vector<u8> read_all(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<u8>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Chunk {
    std::string type;
    size_t data_at;
    u32 length;
};

// Walks the chunks, checking each CRC against zlib's.
std::vector<Chunk> chunks_of(const std::vector<u8> &png) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const u32 len = be32(png, at);
        const std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
        const u32 crc = static_cast<u32>(crc32(0, &png[at + 4], len + 4));
        EXPECT_EQ(crc, be32(png, at + 8 + len)) << type;
        out.push_back(Chunk{type, at + 8, len});
        at += 12 + len;
    }
    return out;
}

// Python's zlib inflates the IDAT and compares the unfiltered rows with the raw pixels.
const char kPythonCheck[] = R"(import struct, sys, zlib
png, raw, w, h = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read(), int(sys.argv[3]), int(sys.argv[4])
at, idat = 8, b''
while at < len(png):
    n, kind = struct.unpack('>I4s', png[at:at + 8])
    if kind == b'IDAT': idat += png[at + 8:at + 8 + n]
    at += 12 + n
rows = zlib.decompress(idat)
assert len(rows) == (w * 3 + 1) * h, 'size'
out = b''.join(rows[y * (w * 3 + 1) + 1:(y + 1) * (w * 3 + 1)] for y in range(h))
assert all(rows[y * (w * 3 + 1)] == 0 for y in range(h)), 'filter'
sys.exit(0 if out == raw else 1)
)";

TEST(PngWriter, DecodesBackToItsPixels) {
    qmtest::TempDir dir;
    for (const auto &[w, h] : {std::pair<unsigned, unsigned>{1, 1}, {300, 200}}) {
        std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<u8>(i * 7 + i / 300);
        const auto png_path = dir.path() / ("p" + std::to_string(w) + ".png");
        std::FILE *f = std::fopen(png_path.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
        ASSERT_EQ(std::fclose(f), 0);
        const std::vector<u8> png = read_all(png_path);

        int dw = 0, dh = 0, comp = 0;
        stbi_uc *decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &comp, 3);
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(dw, static_cast<int>(w));
        EXPECT_EQ(dh, static_cast<int>(h));
        EXPECT_EQ(std::vector<u8>(decoded, decoded + rgb.size()), rgb);
        stbi_image_free(decoded);

        const std::vector<Chunk> chunks = chunks_of(png);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(png[chunks[0].data_at + 9], 2);  // colour type RGB
        EXPECT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(chunks[2].type, "IEND");
        if (w == 1) {
            // 78 01, one final stored block of 4 bytes (filter byte and RGB), Adler-32.
            ASSERT_EQ(chunks[1].length, 2u + 5u + 4u + 4u);
            const u8 *z = &png[chunks[1].data_at];
            EXPECT_EQ(z[0], 0x78);
            EXPECT_EQ(z[1], 0x01);
            EXPECT_EQ(z[2], 0x01);
            EXPECT_EQ(z[3] | z[4] << 8, 4);
            EXPECT_EQ(z[5] | z[6] << 8, 0xFFFB);
            const u8 row[4] = {0, rgb[0], rgb[1], rgb[2]};
            EXPECT_EQ(u32(z[11]) << 24 | u32(z[12]) << 16 | u32(z[13]) << 8 | z[14], adler32(1, row, 4));
        }

        const auto raw_path = dir.path() / "raw.bin";
        qmtest::write_file(raw_path, rgb);
        std::string out;
        EXPECT_TRUE(qmtest::run_program({"/usr/bin/python3", "-c", kPythonCheck, png_path.string(), raw_path.string(),
                                         std::to_string(w), std::to_string(h)},
                                        &out))
            << out;
    }
}

TEST(PngWriter, StoredBlockSplitIendAndFourChannels) {
    qmtest::TempDir dir;
    // Raw data of 28 x 771 RGB is 771 x 85 = 65,535 bytes (one block); 85 x 256 is 65,536 (two).
    struct Case {
        unsigned w, h, channels;
        std::vector<u32> blocks;
    } const cases[] = {{28, 771, 3, {65535}}, {85, 256, 3, {65535, 1}}, {5, 3, 4, {63}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels);
        std::vector<u8> px(static_cast<size_t>(c.w) * c.h * c.channels);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<u8>(i * 13 + i / 97);
        const auto path = dir.path() / "b.png";
        std::FILE *f = std::fopen(path.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(png_write_channels(f, px.data(), c.w, c.h, c.channels), 1);
        ASSERT_EQ(std::fclose(f), 0);
        const std::vector<u8> png = read_all(path);
        const std::vector<Chunk> chunks = chunks_of(png);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(png[chunks[0].data_at + 9], c.channels == 4 ? 6 : 2);
        const u8 *z = &png[chunks[1].data_at];
        size_t at = 2, raw = 0;
        for (size_t b = 0; b < c.blocks.size(); ++b) {
            EXPECT_EQ(z[at], b + 1 == c.blocks.size() ? 1 : 0);
            EXPECT_EQ(u32(z[at + 1] | z[at + 2] << 8), c.blocks[b]);
            EXPECT_EQ(u32(z[at + 3] | z[at + 4] << 8), c.blocks[b] ^ 0xFFFFu);
            at += 5 + c.blocks[b];
            raw += c.blocks[b];
        }
        EXPECT_EQ(chunks[1].length, 2 + raw + 5 * c.blocks.size() + 4);
        static const u8 k_iend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        EXPECT_EQ(std::vector<u8>(png.end() - 12, png.end()), std::vector<u8>(k_iend, k_iend + 12));
        // zlib inflates the stream back to the filtered rows; stb_image to the pixels.
        std::vector<u8> rows(raw);
        uLongf n = static_cast<uLongf>(rows.size());
        ASSERT_EQ(uncompress(rows.data(), &n, z, chunks[1].length), Z_OK);
        EXPECT_EQ(n, raw);
        int dw = 0, dh = 0, comp = 0;
        stbi_uc *decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &comp,
                                                 static_cast<int>(c.channels));
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(std::vector<u8>(decoded, decoded + px.size()), px);
        stbi_image_free(decoded);
    }
}

TEST(PngWriter, AFullDiskIsAFailure) {
    std::FILE *f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    const u8 rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(png_write_rgb(f, rgb, 2, 2), 0);
    std::fclose(f);
}

}  // namespace
