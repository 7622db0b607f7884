// Upload and copy tracking of DuckStation-layout packs: snapshots within the authoring budget,
// coalescing, copies, queue limits, dump keys and pixels, dump history and reloads.
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <memory>

#include "fixtures/duck_draws.h"
#include "support.h"

using namespace qmduck;
using duck_texture::Rect;

namespace {

std::vector<Rect> upload_rects(const DuckTexturePack &pack) {
    std::vector<Rect> out;
    for (const auto &u : pack.uploads) out.push_back(u.rect());
    return out;
}

// Parses the one dump written so far whose name starts with prefix.
DuckTextureKey dumped_key(DuckTexturePack &pack, const std::string &prefix = "tex") {
    DuckTextureKey key{};
    int found = 0;
    for (const std::string &name : dump_names(pack))
        if (name.rfind(prefix, 0) == 0 && duck_texture_parse_name(name.c_str(), &key)) ++found;
    EXPECT_EQ(found, 1);
    return key;
}

}  // namespace

TEST(DuckTracking, AuthoringBudget) {
    qmtest::TempDir dir;
    Vram vram;
    Pack one = pack_with_config(dir.path() / "one", "MaxHashCacheVRAMUsageMB: 1\n");
    EXPECT_EQ(track(*one, vram, 0, 0, 1024, 512), 1);
    EXPECT_EQ(info(one.get()).authoring_bytes, 1048576u);
    EXPECT_EQ(one->dump_error, "");
    // The next upload needs room: the first snapshot is finalised and dropped.
    EXPECT_EQ(track(*one, vram, 0, 0, 16, 16), 1);
    EXPECT_EQ(info(one.get()).authoring_bytes, 512u);

    Pack none = pack_with_config(dir.path() / "none", "MaxHashCacheVRAMUsageMB: 0\n");
    EXPECT_EQ(track(*none, vram, 0, 0, 1, 1), 0);
    EXPECT_EQ(none->dump_error, "upload snapshot exceeds bounded authoring budget");
    std::string error;
    EXPECT_EQ(dump(*none, draw_query(vram, 0, 0, 1, 0, 0, 0, 0), 0, &error), -1);
    EXPECT_EQ(error, "upload snapshot exceeds bounded authoring budget");

    // Bounds: x 1000 w 24 fits, w 25 does not (it only invalidates).
    Pack pack = open_pack(dir.path() / "plain");
    EXPECT_EQ(track(*pack, vram, 1000, 0, 24, 4), 1);
    EXPECT_EQ(track(*pack, vram, 1000, 8, 25, 4), 0);
    EXPECT_EQ(track(*pack, vram, 0, 500, 4, 13), 0);
    EXPECT_EQ(duck_texture_pack_track_upload(pack.get(), 0, 0, 4, 4, vram.data(), vram.words.size() - 1), 0);
    EXPECT_EQ(pack->uploads.size(), 1u);
}

TEST(DuckTracking, Coalescing) {
    qmtest::TempDir dir;
    Vram vram;
    vram.fill(0, 0, 64, 8, [](u32 x, u32 y) { return u16(x + y * 64); });
    Pack plain = open_pack(dir.path() / "plain");
    track(*plain, vram, 0, 0, 16, 8);
    track(*plain, vram, 16, 0, 16, 8);
    EXPECT_EQ(plain->uploads.size(), 2u);

    Pack pack = pack_with_config(dir.path() / "wide", "MaxVRAMWriteCoalesceWidth: 16\nMaxVRAMWriteCoalesceHeight: 8\n");
    EXPECT_EQ(track(*pack, vram, 0, 0, 16, 8), 1);
    EXPECT_EQ(track(*pack, vram, 16, 0, 16, 8), 1);
    ASSERT_EQ(upload_rects(*pack), (std::vector<Rect>{{0, 0, 32, 8}}));
    ASSERT_EQ(pack->source_queue.size(), 1u);  // one new snapshot of the merged rectangle
    EXPECT_EQ(pack->source_queue.front()->hash, duck_texture_hash_rect(vram.data(), vram.words.size(), 0, 0, 32, 8));
    // The limit applies to the new write alone: 17 wide is not merged.
    track(*pack, vram, 32, 0, 17, 8);
    EXPECT_EQ(pack->uploads.size(), 2u);
    // Downwards too, with the height limit.
    track(*pack, vram, 32, 8, 17, 8);
    EXPECT_EQ(upload_rects(*pack).back(), (Rect{32, 0, 17, 16}));

    // Not once a draw sampled the last upload.
    Pack sampled = pack_with_config(dir.path() / "sampled", "MaxVRAMWriteCoalesceWidth: 16\n");
    track(*sampled, vram, 0, 0, 16, 8);
    int result;
    match(*sampled, draw_query(vram, 0, 0, 2, 0, 3, 0, 3), 0, &result);
    track(*sampled, vram, 16, 0, 16, 8);
    EXPECT_EQ(sampled->uploads.size(), 2u);

    // Nor onto a piece left by a split.
    Pack split = pack_with_config(dir.path() / "split", "MaxVRAMWriteCoalesceWidth: 16\nMaxVRAMWriteSplits: 1\n");
    track(*split, vram, 0, 0, 16, 8);
    duck_texture_pack_invalidate(split.get(), 0, 0, 4, 8);
    ASSERT_EQ(upload_rects(*split), (std::vector<Rect>{{4, 0, 12, 8}}));
    track(*split, vram, 16, 0, 16, 8);
    EXPECT_EQ(split->uploads.size(), 2u);
}

