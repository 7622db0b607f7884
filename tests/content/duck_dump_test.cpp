// Dump authoring of DuckStation-layout packs: observations, page mode, checkpoints, limits,
// failures, and the round trip from a dump back to a matched replacement.
#include <gtest/gtest.h>

#include <cstdio>

#include "alloc_failure.h"
#include "content/png_writer.h"
#include "fixtures/duck_draws.h"
#include "fixtures/system_tools.h"
#include "platform/clock.h"
#include "support.h"

using namespace qmduck;

namespace {

u64 g_fake_ns = 0;
u64 fake_clock() { return g_fake_ns; }

size_t observations(const DuckTexturePack &pack) {
    size_t n = 0;
    for (const auto &s : pack.source_queue) n += s->observations.size();
    return n;
}

}  // namespace

TEST(DuckDump, ObservationsOfDraws) {
    qmtest::TempDir dir;
    Vram vram;
    vram.fill(0, 0, 16, 32, [](u32 x, u32 y) { return u16(x + 16 * y); });
    Pack pack = open_pack(dir.path());
    const HdTextureDrawQuery q = draw_query(vram, 0, 0, 1, 0, 31, 0, 15, 0, 500);
    EXPECT_EQ(dump(*pack, q), 0);  // no tracked upload under the draw
    EXPECT_EQ(observations(*pack), 0u);
    track(*pack, vram, 0, 0, 16, 32);
    EXPECT_EQ(dump(*pack, q), 1);
    EXPECT_EQ(dump(*pack, q), 0);
    EXPECT_EQ(dump(*pack, q, 1), 1);  // now also semi-transparent
    EXPECT_EQ(dump(*pack, q, 1), 0);
    // A larger region grows the observation.
    EXPECT_EQ(dump(*pack, draw_query(vram, 0, 0, 1, 0, 31, 8, 31, 0, 500)), 1);
    EXPECT_EQ(observations(*pack), 1u);
    // A palette row not on a 16-halfword boundary records nothing.
    EXPECT_EQ(dump(*pack, draw_query(vram, 0, 0, 1, 0, 31, 0, 31, 8, 500)), 0);
    // C16 draws count only with DumpC16Textures.
    EXPECT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15)), 0);
    EXPECT_EQ(observations(*pack), 1u);
    const DuckTexturePackInfo i = info(pack.get());
    EXPECT_EQ(i.pending_dump_sources, 1u);
    EXPECT_EQ(i.pending_observations, 1u);
    ASSERT_EQ(flush(*pack), 1);
    const auto names = dump_names(*pack);
    ASSERT_EQ(names.size(), 1u);
    DuckTextureKey key;
    ASSERT_EQ(duck_texture_parse_name(names[0].c_str(), &key), 1);
    EXPECT_EQ(key.semi_transparent, 1);  // "ST": a semi-transparent use was seen
    EXPECT_EQ(key.height, 32);
    EXPECT_EQ(info(pack.get()).pending_dump_sources, 0u);

    // A region 15 texels wide is never dumped with the default thresholds.
    qmtest::TempDir dir2;
    Pack narrow = pack_with_config(dir2.path(), "DumpC16Textures: true\n");
    track(*narrow, vram, 0, 0, 16, 32);
    EXPECT_EQ(dump(*narrow, draw_query(vram, 0, 0, 2, 0, 14, 0, 31)), 1);
    EXPECT_EQ(flush(*narrow), 1);
    EXPECT_TRUE(dump_names(*narrow).empty());
    EXPECT_EQ(duck_texture_pack_flush_dumps(nullptr, nullptr, 0), -1);
    EXPECT_EQ(duck_texture_pack_dump_draw(narrow.get(), nullptr, 0, nullptr, 0), -1);
}

