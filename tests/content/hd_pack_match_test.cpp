// Draw matching: which VRAM words a draw samples, coverage by one upload, ambiguity, the CLUT
// part of the key and the draw's origin inside its upload.
#include "hd_pack_invariants.h"

namespace {

using namespace hdtest;

// Uploads of distinct content, a pack holding replacements for chosen (upload, CLUT) keys
// and a random VRAM to hash CLUTs from.
struct MatchTest : ::testing::Test {
    // Declared before pack and therefore destroyed after it, so the pack handle is released while
    // its folder object still exists.
    qmtest::TempDir dir;
    PackPtr pack;
    // track() doesn't write here: a match rests on the tracked uploads, and these words serve as
    // the source of the CLUT hashes.
    std::vector<u16> vram = random_vram(109);
    std::vector<u16> data = random_vram(110);

    // The words of upload number n, and their CRC.
    const u16 *words(int n) const { return data.data() + n * 1024; }
    // Hashes the same w * h words that track() hands over, so a file named with this value is a
    // replacement for that upload. Slices start 1024 words apart, so larger uploads share words
    // with later numbers but still differ in content.
    u32 crc(int n, u16 w, u16 h) const { return hd_texture_crc32_words_le(words(n), size_t{w} * h); }

    // Puts the files in place before the pack is created. A key's CLUT part is 0 for 15-bit draws,
    // otherwise the value of clut() for the depth.
    void open(std::initializer_list<std::pair<u32, u32>> keys, std::initializer_list<std::string> extra = {}) {
        for (auto [tex, clut] : keys) touch(dir.path() / hex_name(tex, clut));
        for (const std::string &name : extra) touch(dir.path() / name);
        pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    void track(int n, u16 x, u16 y, u16 w, u16 h) {
        ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), x, y, w, h, words(n), size_t{w} * h, nullptr), 1);
    }
    // The page is in VRAM words, u and v are texels relative to it: page_x 960 with u 61 at depth
    // 2 is word 1021. Depths 0, 1 and 2 are 4, 8 and 15 bits, with 4, 2 and 1 texels per word. The
    // CLUT position is the one clut() hashes, and q.vram points into the fixture's own vector.
    HdTextureDrawQuery query(u16 page_x, u16 page_y, u8 depth, u8 u0, u8 u1, u8 v0, u8 v1) const {
        HdTextureDrawQuery q{};
        q.page_x = page_x;
        q.page_y = page_y;
        q.depth = depth;
        q.u_min = u0;
        q.u_max = u1;
        q.v_min = v0;
        q.v_max = v1;
        q.clut_x = 32;
        q.clut_y = 500;
        q.vram = vram.data();
        q.vram_words = vram.size();
        return q;
    }
    // Returns 1 for a match, 0 for none, 2 for an ambiguous one and -1 for invalid arguments; the
    // local result stands in when a test needs just the code.
    int match(const HdTextureDrawQuery &q, HdTextureMatch *m = nullptr) const {
        HdTextureMatch local;
        return hd_texture_pack_match(pack.get(), &q, m ? m : &local);
    }
    u32 clut(int depth) const { return hd_texture_hash_clut(vram.data(), vram.size(), 32, 500, depth); }
};

TEST_F(MatchTest, AWrapped4BitDrawSamplesBothEndsOfItsPage) {
    open({{crc(0, 64, 16), clut(0)}});
    track(0, 960, 0, 64, 16);
    // A u_min above u_max means the range wraps inside the 256-texel page: u 250..255 lie in words
    // 62 and 63 (1022 and 1023), u 0..5 in words 0 and 1 (960 and 961).
    const HdTextureDrawQuery q = query(960, 0, 0, 250, 5, 0, 15);
    HdTextureMatch m;
    ASSERT_EQ(match(q, &m), 1);
    EXPECT_EQ(m.origin_x, 62u);  // u 250 lies in word 1022
    EXPECT_EQ(m.clut_hash, clut(0));
    // Words 962..1021 are not sampled: overwriting them changes nothing.
    hd_texture_pack_invalidate(pack.get(), 962, 0, 60, 16);
    EXPECT_EQ(match(q), 1);
    // Words 961 and 1022 are.
    hd_texture_pack_invalidate(pack.get(), 961, 15, 1, 1);
    EXPECT_EQ(match(q), 0);
    EXPECT_EQ(match(query(960, 0, 0, 250, 3, 0, 15)), 1);  // u 0..3 is word 960 alone
    hd_texture_pack_invalidate(pack.get(), 1022, 0, 1, 1);
    EXPECT_EQ(match(query(960, 0, 0, 252, 3, 0, 15)), 1);  // u 252 is word 1023 onwards
    // 248 / 4 = 62, so this draw needs word 1022 again, whose row 0 has just been overwritten.
    EXPECT_EQ(match(query(960, 0, 0, 248, 3, 0, 15)), 0);
}