TEST(DuckTracking, CopiesConvertedToWrites) {
    qmtest::TempDir dir;
    Vram vram;
    vram.fill(0, 0, 64, 64, [](u32 x, u32 y) { return u16(x * 3 + y); });
    Pack pack = pack_with_config(dir.path(), "ConvertCopiesToWrites: true\n");
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.words.size()), 0);  // none begun
    track(*pack, vram, 0, 0, 64, 64);
    const u64 old_hash = pack->uploads[0].source->hash;
    const u64 revision = duck_texture_pack_revision(pack.get());
    // A copy into the upload: after it, the same rectangle is tracked with a new snapshot.
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 200, 0, 8, 8, 4, 4, vram.data(), vram.words.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());
    vram.fill(8, 8, 4, 4, [](u32, u32) { return u16(0x7FFF); });
    ASSERT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.words.size()), 1);
    ASSERT_EQ(upload_rects(*pack), (std::vector<Rect>{{0, 0, 64, 64}}));
    EXPECT_NE(pack->uploads[0].source->hash, old_hash);
    EXPECT_EQ(pack->uploads[0].source->hash, duck_texture_hash_rect(vram.data(), vram.words.size(), 0, 0, 64, 64));
    EXPECT_GT(duck_texture_pack_revision(pack.get()), revision);
    EXPECT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.words.size()), 0);  // already completed

    // A copy that only overlaps finalises the upload and drops it; nothing comes back.
    ASSERT_EQ(duck_texture_pack_begin_copy(pack.get(), 200, 0, 60, 60, 8, 8, vram.data(), vram.words.size()), 1);
    ASSERT_EQ(duck_texture_pack_end_copy(pack.get(), vram.data(), vram.words.size()), 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->source_queue.empty());
    // Out of bounds: only the destination is invalidated.
    EXPECT_EQ(duck_texture_pack_begin_copy(pack.get(), 1020, 0, 0, 0, 8, 8, vram.data(), vram.words.size()), 0);
}

TEST(DuckTracking, OldestSourceMakesRoomForThe8193rd) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = open_pack(dir.path());
    for (u32 i = 0; i < 8193; ++i) ASSERT_EQ(track(*pack, vram, u16(i % 1024), u16(i / 1024), 1, 1), 1) << i;
    EXPECT_EQ(pack->source_queue.size(), 8192u);
    EXPECT_EQ(pack->uploads.size(), 8192u);
    EXPECT_EQ(pack->uploads.front().rect(), (Rect{1, 0, 1, 1}));
    EXPECT_EQ(info(pack.get()).authoring_bytes, 8192u * 2);
}