// A repeated draw reuses the uploads found under it last time, but never past a change of the
// upload list.
TEST(DuckDump, RepeatedDrawSeesNewUploads) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = pack_with_config(dir.path(), "DumpC16Textures: true\n");
    const HdTextureDrawQuery q = draw_query(vram, 0, 0, 2, 0, 63, 0, 15);
    track(*pack, vram, 0, 0, 16, 16);
    EXPECT_EQ(dump(*pack, q), 1);
    EXPECT_EQ(dump(*pack, q), 0);
    // A tracked upload under the same draw (a new revision).
    track(*pack, vram, 32, 0, 16, 16);
    EXPECT_EQ(dump(*pack, q), 1);
    EXPECT_EQ(dump(*pack, q), 0);
    // An upload appended without a new revision, as the failed end of a copy leaves one.
    auto source = duck_texture::capture_source(*pack, {16, 0, 16, 16}, vram.data(), 0);
    ASSERT_TRUE(source);
    pack->uploads.push_back({source, 16, 0, 16, 16, 0});
    EXPECT_EQ(dump(*pack, q), 1);
    EXPECT_EQ(source->observations.size(), 1u);
    // Uploads removed without a new revision: the draw finds what is left.
    pack->uploads.erase(pack->uploads.begin());
    EXPECT_EQ(dump(*pack, q), 0);
    EXPECT_TRUE(pack->uploads[0].source->sampled);
}

TEST(DuckDump, PageMode) {
    qmtest::TempDir dir;
    Vram vram;
    vram.fill(64, 0, 64, 256, [](u32 x, u32 y) { return u16(x * 7 + y * 3); });
    Pack pack = pack_with_config(dir.path(), "DumpTexturePages: true\n");
    const HdTextureDrawQuery q = draw_query(vram, 64, 0, 0, 16, 47, 8, 39, 0, 400);
    ASSERT_EQ(dump(*pack, q), 1);
    ASSERT_EQ(pack->page_sources.size(), 1u);
    EXPECT_EQ(pack->page_sources[0].source->rect(), (duck_texture::Rect{64, 0, 64, 256}));
    EXPECT_EQ(pack->page_sources[0].source->kind, 1);
    // Another palette position: a second snapshot of the page. Other palette contents at the
    // same position: another observation on the first.
    vram.at(16, 400) = 0x0005;
    EXPECT_EQ(dump(*pack, draw_query(vram, 64, 0, 0, 16, 47, 8, 39, 16, 400)), 1);
    EXPECT_EQ(pack->page_sources.size(), 2u);
    vram.at(0, 400) = 0x1234;
    EXPECT_EQ(dump(*pack, q), 1);
    EXPECT_EQ(pack->page_sources.size(), 2u);
    EXPECT_EQ(pack->page_sources[0].source->observations.size(), 2u);
    ASSERT_EQ(flush(*pack), 1);
    EXPECT_EQ(dump_names(*pack).size(), 3u);
    for (const std::string &name : dump_names(*pack)) {
        DuckTextureKey key;
        ASSERT_EQ(duck_texture_parse_name(name.c_str(), &key), 1);
        EXPECT_EQ(key.texpage, 1);
        EXPECT_EQ(key.offset_x, 16);
        EXPECT_EQ(key.width, 32);
        EXPECT_EQ(key.hash, duck_texture_hash_rect(vram.data(), vram.words.size(), 64 + 4, 8, 8, 32));
    }

    // Full pages: every observation dumps the whole 256 x 256-texel page.
    qmtest::TempDir dir2;
    Pack full = pack_with_config(dir2.path(), "DumpTexturePages: true\nDumpFullTexturePages: true\n");
    ASSERT_EQ(dump(*full, q), 1);
    ASSERT_EQ(flush(*full), 1);
    ASSERT_EQ(dump_names(*full).size(), 1u);
    DuckTextureKey key;
    ASSERT_EQ(duck_texture_parse_name(dump_names(*full)[0].c_str(), &key), 1);
    EXPECT_EQ(key.width, 256);
    EXPECT_EQ(key.height, 256);
}

