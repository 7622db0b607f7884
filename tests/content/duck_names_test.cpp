// Replacement names and the two XXH3 hashes of DuckStation-layout packs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

#include "alloc_failure.h"
#include "content/duck/duck_texture_names.h"
#include "fixtures/system_tools.h"
#include "support.h"

namespace {

const char kP4Upload[] = "texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15";

DuckTextureKey p4_key() {
    DuckTextureKey k{};
    k.hash = 0x0123456789ABCDEFull;
    k.palette_hash = 0xFEDCBA9876543210ull;
    k.source_width = 64;
    k.source_height = 64;
    k.width = 256;
    k.height = 64;
    k.format = duck_texture::kP4;
    k.palette_max = 15;
    return k;
}

std::string format(const DuckTextureKey &k) {
    char buf[192];
    return duck_texture_format_name(&k, buf, sizeof buf) ? std::string(buf) : std::string("<invalid>");
}

std::string hex(u64 v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

TEST(DuckTextureNames, ParseAndCanonicalForm) {
    struct Case {
        const char *name;
        const char *canonical;  // null: refused
    } cases[] = {
        // The extension is dropped and its letter case does not matter.
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.PNG", kP4Upload},
        {kP4Upload, kP4Upload},
        // Lower-case hex and leading zeros parse; the canonical name is upper case without them.
        {"texupload-P4-0123456789abcdef-fedcba9876543210-064x64-00-0-256x064-P00-015.png", kP4Upload},
        // Two dots: the extension is the last, the stem ends at the first.
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.v2.webp", kP4Upload},
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15.png.txt", nullptr},
        {"texupload-STC16-00000000000000AA-32x16-4-2-8x8.jpeg", "texupload-STC16-00000000000000AA-32x16-4-2-8x8"},
        {"texupload-ST-00000000000000AA-32x16-4-2-8x8", nullptr},
        {"texupload-stP4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-15", nullptr},
        {"texupload-C8-00000000000000AA-32x16-4-2-8x8", nullptr},
        {"TEXUPLOAD-C16-00000000000000AA-32x16-4-2-8x8", nullptr},
        // P4 offsets and widths are multiples of 4, its palette ends below 16; P8 goes to 255.
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-2-0-252x64-P0-15", nullptr},
        {"texupload-P4-0123456789ABCDEF-FEDCBA9876543210-64x64-0-0-256x64-P0-16", nullptr},
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-128x64-2-0-254x64-P3-255",
         "texupload-P8-0123456789ABCDEF-FEDCBA9876543210-128x64-2-0-254x64-P3-255"},
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-128x64-0-0-256x64-P9-8", nullptr},
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-128x64-0-0-256x64-P0-256", nullptr},
        {"texupload-P8-0123456789ABCDEF-FEDCBA9876543210-128x64-0-0-256x64-0-255", nullptr},
        // The rectangle stays inside the source.
        {"texupload-C16-00000000000000AA-32x16-24-0-9x8", nullptr},
        {"texupload-C16-00000000000000AA-32x16-0-9-8x8", nullptr},
        {"texupload-C16-00000000000000AA-1025x16-0-0-8x8", nullptr},
        {"texupload-C16-00000000000000AA-16x513-0-0-8x8", nullptr},
        // Texture pages are 64 (P4), 128 (P8) or 256 (C16) halfwords by 256 lines.
        {"texpage-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-16-0-32x32-P0-15",
         "texpage-P4-0123456789ABCDEF-FEDCBA9876543210-64x256-16-0-32x32-P0-15"},
        {"texpage-P4-0123456789ABCDEF-FEDCBA9876543210-128x256-16-0-32x32-P0-15", nullptr},
        {"texpage-P8-0123456789ABCDEF-FEDCBA9876543210-128x255-16-0-32x32-P0-15", nullptr},
        {"texpage-C16-00000000000000AA-256x256-0-0-256x256", "texpage-C16-00000000000000AA-256x256-0-0-256x256"},
        {"texpage-C16-00000000000000AA-128x256-0-0-64x64", nullptr},
        // Piece counts belong to the format.
        {"texupload-C16-00000000000000AA-0000000000000000-32x16-4-2-8x8-P0-0", nullptr},
        {"texupload-P8-0123456789ABCDEF-128x64-0-0-256x64", nullptr},
        {"texupload-C16-00000000000000AA-32x16-4-2-8x8-", nullptr},
        // Sizes: a lower-case x between two non-zero numbers.
        {"texupload-C16-00000000000000AA-32X16-4-2-8x8", nullptr},
        {"texupload-C16-00000000000000AA-32x0-4-2-8x8", nullptr},
        {"texupload-C16-00000000000000AA-0x16-4-2-8x8", nullptr},
        // Hashes are exactly 16 hex digits; numbers take no sign or prefix.
        {"texupload-C16-0AA-32x16-4-2-8x8", nullptr},
        {"texupload-C16-00000000000000AG-32x16-4-2-8x8", nullptr},
        {"texupload-C16-00000000000000AA-32x16-+4-2-8x8", nullptr},
        {"texupload-C16-00000000000000AA-32x16-65540-2-8x8", nullptr},
        // Folders are never part of a name; a backslash is refused as well.
        {"sub/texupload-C16-00000000000000AA-32x16-4-2-8x8", nullptr},
        {"sub\\texupload-C16-00000000000000AA-32x16-4-2-8x8", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DuckTextureKey key{};
        key.hash = 77;
        const int ok = duck_texture_parse_name(c.name, &key);
        if (!c.canonical) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(key.hash, 77u);  // untouched
            continue;
        }
        ASSERT_EQ(ok, 1);
        EXPECT_EQ(format(key), c.canonical);
    }
    DuckTextureKey key{};
    EXPECT_EQ(duck_texture_parse_name(nullptr, &key), 0);
    EXPECT_EQ(duck_texture_parse_name(kP4Upload, nullptr), 0);
}

TEST(DuckTextureNames, LengthLimits) {
    // 192 bytes pass when the stem is valid; 193 do not, even with a valid stem.
    std::string ok_name = std::string(kP4Upload) + ".";
    ok_name += std::string(192 - ok_name.size() - 4, 'a');
    ok_name += ".png";
    ASSERT_EQ(ok_name.size(), 192u);
    DuckTextureKey key{};
    EXPECT_EQ(duck_texture_parse_name(ok_name.c_str(), &key), 1);
    const std::string long_name = std::string(kP4Upload) + "." + std::string(192 - std::strlen(kP4Upload) - 4, 'a') + ".png";
    ASSERT_EQ(long_name.size(), 193u);
    EXPECT_EQ(duck_texture_parse_name(long_name.c_str(), &key), 0);

    // The formatter needs room for the name and its NUL; a cut prefix stays terminated.
    const DuckTextureKey k = p4_key();
    const size_t len = std::strlen(kP4Upload);
    std::vector<char> buf(len + 1, '#');
    EXPECT_EQ(duck_texture_format_name(&k, buf.data(), len), 0);
    EXPECT_EQ(std::string(buf.data()), std::string(kP4Upload, len - 1));
    EXPECT_EQ(duck_texture_format_name(&k, buf.data(), len + 1), 1);
    EXPECT_EQ(std::string(buf.data()), kP4Upload);
    DuckTextureKey bad = k;
    bad.offset_x = 2;
    buf.assign(len + 1, '#');
    EXPECT_EQ(duck_texture_format_name(&bad, buf.data(), buf.size()), 0);
    EXPECT_EQ(buf[0], '#');  // an invalid key writes nothing
    EXPECT_EQ(duck_texture_format_name(&k, buf.data(), 0), 0);
    EXPECT_EQ(duck_texture::stem(bad), "");
}

// A name is answered without allocating, whatever the length of its extension: an unknown long
// extension is refused with 0 and an accepted one parses, even with no memory to be had.
TEST(DuckTextureNames, ExtensionsOfAnyLengthAreAnsweredWithoutMemory) {
    const struct {
        std::string name;
        int parsed;
    } cases[] = {
        {std::string(kP4Upload) + ".png_backup_copy_of_it", 0},
        {std::string(kP4Upload) + "." + std::string(100, 'X'), 0},
        {std::string(kP4Upload) + ".JPEG", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DuckTextureKey key{};
        int parsed = -1;
        bool threw = false;
        qmtest::alloc_fail_all(true);
        try {
            parsed = duck_texture_parse_name(c.name.c_str(), &key);
        } catch (...) {
            threw = true;
        }
        qmtest::alloc_fail_all(false);
        EXPECT_FALSE(threw);
        EXPECT_EQ(parsed, c.parsed);
    }
}

TEST(DuckTextureNames, HashArguments) {
    std::vector<u16> vram(duck_texture::kVramWords);
    for (size_t i = 0; i < vram.size(); ++i) vram[i] = static_cast<u16>(i * 2654435761u >> 7);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size() - 1, 0, 0, 4, 4), 0u);
    EXPECT_EQ(duck_texture_hash_rect(nullptr, vram.size(), 0, 0, 4, 4), 0u);
    EXPECT_NE(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 0, 24, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 1000, 0, 25, 1), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 500, 1, 13), 0u);
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
    // A one-row rectangle is the same bytes as the words themselves.
    EXPECT_EQ(duck_texture_hash_rect(vram.data(), vram.size(), 0, 3, 700, 1),
              duck_texture_hash_words_le(vram.data() + 3 * 1024, 700));
    EXPECT_EQ(duck_texture_hash_words_le(vram.data(), duck_texture::kVramWords + 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 1), 0u);
    EXPECT_EQ(duck_texture_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull);  // XXH3-64 of nothing
}

