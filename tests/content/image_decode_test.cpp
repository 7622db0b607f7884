// Texture image decoding: which files pass, which are refused with which message, and
// decoding of mutated files that must never crash.
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>

#include "alloc_failure.h"
#include "content/image/image_decode.h"
#include "fixtures/image_files.h"

using qmimage::Bytes;

namespace {

constexpr u64 kBudget = 67108864;

struct Refusal {
    const char *name;
    Bytes data;
    u64 budget;
    const char *message;
};

// Largest absolute difference between two RGBA buffers of equal size.
int max_difference(const Bytes &a, const Bytes &b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    return worst;
}

}  // namespace

TEST(TextureImageDecode, DecodesEachFormatToRgba) {
    const Bytes px = qmimage::pattern_rgba(37, 21, 5);
    struct Case {
        const char *name;
        Bytes file;
        s32 format;
        bool exact;  // JPEG is lossy and drops alpha
    } cases[] = {
        {"png", qmimage::png_file(37, 21, px), kTextureImagePng, true},
        {"webp", qmimage::webp_file(37, 21, px), kTextureImageWebp, true},
        {"jpeg", qmimage::jpeg_file(37, 21, px), kTextureImageJpeg, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TextureImageProbe probe;
        const char *message = "stale";
        ASSERT_TRUE(texture_image_probe(c.file.data(), c.file.size(), kBudget, probe, message));
        EXPECT_STREQ(message, "");
        EXPECT_EQ(probe.width, 37u);
        EXPECT_EQ(probe.height, 21u);
        EXPECT_EQ(probe.format, c.format);
        DecodedTextureImage image;
        image.pixels.assign(10, 1);  // replaced, not appended to
        ASSERT_TRUE(texture_image_decode(c.file.data(), c.file.size(), kBudget, image, message)) << message;
        ASSERT_EQ(image.width, 37u);
        ASSERT_EQ(image.height, 21u);
        ASSERT_EQ(image.pixels.size(), px.size());
        if (c.exact) {
            EXPECT_EQ(image.pixels, px);
        }
        if (c.format == kTextureImageJpeg) {
            for (size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255);
        }
    }
    // The lossy format still keeps the picture: compare the colour channels roughly.
    const Bytes flat(37 * 21 * 4, 200);
    const Bytes jpeg = qmimage::jpeg_file(37, 21, flat);
    DecodedTextureImage image;
    const char *message = nullptr;
    ASSERT_TRUE(texture_image_decode(jpeg.data(), jpeg.size(), kBudget, image, message));
    Bytes expected = flat;
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = 255;
    EXPECT_LE(max_difference(image.pixels, expected), 3);
}

TEST(TextureImageDecode, RefusesWithItsMessage) {
    const Bytes px = qmimage::pattern_rgba(8, 8);
    Bytes bad_jpeg = {0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02};
    Bytes broken_png_payload = qmimage::png_file(8, 8, px);
    // Keep the header, spoil the compressed pixels.
    for (size_t i = 41; i + 12 < broken_png_payload.size(); ++i) broken_png_payload[i] = 0xA5;
    // A chunk length far past the end of the file.
    Bytes long_chunk = qmimage::png_file(8, 8, px);
    long_chunk[33] = 0x3F;
    // A header chunk whose stored CRC does not match its bytes: a damaged file, refused when it
    // is decoded (its dimensions alone pass the probe).
    Bytes bad_ihdr_crc = qmimage::png_file(8, 8, px);
    bad_ihdr_crc[29] ^= 0x01;  // 8 signature + 4 length + 4 type + 13 data bytes: the CRC's first byte
    // The same for the chunks read after the pixels: the last (here the only) image data
    // chunk, and the end chunk.
    Bytes bad_idat_crc = qmimage::png_file(8, 8, px);
    const size_t idat_bytes = size_t{bad_idat_crc[33]} << 24 | size_t{bad_idat_crc[34]} << 16 |
                              size_t{bad_idat_crc[35]} << 8 | bad_idat_crc[36];
    ASSERT_EQ(std::string(bad_idat_crc.begin() + 37, bad_idat_crc.begin() + 41), "IDAT");
    ASSERT_EQ(bad_idat_crc.size(), 33 + 12 + idat_bytes + 12);  // then IEND alone
    bad_idat_crc[33 + 8 + idat_bytes] ^= 0x01;  // after IHDR: its length, type and data, then the CRC
    Bytes bad_iend_crc = qmimage::png_file(8, 8, px);
    bad_iend_crc[bad_iend_crc.size() - 1] ^= 0x01;
    Bytes broken_webp = qmimage::webp_file(8, 8, px);
    for (size_t i = 30; i < broken_webp.size(); ++i) broken_webp[i] ^= 0x5A;
    const Refusal cases[] = {
        {"empty", {}, kBudget, "texture image is empty"},
        {"one byte", {0x89}, kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"gif", qmimage::gif_file(), kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"bmp", qmimage::bmp_file(8, 8, px), kBudget, "texture image must be PNG, JPEG, or WebP"},
        {"bad jpeg header", bad_jpeg, kBudget, "malformed JPEG texture image header"},
        {"png payload", broken_png_payload, kBudget, "malformed PNG/JPEG texture image payload"},
        {"png chunk past the end", long_chunk, kBudget, "malformed PNG/JPEG texture image payload"},
        {"png header crc", bad_ihdr_crc, kBudget, "malformed PNG/JPEG texture image payload"},
        {"png last image data crc", bad_idat_crc, kBudget, "malformed PNG/JPEG texture image payload"},
        {"png end crc", bad_iend_crc, kBudget, "malformed PNG/JPEG texture image payload"},
        {"webp payload", broken_webp, kBudget, "malformed WebP texture image payload"},
        {"animated webp", qmimage::animated_webp_file(8, 8, px), kBudget,
         "animated WebP texture images are unsupported"},
        {"8193 x 1", qmimage::png_header_only(8193, 1), kBudget,
         "texture image dimensions exceed 8192 pixels per side"},
        {"0 x 5", qmimage::png_header_only(0, 5), kBudget, "malformed PNG texture image header"},
        {"8192 x 2049", qmimage::png_header_only(8192, 2049), ~0ull,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"budget one byte short", qmimage::png_file(8, 8, px), 8 * 8 * 4 - 1,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        DecodedTextureImage image;
        image.width = 3;
        image.pixels.assign(4, 9);
        const char *message = nullptr;
        EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), c.budget, image, message));
        EXPECT_STREQ(message, c.message);
        EXPECT_EQ(image.width, 0u);
        EXPECT_EQ(image.height, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
    // A PNG signature with nothing that reads as a header.
    Bytes sig_only = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0};
    TextureImageProbe probe;
    const char *message = nullptr;
    EXPECT_FALSE(texture_image_probe(sig_only.data(), sig_only.size(), kBudget, probe, message));
    EXPECT_STREQ(message, "malformed PNG texture image header");
    // More than 64 MiB of input is refused before anything looks at it.
    const u8 one = 0;
    EXPECT_FALSE(texture_image_probe(&one, kTextureImageMaxEncoded + 1, kBudget, probe, message));
    EXPECT_STREQ(message, "texture image exceeds 64 MiB encoded limit");
    EXPECT_EQ(probe.width, 0u);
}

