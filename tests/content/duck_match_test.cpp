// Matching draws against DuckStation-layout packs: upload and page candidates, palettes,
// clipping, order, de-duplication, budgets and the match cache.
#include <gtest/gtest.h>

#include "fixtures/duck_draws.h"
#include "support.h"

using namespace qmduck;
using duck_texture::Rect;

namespace {

void add_file(const fs::path &root, const DuckTextureKey &key) {
    write_bytes(root / "replacements" / (name_of(key) + ".png"));
}

// Every VRAM word different, so every rectangle hashes differently.
Vram distinct_vram() {
    Vram v;
    for (size_t i = 0; i < v.words.size(); ++i) v.words[i] = static_cast<u16>(i * 40503u + (i >> 16));
    return v;
}

u64 rect_hash(const Vram &v, u32 x, u32 y, u32 w, u32 h) {
    return duck_texture_hash_rect(v.data(), v.words.size(), u16(x), u16(y), u16(w), u16(h));
}

// A C16 "texupload" key covering the whole w x h upload at (x, y).
DuckTextureKey upload_key(const Vram &v, u32 x, u32 y, u32 w, u32 h) {
    return c16_upload(rect_hash(v, x, y, w, h), u16(w), u16(h));
}

DuckTextureKey page_key(const Vram &v, u8 format, u32 page_x, u32 page_y, u16 x, u16 y, u16 w, u16 h) {
    DuckTextureKey k{};
    k.texpage = 1;
    k.format = format;
    const u32 t = duck_texture::kFormats[format].texels_per_halfword;
    k.source_width = u16(duck_texture::kFormats[format].page_width);
    k.source_height = 256;
    k.offset_x = x;
    k.offset_y = y;
    k.width = w;
    k.height = h;
    k.hash = rect_hash(v, page_x + x / t, page_y + y, w / t, h);
    return k;
}

}  // namespace

TEST(DuckMatch, DrawRectanglesAndRefusedQueries) {
    Vram vram;
    Rect r;
    ASSERT_TRUE(duck_texture::query_rect(&(const HdTextureDrawQuery &)draw_query(vram, 64, 256, 0, 0, 255, 3, 10), r));
    EXPECT_EQ(r, (Rect{64, 259, 64, 8}));
    qmtest::TempDir dir;
    Pack pack = open_pack(dir.path());
    HdTextureDrawQuery refused[] = {draw_query(vram, 0, 128, 2, 0, 1, 0, 1), draw_query(vram, 32, 0, 2, 0, 1, 0, 1),
                                    draw_query(vram, 0, 0, 2, 5, 4, 0, 1), draw_query(vram, 0, 0, 3, 0, 1, 0, 1),
                                    draw_query(vram, 896, 0, 2, 0, 1, 0, 1), draw_query(vram, 0, 0, 2, 0, 1, 0, 1)};
    refused[5].vram_words = 524287;
    for (const HdTextureDrawQuery &q : refused) {
        int result = 9;
        EXPECT_TRUE(match(*pack, q, 0, &result).empty());
        EXPECT_EQ(result, 0);
    }
    EXPECT_TRUE(pack->match_cache.empty());
    size_t count;
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &refused[0], 0, nullptr, 0, nullptr), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(pack.get(), &refused[0], 0, nullptr, 1, &count), -1);
    EXPECT_EQ(duck_texture_pack_match_parts(nullptr, &refused[0], 0, nullptr, 0, &count), -1);
}

