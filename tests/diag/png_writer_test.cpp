// The PNG writer the capture mark and the screenshot commands use: the pictures decode back to
// their pixels through stb_image and through Python's zlib, every chunk's CRC agrees with
// zlib's, and a picture of the game is compressed; and how a capture is published at its path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stb/stb_image.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "content/debug_png.h"
#include "content/png_writer.h"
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

// Python's zlib inflates the IDAT chunks, undoes the row filters and compares the rows with the
// raw pixels.
const char kPythonCheck[] = R"(import struct, sys, zlib
png, raw = open(sys.argv[1], 'rb').read(), open(sys.argv[2], 'rb').read()
w, h, bpp = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
at, idat = 8, b''
while at < len(png):
    n, kind = struct.unpack('>I4s', png[at:at + 8])
    if kind == b'IDAT': idat += png[at + 8:at + 8 + n]
    at += 12 + n
rows, stride, prior, out = zlib.decompress(idat), w * bpp, bytearray(w * bpp), b''
assert len(rows) == (stride + 1) * h, 'size'
for y in range(h):
    kind, line = rows[y * (stride + 1)], bytearray(rows[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
    for i in range(stride):
        a = line[i - bpp] if i >= bpp else 0
        b, c = prior[i], prior[i - bpp] if i >= bpp else 0
        p = a + b - c
        pred = [0, a, b, (a + b) // 2, a if abs(p - a) <= min(abs(p - b), abs(p - c)) else (b if abs(p - b) <= abs(p - c) else c)][kind]
        line[i] = (line[i] + pred) & 255
    out, prior = out + bytes(line), line
sys.exit(0 if out == raw else 1)
)";

// Pictures of both channel counts, from one pixel to more rows than one zlib block holds, read
// back through stb_image and through Python's zlib.
TEST(PngWriter, DecodesBackToItsPixels) {
    qmtest::TempDir dir;
    struct Case {
        unsigned w, h, channels;
    } const cases[] = {{1, 1, 3}, {300, 200, 3}, {85, 256, 3}, {5, 3, 4}, {40, 600, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels);
        std::vector<u8> px(static_cast<size_t>(c.w) * c.h * c.channels);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<u8>(i * 7 + i / 300);
        const auto png_path = dir.path() / "p.png";
        std::FILE *f = std::fopen(png_path.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(png_write_channels(f, px.data(), c.w, c.h, c.channels), 1);
        ASSERT_EQ(std::fclose(f), 0);
        const std::vector<u8> png = read_all(png_path);

        int dw = 0, dh = 0, comp = 0;
        stbi_uc *decoded = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &dw, &dh, &comp,
                                                 static_cast<int>(c.channels));
        ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
        EXPECT_EQ(dw, static_cast<int>(c.w));
        EXPECT_EQ(dh, static_cast<int>(c.h));
        EXPECT_EQ(std::vector<u8>(decoded, decoded + px.size()), px);
        stbi_image_free(decoded);

        const std::vector<Chunk> chunks = chunks_of(png);
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks.front().type, "IHDR");
        EXPECT_EQ(png[chunks.front().data_at + 9], c.channels == 4 ? 6 : 2);
        static const u8 k_iend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
        EXPECT_EQ(std::vector<u8>(png.end() - 12, png.end()), std::vector<u8>(k_iend, k_iend + 12));

        const auto raw_path = dir.path() / "raw.bin";
        qmtest::write_file(raw_path, px);
        std::string out;
        EXPECT_TRUE(qmtest::run_program({"/usr/bin/python3", "-c", kPythonCheck, png_path.string(), raw_path.string(),
                                         std::to_string(c.w), std::to_string(c.h), std::to_string(c.channels)},
                                        &out))
            << out;
    }
}

// A picture with flat areas and edges, as the game's are, is compressed: the file holds a small
// part of the raw rows it stands for.
TEST(PngWriter, CompressesAGamePicture) {
    const unsigned w = 640, h = 480;
    std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            u8 *p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
            p[0] = static_cast<u8>(y < 240 ? 40 : ((x / 32 + y / 32) & 1 ? 90 : 60));
            p[1] = static_cast<u8>(y < 240 ? 60 : 140);
            p[2] = static_cast<u8>(x > 200 && x < 400 && y > 100 && y < 300 ? (x + y) & 255 : 120);
        }
    std::vector<char> sink(rgb.size() * 2);
    std::FILE *f = fmemopen(sink.data(), sink.size(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(png_write_rgb(f, rgb.data(), w, h), 1);
    const long size = std::ftell(f);
    std::fclose(f);
    EXPECT_LT(size, static_cast<long>(rgb.size() / 10));
}

TEST(PngWriter, AFullDiskIsAFailure) {
    std::FILE *f = std::fopen("/dev/full", "wb");
    if (!f) GTEST_SKIP() << "no /dev/full";
    const u8 rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(png_write_rgb(f, rgb, 2, 2), 0);
    std::fclose(f);
}

// A capture asked for a path where a pipe (or a device) stands is written through it, never put
// in its place: the reader gets the picture and the pipe stays (before, a file replaced it, and
// a capture asked for a device path replaced the device node for a program run as root).
TEST(PngWriter, APublishedPictureGoesThroughAPipeAtItsPath) {
    qmtest::TempDir dir;
    const std::filesystem::path pipe = dir.path() / "pipe.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (int idle = 0; idle < 2000;) {
            pollfd p{fd, POLLIN, 0};
            poll(&p, 1, 1);
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0) got.append(buf, static_cast<size_t>(n));
            else if (n == 0 && !got.empty()) break;  // the writer closed
            else ++idle;
        }
    });
    const u8 rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(debug_png_publish(pipe.c_str(), rgb, 2, 2), nullptr);
    reader.join();
    close(fd);
    EXPECT_EQ(got.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(std::filesystem::symlink_status(pipe).type(), std::filesystem::file_type::fifo);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "pipe.png.tmp"));
}