TEST(DuckDump, CheckpointsEvery256CountedDrawsAfterASecond) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = pack_with_config(dir.path(), "DumpC16Textures: true\n");
    g_fake_ns = 5000000000ull;
    pack->clock_ns = fake_clock;
    pack->next_checkpoint_ns = g_fake_ns + 1000000000ull;
    track(*pack, vram, 0, 0, 16, 16);
    const HdTextureDrawQuery q = draw_query(vram, 0, 0, 2, 0, 15, 0, 15);
    ASSERT_EQ(dump(*pack, q), 1);
    g_fake_ns += 2000000000ull;
    for (int n = 2; n <= 255; ++n) ASSERT_EQ(dump(*pack, q), 0);
    EXPECT_EQ(info(pack.get()).dumped_textures, 0u);  // draws 1..255 never checkpoint
    ASSERT_EQ(dump(*pack, q), 0);                      // the 256th does
    EXPECT_EQ(info(pack.get()).dumped_textures, 1u);
    EXPECT_EQ(observations(*pack), 1u);  // kept for later growth
    EXPECT_EQ(pack->next_checkpoint_ns, g_fake_ns + 1000000000ull);
    // 256 more counted draws within the second: no checkpoint, though the region grew.
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15)), 0);
    track(*pack, vram, 16, 0, 16, 16);
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 16, 31, 0, 15)), 1);
    for (int n = 3; n <= 256; ++n) ASSERT_EQ(dump(*pack, q), 0);
    EXPECT_EQ(info(pack.get()).dumped_textures, 1u);
}

TEST(DuckDump, ObservationLimit) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = open_pack(dir.path());
    for (u16 i = 0; i < 4; ++i) track(*pack, vram, u16(i * 16), 0, 16, 16);
    // 2,048 palettes on each of the four uploads: 8,192 observations.
    for (u16 i = 0; i < 4; ++i)
        for (u16 p = 0; p < 2048; ++p) {
            vram.at(0, 300) = p;
            ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 1, u8(i * 32), u8(i * 32 + 31), 0, 15, 0, 300)), 1);
        }
    EXPECT_EQ(pack->observation_count, 8192u);
    // One more: the oldest source's observations are finalised to make room.
    vram.at(0, 300) = 9999;
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 1, 96, 127, 0, 15, 0, 300)), 1);
    EXPECT_EQ(pack->observation_count, 6145u);
    EXPECT_TRUE(pack->source_queue.front()->observations.empty());
    EXPECT_EQ(observations(*pack), 6145u);
}

TEST(DuckDump, WriterFailureStopsAuthoringUntilReset) {
    qmtest::TempDir dir;
    Vram vram;
    Pack pack = pack_with_config(dir.path(), "DumpC16Textures: true\n");
    EXPECT_EQ(flush(*pack), 1);  // an idle pack
    write_text(dir.path() / "dumps", "not a folder");
    track(*pack, vram, 0, 0, 16, 16);
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15)), 1);
    std::string error;
    EXPECT_EQ(flush(*pack, &error), -1);
    EXPECT_EQ(error.rfind("cannot create texture dump directory: ", 0), 0u) << error;
    const std::string first = error;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15), 0, &error), -1);
        EXPECT_EQ(error, first);
    }
    EXPECT_NE(message(pack.get()).find(first), std::string::npos);
    // Reset clears the texts and the history: the same texture is dumped again.
    fs::remove(dir.path() / "dumps");
    duck_texture_pack_reset_dump(pack.get());
    EXPECT_EQ(message(pack.get()), "");
    ASSERT_EQ(dump(*pack, draw_query(vram, 0, 0, 2, 0, 15, 0, 15)), 1);
    ASSERT_EQ(flush(*pack), 1);
    EXPECT_EQ(dump_names(*pack).size(), 1u);
}