TEST(DuckMatch, PartsFromUploadsAndPages) {
    qmtest::TempDir dir;
    const Vram vram = distinct_vram();
    // Two side-by-side uploads, 16 and 32 halfwords wide, each with its own replacement; the
    // first upload later loses its left quarter to a write, so its part is clipped there.
    add_file(dir.path(), upload_key(vram, 0, 0, 16, 16));
    add_file(dir.path(), upload_key(vram, 16, 0, 32, 16));
    // A small page replacement over texels 40..47 of rows 0..7.
    add_file(dir.path(), page_key(vram, 2, 0, 0, 40, 0, 8, 8));
    Pack pack = pack_with_config(dir.path(), "MaxVRAMWriteSplits: 1\n");
    ASSERT_EQ(info(pack.get()).replacements, 3u);
    track(*pack, vram, 0, 0, 16, 16);
    track(*pack, vram, 16, 0, 32, 16);
    duck_texture_pack_invalidate(pack.get(), 0, 0, 4, 16);
    int result;
    const auto parts = match(*pack, draw_query(vram, 0, 0, 2, 0, 63, 0, 15), 0, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(parts.size(), 3u);
    // The page part first, then by image size.
    EXPECT_EQ(parts[0].key.texpage, 1);
    EXPECT_EQ((Rect{u32(parts[0].cover_u), u32(parts[0].cover_v), parts[0].cover_w, parts[0].cover_h}), (Rect{40, 0, 8, 8}));
    EXPECT_EQ(parts[1].key.source_width, 32);
    EXPECT_EQ((Rect{u32(parts[1].cover_u), u32(parts[1].cover_v), parts[1].cover_w, parts[1].cover_h}), (Rect{16, 0, 32, 16}));
    EXPECT_EQ(parts[2].key.source_width, 16);
    EXPECT_EQ(parts[2].image_u, 0);
    EXPECT_EQ(parts[2].image_w, 16);
    EXPECT_EQ((Rect{u32(parts[2].cover_u), u32(parts[2].cover_v), parts[2].cover_w, parts[2].cover_h}), (Rect{4, 0, 12, 16}));
    EXPECT_EQ(std::string(parts[2].path), pack->entries[parts[2].entry - 1].path);
    // Matching marked the uploads' sources sampled.
    EXPECT_TRUE(pack->uploads.back().source->sampled);

    // The single-part wrapper: one part covering the whole draw, or none.
    DuckTextureMatch one;
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &(const HdTextureDrawQuery &)draw_query(vram, 0, 0, 2, 20, 30, 2, 9), &one), 1);
    EXPECT_EQ(one.key.source_width, 32);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &(const HdTextureDrawQuery &)draw_query(vram, 0, 0, 2, 8, 30, 2, 9), &one), 0);
    EXPECT_EQ(one.entry, 0u);  // zeroed
    EXPECT_EQ(duck_texture_pack_match(pack.get(), nullptr, &one), -1);
    EXPECT_EQ(duck_texture_pack_match(pack.get(), &(const HdTextureDrawQuery &)draw_query(vram, 0, 0, 2, 8, 30, 2, 9), nullptr), -1);
}

TEST(DuckMatch, SemiTransparentTwinAndAmbiguity) {
    qmtest::TempDir dir;
    const Vram vram = distinct_vram();
    DuckTextureKey plain = upload_key(vram, 0, 0, 16, 16);
    DuckTextureKey st = plain;
    st.semi_transparent = 1;
    add_file(dir.path(), plain);
    add_file(dir.path(), st);
    // An ambiguous replacement of a second upload (two files, one canonical name).
    const DuckTextureKey twice = upload_key(vram, 16, 0, 16, 16);
    write_bytes(dir.path() / "replacements" / "a" / (name_of(twice) + ".png"));
    write_bytes(dir.path() / "replacements" / "b" / (name_of(twice) + ".png"));
    Pack pack = open_pack(dir.path());
    track(*pack, vram, 0, 0, 16, 16);
    track(*pack, vram, 16, 0, 16, 16);
    int result;
    for (int semi : {0, 1}) {
        const auto parts = match(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15), semi, &result);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].key.semi_transparent, semi);
    }
    DuckTextureMatch one;
    EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &(const HdTextureDrawQuery &)draw_query(vram, 0, 0, 2, 0, 15, 0, 15), 1, &one), 1);
    EXPECT_EQ(one.key.semi_transparent, 1);
    // Ambiguity wins over every other part.
    EXPECT_TRUE(match(*pack, draw_query(vram, 0, 0, 2, 0, 31, 0, 15), 0, &result).empty());
    EXPECT_EQ(result, 2);
}

