// Invalidation, retirement and tracking reset of DuckStation-layout packs.
#include <gtest/gtest.h>

#include "fixtures/duck_draws.h"
#include "support.h"

using namespace qmduck;
using duck_texture::Rect;

namespace {

std::vector<std::pair<Rect, u32>> uploads_of(const DuckTexturePack &pack) {
    std::vector<std::pair<Rect, u32>> out;
    for (const auto &u : pack.uploads) out.push_back({u.rect(), u.splits});
    return out;
}

}  // namespace

TEST(DuckInvalidate, RectanglesAndWrapping) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = open_pack(dir.path());
    track(*pack, vram, 0, 0, 4, 4);
    track(*pack, vram, 100, 100, 4, 4);
    const u64 revision = duck_texture_pack_revision(pack.get());
    duck_texture_pack_invalidate(pack.get(), 0, 0, 0, 10);
    duck_texture_pack_invalidate(pack.get(), 0, 0, 10, 0);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision);
    EXPECT_EQ(pack->uploads.size(), 2u);
    // x 1020, w 8 also covers columns 0 to 3 (x and y wrap, modulo the VRAM size).
    duck_texture_pack_invalidate(pack.get(), 1020 + 1024, 512, 8, 1);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
    ASSERT_EQ(pack->uploads.size(), 1u);
    EXPECT_EQ(pack->uploads[0].rect(), (Rect{100, 100, 4, 4}));
    EXPECT_EQ(pack->source_queue.size(), 1u);  // the dropped upload's snapshot retired
    // Wider than VRAM: one full reset.
    duck_texture_pack_invalidate(pack.get(), 0, 0, 1025, 1);
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 2);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_TRUE(pack->source_queue.empty());
    EXPECT_EQ(info(pack.get()).authoring_bytes, 0u);
    duck_texture_pack_invalidate(nullptr, 0, 0, 1, 1);
}

TEST(DuckInvalidate, Splits) {
    qmtest::TempDir dir;
    Vram vram;
    Pack one = pack_with_config(dir.path() / "one", "MaxVRAMWriteSplits: 1\n");
    track(*one, vram, 0, 0, 64, 64);
    duck_texture_pack_invalidate(one.get(), 16, 16, 8, 8);
    const std::vector<std::pair<Rect, u32>> pieces = {
        {{0, 0, 64, 16}, 1}, {{0, 24, 64, 40}, 1}, {{0, 16, 16, 8}, 1}, {{24, 16, 40, 8}, 1}};
    EXPECT_EQ(uploads_of(*one), pieces);
    EXPECT_EQ(one->source_queue.size(), 1u);  // all four still show the one snapshot
    // A second write into a piece drops that piece whole: its splits are used up.
    duck_texture_pack_invalidate(one.get(), 2, 2, 2, 2);
    EXPECT_EQ(uploads_of(*one), (std::vector<std::pair<Rect, u32>>(pieces.begin() + 1, pieces.end())));
    // A write covering an upload exactly drops it.
    Pack two = pack_with_config(dir.path() / "two", "MaxVRAMWriteSplits: 2\n");
    track(*two, vram, 0, 0, 64, 64);
    duck_texture_pack_invalidate(two.get(), 0, 0, 64, 64);
    EXPECT_TRUE(two->uploads.empty());
    // By default every overlapped upload is dropped whole.
    Pack none = open_pack(dir.path() / "none");
    track(*none, vram, 0, 0, 64, 64);
    duck_texture_pack_invalidate(none.get(), 16, 16, 8, 8);
    EXPECT_TRUE(none->uploads.empty());
    EXPECT_TRUE(none->source_queue.empty());
}

TEST(DuckInvalidate, PageSourcesAndRetirement) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = pack_with_config(dir.path(), "DumpTexturePages: true\n");
    // A P8 draw of page (128, 0) with its palette at (0, 480).
    ASSERT_EQ(dump(*pack, draw_query(vram, 128, 0, 1, 0, 31, 0, 31, 0, 480)), 1);
    ASSERT_EQ(pack->page_sources.size(), 1u);
    // A write onto the palette row removes the page source though the page is untouched,
    // and the snapshot nothing shows any more is finalised and leaves the queue.
    duck_texture_pack_invalidate(pack.get(), 200, 480, 1, 1);
    EXPECT_TRUE(pack->page_sources.empty());
    EXPECT_TRUE(pack->source_queue.empty());
    EXPECT_EQ(info(pack.get()).authoring_bytes, 0u);
    EXPECT_EQ(flush(*pack), 1);
    EXPECT_EQ(dump_names(*pack).size(), 1u);

    // A source still shown by another upload stays.
    qmtest::TempDir dir2;
    Pack split = pack_with_config(dir2.path(), "MaxVRAMWriteSplits: 1\n");
    track(*split, vram, 0, 0, 32, 32);
    duck_texture_pack_invalidate(split.get(), 0, 0, 32, 8);
    EXPECT_EQ(split->source_queue.size(), 1u);
    EXPECT_EQ(split->uploads.size(), 1u);
}

TEST(DuckInvalidate, ResetKeepsWhatCouldNotBeWritten) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = pack_with_config(dir.path(), "DumpC16Textures: true\n");
    track(*pack, vram, 0, 0, 32, 32);
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 31, 0, 31)), 1);
    {
        // The dump writer has failed: nothing can be finalised.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.error = "cannot write texture dump PNG";
    }
    const u64 revision = duck_texture_pack_revision(pack.get());
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_EQ(duck_texture_pack_revision(pack.get()), revision + 1);
    EXPECT_TRUE(pack->uploads.empty());
    EXPECT_EQ(pack->source_queue.size(), 1u);
    EXPECT_EQ(info(pack.get()).authoring_bytes, 32u * 32 * 2);
    EXPECT_EQ(info(pack.get()).pending_observations, 1u);
    // Once the writer works again, the next reset writes the dump and empties the queue.
    duck_texture_pack_reset_dump(pack.get());
    duck_texture_pack_reset_tracking(pack.get());
    EXPECT_TRUE(pack->source_queue.empty());
    EXPECT_EQ(dump_names(*pack).size(), 1u);
}