TEST(TextureImageDecode, LargestPictureFitsItsLimitsExactly) {
    TextureImageProbe probe;
    const char *message = nullptr;
    const Bytes big = qmimage::png_header_only(8192, 2048);
    ASSERT_TRUE(texture_image_probe(big.data(), big.size(), kBudget, probe, message)) << message;
    EXPECT_EQ(probe.width, 8192u);
    EXPECT_EQ(probe.height, 2048u);
    EXPECT_FALSE(texture_image_probe(big.data(), big.size(), kBudget - 1, probe, message));
    EXPECT_STREQ(message, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    // The exact budget also holds for a real decode.
    const Bytes px = qmimage::pattern_rgba(64, 32);
    const Bytes png = qmimage::png_file(64, 32, px);
    DecodedTextureImage image;
    EXPECT_TRUE(texture_image_decode(png.data(), png.size(), 64 * 32 * 4, image, message));
    EXPECT_EQ(image.pixels, px);
}

// Memory running out while decoding: the refusal still says why, as saying so takes no memory.
// Each allocation of a decode fails in turn, then all of them at once (the icon and bezel
// loads at start-up and the packs' workers call it with nothing above to catch): the decode
// answers whole or false with the allocation message, throws nothing and keeps no pixels.
TEST(TextureImageDecode, WithoutMemoryTheRefusalStillSaysWhy) {
    const Bytes px = qmimage::pattern_rgba(9, 7, 4);
    const Bytes files[] = {qmimage::png_file(9, 7, px), qmimage::jpeg_file(9, 7, px), qmimage::webp_file(9, 7, px)};
    for (const Bytes &file : files) {
        DecodedTextureImage image;
        const char *message = nullptr;
        bool ok = false;
        const auto decode = [&] { ok = texture_image_decode(file.data(), file.size(), kBudget, image, message); };
        qmtest::alloc_fail_in_turn(decode, [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            if (!failed) {
                ASSERT_TRUE(ok) << message;
                EXPECT_EQ(image.pixels.size(), px.size());
                return;
            }
            EXPECT_FALSE(ok);
            EXPECT_STREQ(message, "texture image allocation failed");
            EXPECT_TRUE(image.pixels.empty());
        });
        bool threw = false;
        {
            qmtest::AllocFailAfter disarmed(-1);
            qmtest::alloc_fail_all(true);
            try {
                decode();
            } catch (const std::bad_alloc &) {
                threw = true;
            }
        }
        EXPECT_FALSE(threw);
        EXPECT_FALSE(ok);
        EXPECT_STREQ(message, "texture image allocation failed");
        EXPECT_TRUE(image.pixels.empty());
    }
}

// Mutated files of every accepted kind decode or are refused; never a crash, a leak or a
// pixel buffer of the wrong size (run it under the sanitizers). A 16 KiB budget keeps a
// mutated header that claims thousands of pixels per side from costing a full-size decode.
TEST(TextureImageDecode, MutatedFilesNeverCrash) {
    const Bytes px = qmimage::pattern_rgba(16, 12, 3);
    const Bytes seeds[] = {qmimage::png_file(16, 12, px), qmimage::jpeg_file(16, 12, px),
                           qmimage::webp_file(16, 12, px), qmimage::animated_webp_file(16, 12, px)};
    std::mt19937 rng(20240611);
    for (size_t kind = 0; kind < std::size(seeds); ++kind) {
        const Bytes &seed = seeds[kind];
        int decoded = 0;
        for (int round = 0; round < 10000; ++round) {
            Bytes file = seed;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = rng() % file.size();
                switch (rng() % 4) {
                case 0: file[at] = static_cast<u8>(rng()); break;
                case 1: file[at] ^= static_cast<u8>(1u << (rng() % 8)); break;
                case 2: file.resize(std::max<size_t>(1, at)); break;
                default: file.insert(file.begin() + static_cast<long>(at), static_cast<u8>(rng())); break;
                }
            }
            DecodedTextureImage image;
            const char *message = nullptr;
            if (texture_image_decode(file.data(), file.size(), 16384, image, message)) {
                ++decoded;
                ASSERT_EQ(image.pixels.size(), static_cast<size_t>(image.width) * image.height * 4);
                ASSERT_STREQ(message, "");
            } else {
                ASSERT_STRNE(message, "");
                ASSERT_TRUE(image.pixels.empty());
            }
        }
        // Some mutations leave a readable still file (a changed pixel, say): both paths ran.
        if (kind < 3) {
            EXPECT_GT(decoded, 0) << "seed file " << kind;
        }
    }
}