// Hashes and formatted names checked outside the runtime: every hash against Debian's
// python3-xxhash over the same bytes of a random VRAM, every name against the grammar.
TEST(DuckTextureNames, AgreesWithPythonXxhash) {
    QM_REQUIRE_TOOL(qmtools::python_xxhash_available(), "python3-xxhash");
    qmtest::TempDir dir;
    std::mt19937 rng(61);
    std::vector<u16> vram(duck_texture::kVramWords);
    for (u16 &w : vram) w = static_cast<u16>(rng());
    {
        std::ofstream f(dir.path() / "vram.bin", std::ios::binary);
        for (u16 w : vram) f.put(static_cast<char>(w & 0xFF)).put(static_cast<char>(w >> 8));
    }
    std::ofstream cases(dir.path() / "cases.txt");
    // Word runs around the staging size, and the whole VRAM.
    for (size_t count : {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000}}) {
        cases << "words ";
        for (size_t i = 0; i < count; ++i) {
            char b[5];
            std::snprintf(b, sizeof b, "%02x%02x", vram[i] & 0xFF, vram[i] >> 8);
            cases << b;
        }
        cases << " " << hex(duck_texture_hash_words_le(vram.data(), count)) << "\n";
    }
    struct Rect {
        u16 x, y, w, h;
    } rects[] = {{0, 0, 1024, 512}, {1000, 0, 24, 3}, {0, 511, 1, 1}, {100, 200, 256, 256}, {3, 7, 1023 - 3, 2}};
    for (const Rect &r : rects)
        cases << "rect " << r.x << " " << r.y << " " << r.w << " " << r.h << " "
              << hex(duck_texture_hash_rect(vram.data(), vram.size(), r.x, r.y, r.w, r.h)) << "\n";
    for (int i = 0; i < 40; ++i) {
        const u16 x = static_cast<u16>(rng() % 1024), y = static_cast<u16>(rng() % 512);
        const u16 w = static_cast<u16>(1 + rng() % (1024 - x)), h = static_cast<u16>(1 + rng() % (512 - y));
        cases << "rect " << x << " " << y << " " << w << " " << h << " "
              << hex(duck_texture_hash_rect(vram.data(), vram.size(), x, y, w, h)) << "\n";
    }
    // Random valid keys of every kind and format.
    int names = 0;
    while (names < 300) {
        DuckTextureKey k{};
        k.texpage = static_cast<u8>(rng() % 2);
        k.format = static_cast<u8>(rng() % 3);
        k.semi_transparent = static_cast<u8>(rng() % 2);
        const auto &f = duck_texture::kFormats[k.format];
        k.hash = (u64{rng()} << 32) | rng();
        k.source_width = static_cast<u16>(k.texpage ? f.page_width : 1 + rng() % 1024);
        k.source_height = static_cast<u16>(k.texpage ? 256 : 1 + rng() % 512);
        k.offset_x = static_cast<u16>((rng() % 256) & ~f.align_mask);
        k.width = static_cast<u16>(((1 + rng() % 256) + f.align_mask) & ~f.align_mask);
        k.offset_y = static_cast<u16>(rng() % 64);
        k.height = static_cast<u16>(1 + rng() % 64);
        if (k.format != duck_texture::kC16) {
            k.palette_hash = rng() % 3 == 0 ? 0 : (u64{rng()} << 32) | rng();
            k.palette_min = static_cast<u8>(rng() % (f.palette_size));
            k.palette_max = static_cast<u8>(k.palette_min + rng() % (f.palette_size - k.palette_min));
        }
        if (!duck_texture::valid_key(k)) continue;
        const std::string name = format(k);
        DuckTextureKey back{};
        ASSERT_EQ(duck_texture_parse_name(name.c_str(), &back), 1) << name;
        ASSERT_EQ(format(back), name);
        cases << "name " << name << "\n";
        ++names;
    }
    cases.close();
    std::string out;
    EXPECT_TRUE(qmtest::run_program({"/usr/bin/python3", std::string(QM_CONTENT_TEST_DIR) + "/duck_names_check.py",
                                   (dir.path() / "cases.txt").string(), (dir.path() / "vram.bin").string()},
                                  &out))
        << out;
}