TEST(DuckMatch, PartLimitAndCapacity) {
    qmtest::TempDir dir;
    const Vram vram = distinct_vram();
    // 65 uploads of 3 halfwords side by side, each with its replacement.
    for (u32 i = 0; i < 65; ++i) add_file(dir.path(), upload_key(vram, i * 3, 0, 3, 4));
    Pack pack = open_pack(dir.path());
    for (u32 i = 0; i < 65; ++i) track(*pack, vram, u16(i * 3), 0, 3, 4);
    int result;
    EXPECT_TRUE(match(*pack, draw_query(vram, 0, 0, 2, 0, 255, 0, 3), 0, &result).empty());
    EXPECT_EQ(result, -1);
    // 11 parts with room for 10: refused, yet the answer is cached and served in full later.
    const HdTextureDrawQuery eleven = draw_query(vram, 0, 0, 2, 0, 32, 0, 3);
    EXPECT_TRUE(match(*pack, eleven, 0, &result, 10).empty());
    EXPECT_EQ(result, -1);
    const size_t cached = pack->match_cache.size();
    const auto parts = match(*pack, eleven, 0, &result, 64);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(parts.size(), 11u);
    EXPECT_EQ(pack->match_cache.size(), cached);
    // Same-size images: by entry.
    for (size_t i = 1; i < parts.size(); ++i) EXPECT_LT(parts[i - 1].entry, parts[i].entry);
}

TEST(DuckMatch, PageGroupBudget) {
    qmtest::TempDir dir;
    const Vram vram = distinct_vram();
    // 64 x 65 one-texel page replacements: more than 4,096 groups meet a whole-page draw.
    for (u16 y = 0; y < 65; ++y)
        for (u16 x = 0; x < 64; ++x) add_file(dir.path(), page_key(vram, 2, 0, 0, x, y, 1, 1));
    Pack pack = open_pack(dir.path());
    int result;
    EXPECT_TRUE(match(*pack, draw_query(vram, 0, 0, 2, 0, 255, 0, 255), 0, &result).empty());
    EXPECT_EQ(result, -1);
    EXPECT_EQ(message(pack.get()), "page candidate geometry/hash budget exceeded");
    match(*pack, draw_query(vram, 0, 0, 2, 0, 255, 0, 200), 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(info(pack.get()).ignored, 1u);  // noted once
    // The same draw answers from the cache until a write removes the cached answer.
    const size_t cached = pack->match_cache.size();
    match(*pack, draw_query(vram, 0, 0, 2, 0, 255, 0, 255), 0, &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(pack->match_cache.size(), cached);
    duck_texture_pack_invalidate(pack.get(), 0, 0, 1, 1);
    EXPECT_TRUE(pack->match_cache.empty());
    // A draw over a few groups stays within the budget; their hashes are remembered.
    const auto parts = match(*pack, draw_query(vram, 0, 0, 2, 0, 1, 0, 1), 0, &result);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(parts.size(), 4u);
    size_t remembered = 0;
    for (const auto &h : pack->hashed_rects) remembered += h.rect.x < 2 && h.rect.y < 2 ? 1 : 0;
    EXPECT_EQ(remembered, 4u);
    EXPECT_EQ(pack->hashed_rects.size(), 256u);  // the default limit, oldest dropped first
}

TEST(DuckMatch, PaletteWords) {
    qmtest::TempDir dir;
    const Vram vram = distinct_vram();
    // P8 page replacements over the same texels: one with the full palette (P0-255), one with
    // P0-15. At clut x 896 the full palette is cut to the 128 words left in the row.
    DuckTextureKey full = page_key(vram, 1, 128, 0, 0, 0, 16, 16);
    full.palette_max = 255;
    full.palette_hash = duck_texture_hash_words_le(&vram.words[7 * 1024 + 896], 128);
    DuckTextureKey low = page_key(vram, 1, 128, 0, 16, 0, 16, 16);
    low.palette_max = 15;
    low.palette_hash = duck_texture_hash_words_le(&vram.words[7 * 1024 + 1008], 16);
    add_file(dir.path(), full);
    add_file(dir.path(), low);
    Pack pack = open_pack(dir.path());
    int result;
    auto parts = match(*pack, draw_query(vram, 128, 0, 1, 0, 31, 0, 15, 896, 7), 0, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].key.palette_max, 255);
    parts = match(*pack, draw_query(vram, 128, 0, 1, 0, 31, 0, 15, 1008, 7), 0, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(parts.size(), 1u);
    EXPECT_EQ(parts[0].key.palette_max, 15);
    // Palette positions that are not multiples of 16 match nothing.
    match(*pack, draw_query(vram, 128, 0, 1, 0, 31, 0, 15, 1000, 7), 0, &result);
    EXPECT_EQ(result, 0);
}