TEST(DuckDump, AFlushOutOfMemoryAnswersMinusOneWithItsText) {
    // A flush that must report the writer's failure runs out of memory at each allocation in
    // turn: it answers -1 with the exception's text, and nothing leaves it (nor destruction).
    qmtest::TempDir dir;
    Pack pack = pack_with_config(dir.path(), "");
    const std::string failure = "cannot write texture dump PNG";
    {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.error = failure;
    }
    char text[64];
    int r = 0;
    qmtest::alloc_fail_in_turn(
        [&] {
            text[0] = '\0';
            r = duck_texture_pack_flush_dumps(pack.get(), text, sizeof text);
        },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_EQ(r, -1);
            EXPECT_EQ(std::string(text), failed ? "std::bad_alloc" : failure);
        });
}

TEST(DuckDump, AResetOutOfMemoryIsWholeOrNothing) {
    // A reset of the dump history runs out of memory at each allocation in turn: nothing
    // leaves it, and it either forgets the history and both failure texts or keeps all three
    // (never the texts cleared over a history it could not forget).
    qmtest::TempDir dir;
    Pack pack = pack_with_config(dir.path(), "");
    const std::string dump_failure = "palette record budget exhausted", worker_failure = "cannot write texture dump PNG";
    const auto kept = std::make_shared<duck_texture::DumpHistory>();
    kept->names.insert("texupload-kept");
    const auto arrange = [&] {
        pack->dump_history = kept;
        pack->dump_error = dump_failure;
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        pack->worker.error = worker_failure;
    };
    arrange();
    int kept_whole = 0;
    qmtest::alloc_fail_in_turn([&] { duck_texture_pack_reset_dump(pack.get()); },
                               [&](bool failed, bool threw) {
                                   ASSERT_FALSE(threw);
                                   const std::string worker_text = duck_texture::worker_error(pack->worker);
                                   const bool reset = pack->dump_history != kept && pack->dump_history &&
                                                      pack->dump_history->names.empty() && pack->dump_error.empty() &&
                                                      worker_text.empty();
                                   const bool untouched = pack->dump_history == kept && pack->dump_error == dump_failure &&
                                                          worker_text == worker_failure;
                                   EXPECT_TRUE(reset || (failed && untouched));
                                   kept_whole += untouched;
                                   arrange();
                               });
    EXPECT_GT(kept_whole, 0);
}