TEST_F(MatchTest, A15BitDrawWrapsAtTheVramEdge) {
    open({{crc(0, 256, 4), 0}});
    track(0, 960, 200, 256, 4);  // words 960..1023 then 0..191
    // At one texel per word the page is 256 words wide, 64 of them before the right edge and 192
    // after it.
    const HdTextureDrawQuery q = query(960, 0, 2, 0, 255, 200, 203);
    HdTextureMatch m;
    ASSERT_EQ(match(q, &m), 1);
    // The origin is counted in the upload's own coordinates, so the split at the VRAM edge doesn't
    // show in it.
    EXPECT_EQ(std::tie(m.upload_width, m.upload_height, m.origin_x, m.origin_y), std::make_tuple(u16{256}, u16{4}, u16{0}, u16{0}));
    EXPECT_EQ(m.clut_hash, 0u);
    hd_texture_pack_invalidate(pack.get(), 192, 200, 10, 4);  // just past what the draw samples
    EXPECT_EQ(match(q), 1);
    // The draw's very last texel: 960 + 255 - 1024 = 191, in row 203.
    hd_texture_pack_invalidate(pack.get(), 191, 203, 1, 1);
    EXPECT_EQ(match(q), 0);
}

TEST_F(MatchTest, CoverageAmbiguityAndTheClutDecideTheAnswer) {
    const u32 a = crc(0, 32, 32), b = crc(1, 32, 32), c = crc(2, 32, 32);
    char short_name[32];
    // The unpadded spelling names the same key as hex_name() does, but the "-0" ending keeps the
    // two file names distinct even when the CRC fills eight digits.
    std::snprintf(short_name, sizeof short_name, "%X-0.png", crc(3, 16, 16));
    open({{a, 0}, {b, 0}, {c, clut(1)}}, {hex_name(crc(3, 16, 16), 0), short_name});
    track(0, 0, 0, 32, 32);    // a
    track(1, 32, 0, 32, 32);   // b, adjacent
    track(2, 128, 0, 32, 32);  // c: a replacement for the 8-bit CLUT only
    track(3, 256, 0, 16, 16);  // two files for its key

    struct Case {
        const char *what;
        HdTextureDrawQuery q;
        int rc;
    };
    // A single upload must cover all that is drawn: u 24..40 has words 24..31 in a and 32..40 in
    // b, so neither will do. The three draws on c sample the same 32 words (64 texels at 8 bits,
    // 128 at 4 bits) and differ in the CLUT part of the key.
    const Case cases[] = {
        {"inside a", query(0, 0, 2, 4, 20, 4, 20), 1},
        {"across a and b", query(0, 0, 2, 24, 40, 4, 20), 0},
        {"inside b", query(0, 0, 2, 40, 50, 0, 31), 1},
        {"past the bottom of a", query(0, 0, 2, 4, 20, 20, 40), 0},
        {"c as 8-bit with its CLUT", query(128, 0, 1, 0, 63, 0, 31), 1},
        {"c as 15-bit", query(128, 0, 2, 0, 31, 0, 31), 0},
        {"c as 4-bit", query(128, 0, 0, 0, 127, 0, 31), 0},
        {"the ambiguous key", query(256, 0, 2, 0, 15, 0, 15), 2},
        {"nothing tracked there", query(512, 256, 2, 0, 15, 0, 15), 0},
    };
    for (const Case &k : cases) {
        HdTextureMatch m;
        // A value no upload here has, to show that a result other than 1 resets the output.
        m.upload_id = 99;
        EXPECT_EQ(match(k.q, &m), k.rc) << k.what;
        if (k.rc != 1) {
            EXPECT_EQ(m.upload_id, 0u) << k.what;
        }
    }

    // A write over part of what a draw samples ends its match; the untouched rest still matches.
    hd_texture_pack_invalidate(pack.get(), 0, 0, 8, 8);
    EXPECT_EQ(match(query(0, 0, 2, 4, 20, 4, 20)), 0);
    HdTextureMatch m;
    // Starts at (8, 8), just past the overwritten square; the L-shaped rest of a still covers it,
    // under the same id and hash.
    ASSERT_EQ(match(query(0, 0, 2, 8, 20, 8, 20), &m), 1);
    EXPECT_EQ(m.upload_id, 1u);
    EXPECT_EQ(m.texture_hash, a);
    EXPECT_EQ(fs::path(m.path), dir.path() / hex_name(a, 0));
    // The result pointer may be null. Case 0 samples from (4, 4), inside the overwritten square,
    // while case 2 lies in b, which was not touched.
    EXPECT_EQ(hd_texture_pack_match(pack.get(), &cases[0].q, nullptr), 0);
    EXPECT_EQ(hd_texture_pack_match(pack.get(), &cases[2].q, nullptr), 1);
}