// Files that drove the previous decoder into undefined behaviour (a copy from a null pointer for
// a PNG whose first IDAT chunk is empty; a 34-bit shift for a JPEG whose data ends inside a
// block): refused with the payload message, nothing left behind (run it under the sanitizers).
// An empty first IDAT is allowed in a valid file: with the image data after it, the pixels
// come out whole.
TEST(TextureImageDecode, FilesThatBrokeTheOldDecoderAreHandledCleanly) {
    const Bytes px = qmimage::pattern_rgba(5, 4, 2);
    const Bytes refused[] = {qmimage::png_empty_first_idat(5, 4, px, false), qmimage::jpeg_truncated_in_block()};
    for (const Bytes &file : refused) {
        DecodedTextureImage image;
        const char *message = nullptr;
        EXPECT_FALSE(texture_image_decode(file.data(), file.size(), kBudget, image, message));
        EXPECT_STREQ(message, "malformed PNG/JPEG texture image payload");
        EXPECT_TRUE(image.pixels.empty());
    }
    const Bytes valid = qmimage::png_empty_first_idat(5, 4, px, true);
    DecodedTextureImage image;
    const char *message = nullptr;
    ASSERT_TRUE(texture_image_decode(valid.data(), valid.size(), kBudget, image, message)) << message;
    EXPECT_EQ(image.pixels, px);
}

// The PNG layouts other than 8-bit RGBA come out as 8-bit RGBA, as the previous decoder gave
// them: grey, grey with alpha, a palette with a transparent entry, 16-bit samples (their high
// byte).
TEST(TextureImageDecode, EveryPngLayoutBecomesRgba) {
    struct Case {
        const char *name;
        u8 depth, colour;
        std::vector<u8> plte, trns;
        std::vector<u8> rows;  // filter byte 0 and the samples, row by row (2 x 2 pixels)
        std::vector<u8> rgba;
    } const cases[] = {
        {"grey", 8, 0, {}, {}, {0, 10, 20, 0, 30, 40}, {10, 10, 10, 255, 20, 20, 20, 255, 30, 30, 30, 255, 40, 40, 40, 255}},
        {"grey alpha", 8, 4, {}, {}, {0, 10, 1, 20, 2, 0, 30, 3, 40, 4},
         {10, 10, 10, 1, 20, 20, 20, 2, 30, 30, 30, 3, 40, 40, 40, 4}},
        {"palette", 8, 3, {1, 2, 3, 4, 5, 6}, {128}, {0, 0, 1, 0, 1, 0},
         {1, 2, 3, 128, 4, 5, 6, 255, 4, 5, 6, 255, 1, 2, 3, 128}},
        {"16-bit rgb", 16, 2, {}, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {1, 3, 5, 255, 7, 9, 11, 255, 13, 15, 17, 255, 19, 21, 23, 255}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = qmimage::png_from_rows(2, 2, c.depth, c.colour, c.plte, c.trns, c.rows);
        DecodedTextureImage image;
        const char *message = nullptr;
        ASSERT_TRUE(texture_image_decode(file.data(), file.size(), kBudget, image, message)) << message;
        EXPECT_EQ(image.pixels, c.rgba);
    }
}