TEST(DuckTracking, PaletteRangeAndAlpha) {
    qmtest::TempDir dir;
    Vram vram;
    // An 8-bit upload of 8 x 16 halfwords (16 x 16 texels) using indices 3..7.
    vram.fill(0, 0, 8, 16, [](u32 x, u32 y) { return u16((3 + (x + y) % 5) | (3 + (x + y + 1) % 5) << 8); });
    // Palette row at (0, 300): entry 3 transparent black, 4 semi-transparent, others opaque.
    for (u32 i = 0; i < 256; ++i) vram.at(i, 300) = u16(0x0421 * (i % 31 + 1));
    vram.at(3, 300) = 0x0000;
    vram.at(4, 300) = 0x8000 | 0x001F;
    vram.at(5, 300) = 0x7C00;
    const HdTextureDrawQuery q = draw_query(vram, 0, 0, 1, 0, 15, 0, 15, 0, 300);

    struct Case {
        const char *name;
        std::string yaml;
        int semi;
        const char *palette;  // expected "P<min>-<max>" ending
        u64 palette_hash;
        bool st;
        bool force_alpha;
    } cases[] = {
        {"reduced", "", 1, "-P3-7", duck_texture_hash_words_le(&vram.at(0, 300), 5), true, false},
        {"full range", "ReducePaletteRange: false\n", 0, "-P0-255", duck_texture_hash_words_le(&vram.at(0, 300), 256),
         false, false},
        {"forced alpha", "DumpTextureForceAlphaChannel: true\n", 1, "-P3-7", duck_texture_hash_words_le(&vram.at(0, 300), 5),
         false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qmtest::TempDir root;
        Pack pack = pack_with_config(root.path(), c.yaml);
        ASSERT_EQ(track(*pack, vram, 0, 0, 8, 16), 1);
        ASSERT_EQ(dump(*pack, q, c.semi), 1);
        ASSERT_EQ(flush(*pack), 1);
        const DuckTextureKey key = dumped_key(*pack);
        const std::string name = name_of(key);
        EXPECT_NE(name.find(c.palette), std::string::npos) << name;
        EXPECT_EQ(key.palette_hash, c.palette_hash);
        EXPECT_EQ(key.semi_transparent, c.st ? 1 : 0);
        EXPECT_EQ(key.hash, duck_texture_hash_rect(vram.data(), vram.words.size(), 0, 0, 8, 16));
        EXPECT_EQ(key.width, 16);
        // Pixels: the texel's palette colour, alpha by the rule.
        const auto png = read_bytes(pack->dumps_dir / (name + ".png"));
        int w = 0, h = 0, n = 0;
        const std::unique_ptr<stbi_uc, void (*)(void *)> rgba(
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4), stbi_image_free);
        ASSERT_TRUE(rgba && w == 16 && h == 16);
        for (u32 y = 0; y < 16; ++y)
            for (u32 x = 0; x < 16; ++x) {
                const u16 word = vram.at(x / 2, y);
                const u16 colour = vram.at((word >> ((x & 1) * 8)) & 255, 300);
                const std::vector<u8> want = dump_rgba(colour, c.st, c.force_alpha);
                const u8 *got = rgba.get() + (y * 16 + x) * 4;
                ASSERT_EQ(std::vector<u8>(got, got + 4), want) << x << "," << y;
            }
    }

    // A palette row at column 1008 has 16 entries: indices above 15 are limited to 15.
    qmtest::TempDir root;
    Pack pack = open_pack(root.path());
    vram.fill(0, 32, 8, 16, [](u32 x, u32) { return u16(x == 0 ? 0x0A02 : 0x1414); });
    track(*pack, vram, 0, 32, 8, 16);
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 1, 0, 15, 32, 47, 1008, 300)), 1);
    EXPECT_EQ(pack->uploads[0].source->observations[0].palette_length, 16);
    ASSERT_EQ(flush(*pack), 1);
    const DuckTextureKey key = dumped_key(*pack);
    EXPECT_EQ(key.palette_min, 2);
    EXPECT_EQ(key.palette_max, 15);
    EXPECT_EQ(key.palette_hash, duck_texture_hash_words_le(&vram.at(1008, 300), 14));
}

TEST(DuckTracking, DumpHistoryAndReloads) {
    qmtest::TempDir dir;
    Vram vram;
    vram.fill(0, 0, 16, 16, [](u32 x, u32 y) { return u16(0x8000 | (x * 16 + y)); });
    const HdTextureDrawQuery q = draw_query(vram, 0, 0, 2, 0, 15, 0, 15);
    Pack pack = pack_with_config(dir.path() / "a", "DumpC16Textures: true\n");
    // A history holding 8,192 names drops its oldest for the next.
    for (int i = 0; i < 8192; ++i) {
        pack->dump_history->names.insert("old" + std::to_string(i));
        pack->dump_history->order.push_back("old" + std::to_string(i));
    }
    track(*pack, vram, 0, 0, 16, 16);
    ASSERT_EQ(dump(*pack, q), 1);
    ASSERT_EQ(duck_texture_pack_checkpoint_dumps(pack.get(), nullptr, 0), 1);
    EXPECT_EQ(pack->dump_history->order.size(), 8192u);
    EXPECT_EQ(pack->dump_history->names.count("old0"), 0u);
    EXPECT_EQ(pack->dump_history->names.count("old1"), 1u);
    // A second finalisation of the unchanged observation queues nothing.
    ASSERT_EQ(flush(*pack), 1);
    EXPECT_EQ(info(pack.get()).dumped_textures, 1u);
    ASSERT_EQ(dump_names(*pack).size(), 1u);

    // Reload to the same root: the history comes along, nothing is dumped again.
    Pack same = pack_with_config(dir.path() / "a", "");
    ASSERT_EQ(duck_texture_pack_copy_tracking(same.get(), pack.get()), 1);
    EXPECT_EQ(same->dump_history, pack->dump_history);
    EXPECT_EQ(dump(*same, q, 0), 1);  // the observation was consumed: recorded anew
    ASSERT_EQ(flush(*same), 1);
    EXPECT_EQ(info(same.get()).dumped_textures, 0u);

    // Reload to another root: carried sources with observations are dumped again there.
    ASSERT_EQ(dump(*same, q, 0), 1);
    Pack other = pack_with_config(dir.path() / "b", "DumpC16Textures: true\n");
    EXPECT_EQ(duck_texture_pack_copy_tracking(other.get(), same.get()), 1);
    ASSERT_EQ(other->source_queue.size(), 1u);
    EXPECT_TRUE(other->source_queue.front()->pending_dump);
    EXPECT_EQ(other->source_queue.front()->owner, other.get());
    ASSERT_EQ(flush(*other), 1);
    EXPECT_EQ(dump_names(*other), dump_names(*pack));
    EXPECT_EQ(duck_texture_pack_copy_tracking(other.get(), other.get()), 1);
    EXPECT_EQ(duck_texture_pack_copy_tracking(nullptr, other.get()), 0);
}