TEST_F(MatchTest, TheOriginIsFoundInWhicheverFragmentHoldsIt) {
    open({{crc(0, 32, 16), 0}});
    track(0, 1020, 0, 32, 16);  // fragments x 1020..1023 (source 0) and 0..27 (source 4)
    HdTextureMatch m;
    ASSERT_EQ(match(query(0, 0, 2, 4, 10, 4, 8), &m), 1);
    // Origin = source + (position - fragment start): 4 + (4 - 0) = 8.
    EXPECT_EQ(std::tie(m.origin_x, m.origin_y), std::make_tuple(u16{8}, u16{4}));
    ASSERT_EQ(match(query(960, 0, 2, 61, 66, 0, 3), &m), 1);  // from 1021 across the edge
    // The first texel, 1021, lies in the left part of the upload: 0 + (1021 - 1020) = 1.
    EXPECT_EQ(std::tie(m.origin_x, m.origin_y), std::make_tuple(u16{1}, u16{0}));
}

TEST_F(MatchTest, OverlappingUploadsFromASavedStateAreAmbiguousWhenBothMatch) {
    const u32 a = crc(0, 16, 16), b = crc(1, 16, 16);
    open({{a, 0}});
    // Builds an "HDT1" block by hand with two 16 x 16 uploads on the same rectangle at (100, 100),
    // ids 1 and 2, next id 3. Loading replaces the earlier tracking, so the calls don't add up.
    auto load_two = [&](u32 second_crc) {
        std::vector<u8> block;
        auto put = [&](u64 v, int bytes) {
            for (int i = 0; i < bytes; ++i) block.push_back(static_cast<u8>(v >> (8 * i)));
        };
        put(0x31544448, 4), put(1, 4), put(3, 8), put(2, 4), put(0, 4);
        for (auto [id, c] : {std::pair<u64, u32>{1, a}, {2, second_crc}}) {
            put(id, 8), put(c, 4), put(16, 2), put(16, 2), put(1, 4);
            put(100, 2), put(100, 2), put(16, 2), put(16, 2), put(0, 2), put(0, 2);
        }
        ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), block.data(), block.size()), 1);
    };
    // 64 + 36 = 100 and 64 + 51 = 115, exactly the shared rectangle.
    const HdTextureDrawQuery q = query(64, 0, 2, 36, 51, 100, 115);
    load_two(b);
    HdTextureMatch m;
    ASSERT_EQ(match(q, &m), 1);  // only a has a replacement
    EXPECT_EQ(m.upload_id, 1u);
    // Both uploads now carry a's CRC. They lead to the same file, yet two matching uploads give 2
    // and no path.
    load_two(a);
    EXPECT_EQ(match(q, &m), 2);
    EXPECT_EQ(m.path, nullptr);
}

TEST_F(MatchTest, InvalidArgumentsAndRawGpuState) {
    open({{crc(0, 64, 64), clut(1)}});
    track(0, 960, 256, 64, 64);
    const HdTextureDrawQuery good = query(960, 256, 1, 0, 127, 0, 63);
    EXPECT_EQ(match(good), 1);
    HdTextureDrawQuery depth3 = good, no_vram = good, short_vram = good;
    depth3.depth = 3;
    no_vram.vram = nullptr;
    // One word less than 1024 * 512 = 524288; a partial image is refused even though the CLUT
    // would lie inside it.
    short_vram.vram_words = 524287;
    for (const HdTextureDrawQuery *q : {&depth3, &no_vram, &short_vram}) {
        HdTextureMatch m;
        m.upload_id = 7;
        EXPECT_EQ(hd_texture_pack_match(pack.get(), q, &m), -1);
        EXPECT_EQ(m.upload_id, 0u);
    }
    EXPECT_EQ(hd_texture_pack_match(nullptr, &good, nullptr), -1);
    EXPECT_EQ(hd_texture_pack_match(pack.get(), nullptr, nullptr), -1);

    // Texpage bits: page x 15 * 64, page y 256, 8-bit.
    const u16 texpage = 15 | 1 << 4 | 1 << 7;
    HdTextureMatch m;
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), texpage, 32, 500, 0, 127, 0, 63, vram.data(), vram.size(), &m), 1);
    EXPECT_EQ(m.upload_id, 1u);
    m.upload_id = 7;
    // 1 | 3 = 3 in the depth bits, the value refused above, and the output is reset here too.
    EXPECT_EQ(hd_texture_pack_match_draw(pack.get(), texpage | 3 << 7, 32, 500, 0, 127, 0, 63, vram.data(), vram.size(), &m), -1);
    EXPECT_EQ(m.upload_id, 0u);
}

}  // namespace