// A capture that cannot be opened says why after "cannot open file", whatever stands in its way:
// a pipe nobody reads, a folder at the path, a path that names a folder, links that loop, no
// path at all. Nothing is left at the path or beside it.
TEST(PngWriter, APictureThatCannotBeOpenedSaysWhy) {
    namespace fs = std::filesystem;
    qmtest::TempDir dir;
    ASSERT_EQ(mkfifo((dir.path() / "pipe.png").c_str(), 0600), 0);
    fs::create_directories(dir.path() / "folder.png");
    fs::create_symlink("loop-b.png", dir.path() / "loop-a.png");
    fs::create_symlink("loop-a.png", dir.path() / "loop-b.png");
    struct Case {
        std::string path;
        std::string error;
    };
    const Case cases[] = {
        {(dir.path() / "pipe.png").string(), "cannot open file: is a FIFO with no reader"},
        {(dir.path() / "folder.png").string(), "cannot open file: is a directory"},
        {(dir.path() / "not-made-yet").string() + "/", "cannot open file: the path names a folder, not a file"},
        {(dir.path() / "loop-a.png").string(), std::string("cannot open file: ") + std::strerror(ELOOP)},
        {"", "cannot open file: no path given"},
    };
    const u8 rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const char *error = debug_png_publish(c.path.c_str(), rgb, 2, 2);
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::string(error), c.error);
    }
    EXPECT_EQ(fs::symlink_status(dir.path() / "pipe.png").type(), fs::file_type::fifo);
    EXPECT_TRUE(fs::is_empty(dir.path() / "folder.png"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 4)
        << "the pipe, the folder and the two links, and nothing more";
}

// A capture asked for a path where a link stands keeps the link and replaces (or makes) the file
// at the end of its chain, as every other file the program publishes does: the link a player
// keeps to a picture in another folder, one that names a file not made yet, and a chain of two.
// Before, the link itself was replaced by the picture and the file it named kept its old bytes.
TEST(PngWriter, APublishedPictureKeepsALinkALink) {
    namespace fs = std::filesystem;
    struct Case {
        const char *what;
        const char *link_text;  // the first link's text, relative to the link's folder
        bool target_exists;
        bool chained;  // the first link names a second link, which names the file
    };
    const Case cases[] = {
        {"a link to a picture in another folder", "../pictures/shot.png", true, false},
        {"a link that names a picture not made yet", "../pictures/shot.png", false, false},
        {"a chain of two links", "second.png", true, true},
    };
    const u8 rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        qmtest::TempDir dir;
        fs::create_directories(dir.path() / "shots");
        fs::create_directories(dir.path() / "pictures");
        const fs::path file = dir.path() / "pictures" / "shot.png";
        if (c.target_exists) std::ofstream(file) << "old picture";
        const fs::path link = dir.path() / "shots" / "latest.png";
        fs::create_symlink(c.link_text, link);
        if (c.chained) fs::create_symlink("../pictures/shot.png", dir.path() / "shots" / "second.png");

        ASSERT_EQ(debug_png_publish(link.c_str(), rgb, 2, 2), nullptr);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(fs::read_symlink(link), fs::path(c.link_text));
        if (c.chained) {
            EXPECT_TRUE(fs::is_symlink(dir.path() / "shots" / "second.png"));
        }
        const std::vector<u8> got = read_all(file);
        ASSERT_GE(got.size(), 8u);
        EXPECT_EQ(std::string(got.begin(), got.begin() + 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // Nothing of the publication is left in either folder.
        for (const fs::path &folder : {dir.path() / "shots", dir.path() / "pictures"}) {
            for (const auto &e : fs::directory_iterator(folder)) {
                EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
            }
        }
    }
}

}  // namespace