// A P8 upload drawn with two palettes gives two dumps; painted over and dropped into
// "replacements", they are what the same draws match in a new pack of that root.
TEST(DuckDump, RoundTrip) {
    QM_REQUIRE_TOOL(qmtools::pngcheck_available(), "pngcheck");
    qmtest::TempDir dir;
    Vram vram;
    vram.fill(100, 40, 16, 32, [](u32 x, u32 y) { return u16(((x + y) & 7) | ((x * y) & 15) << 8); });
    for (u32 i = 0; i < 256; ++i) {
        vram.at(i, 480) = u16(i * 0x0421 + 1);
        vram.at(i, 481) = u16(0x8000 | (i * 0x0107));
    }
    vram.at(0, 480) = 0;
    const HdTextureDrawQuery draws[2] = {draw_query(vram, 64, 0, 1, 72, 103, 40, 71, 0, 480),
                                         draw_query(vram, 64, 0, 1, 72, 103, 40, 71, 0, 481)};
    std::vector<std::string> names;
    {
        Pack pack = open_pack(dir.path());
        ASSERT_EQ(track(*pack, vram, 100, 40, 16, 32), 1);
        ASSERT_EQ(dump(*pack, draws[0]), 1);
        ASSERT_EQ(dump(*pack, draws[1], 1), 1);
        ASSERT_EQ(flush(*pack), 1);
        names = dump_names(*pack);
    }
    ASSERT_EQ(names.size(), 2u);
    const fs::path dumps = dir.path() / "dumps";
    for (size_t d = 0; d < 2; ++d) {
        const std::string stem = names[d].substr(0, names[d].size() - 4);
        DuckTextureKey key;
        ASSERT_EQ(duck_texture_parse_name(names[d].c_str(), &key), 1);
        EXPECT_EQ(key.hash, duck_texture_hash_rect(vram.data(), vram.words.size(), 100, 40, 16, 32));
        EXPECT_EQ(key.offset_x, 0);
        EXPECT_EQ(key.width, 32);
        EXPECT_EQ(key.height, 32);
        // Which palette row this dump came from: the one whose words give its palette hash.
        const u32 row =
            key.palette_hash == duck_texture_hash_words_le(&vram.at(0, 480), key.palette_max - key.palette_min + 1u) ? 480
                                                                                                                    : 481;
        EXPECT_EQ(key.semi_transparent, row == 481 ? 1 : 0);
        std::vector<u8> expected;
        for (u32 y = 0; y < 32; ++y)
            for (u32 x = 0; x < 32; ++x) {
                const u16 word = vram.at(100 + x / 2, 40 + y);
                const auto px = dump_rgba(vram.at((word >> ((x & 1) * 8)) & 255, row), key.semi_transparent, false);
                expected.insert(expected.end(), px.begin(), px.end());
            }
        std::string out;
        EXPECT_TRUE(qmtest::run_program({"pngcheck", (dumps / names[d]).string()}, &out)) << out;
        write_bytes(dir.path() / "expected.rgba", expected);
        EXPECT_TRUE(qmtest::run_program({"/usr/bin/python3", std::string(QM_CONTENT_TEST_DIR) + "/png_rows_check.py",
                                         (dumps / names[d]).string(), (dir.path() / "expected.rgba").string(), "32", "32"},
                                        &out))
            << out;
        // The artist's version: every colour inverted, at twice the size, in "replacements".
        std::vector<u8> painted(64 * 64 * 4);
        for (u32 y = 0; y < 64; ++y)
            for (u32 x = 0; x < 64; ++x)
                for (u32 c = 0; c < 4; ++c)
                    painted[(y * 64 + x) * 4 + c] = c == 3 ? 255 : u8(255 - expected[((y / 2) * 32 + x / 2) * 4 + c]);
        fs::create_directories(dir.path() / "replacements");
        std::FILE *f = std::fopen((dir.path() / "replacements" / (stem + ".png")).c_str(), "wb");
        ASSERT_TRUE(f);
        EXPECT_EQ(png_write_channels(f, painted.data(), 64, 64, 4), 1);
        std::fclose(f);
    }
    EXPECT_TRUE(files_containing(dumps, ".partial-").empty());
    fs::remove_all(dumps);

    Pack pack = open_pack(dir.path());
    ASSERT_EQ(info(pack.get()).replacements, 2u);
    ASSERT_EQ(track(*pack, vram, 100, 40, 16, 32), 1);
    for (int d = 0; d < 2; ++d) {
        int result;
        const auto parts = match(*pack, draws[d], d, &result);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(parts.size(), 1u);
        EXPECT_EQ(parts[0].cover_u, 72);
        EXPECT_EQ(parts[0].cover_v, 40);
        EXPECT_EQ(parts[0].cover_w, 32);
        EXPECT_EQ(parts[0].cover_h, 32);
        DuckTextureMatch whole;
        EXPECT_EQ(duck_texture_pack_match_draw(pack.get(), &draws[d], d, &whole), 1);
        // And it decodes to the painted picture.
        int ready = 0;
        for (int i = 0; i < 30000 && (ready = duck_texture_pack_request_decode(pack.get(), whole.entry)) == 0; ++i)
            platform_sleep_ms(1);
        ASSERT_EQ(ready, 1);
        DuckTexturePixels view;
        ASSERT_EQ(duck_texture_pack_acquire_decoded(pack.get(), whole.entry, &view), 1);
        EXPECT_EQ(view.width, 64u);
        duck_texture_pixels_release(&view);
    }
}
