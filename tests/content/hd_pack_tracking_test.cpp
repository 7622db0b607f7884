// Upload tracking: fragments left by later writes, the cell grid, and a seeded model run
// against a per-texel owner map (tracking invariants and draw matches).
#include <zlib.h>

#include <algorithm>
#include <map>
#include <set>

#include "hd_pack_invariants.h"

namespace {

using namespace hdtest;

// Flat copy of a Fragment with a defaulted ==, so whole lists can be compared in one EXPECT_EQ. x,
// y, w, h place the piece in VRAM; sx, sy say where its top left texel sits inside the uploaded
// image.
struct Frag {
    u32 x, y, w, h, sx, sy;
    bool operator==(const Frag &) const = default;
};

// Keeps the stored order, so comparing the result also pins the order in which pieces are
// produced.
std::vector<Frag> frags(const Upload &u) {
    std::vector<Frag> out;
    for (const Fragment &f : u.fragments) out.push_back({f.r.x, f.r.y, f.r.w, f.r.h, f.source_x, f.source_y});
    return out;
}

std::ostream &operator<<(std::ostream &os, const Frag &f) {
    return os << "(" << f.x << "," << f.y << " " << f.w << "x" << f.h << " src " << f.sx << "," << f.sy << ")";
}

// A pack over one placeholder file; tracking does not need entries.
struct TrackingTest : ::testing::Test {
    qmtest::TempDir dir;
    PackPtr pack;
    // Large enough for a full 1024 x 512 upload. track() passes the whole buffer whatever the
    // rectangle, so the CRC has to cover just the first w * h words.
    std::vector<u16> words = std::vector<u16>(1024 * 512, 0x1234);
    void SetUp() override {
        touch(dir.path() / "0-0.png");
        pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    const Tracking &t() const { return pack->tracking; }
    // Uses EXPECT rather than ASSERT because a fatal assertion cannot return from a function that
    // has a result.
    u32 track(u16 x, u16 y, u16 w, u16 h) {
        u32 crc = 0;
        EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), x, y, w, h, words.data(), words.size(), &crc), 1);
        return crc;
    }
    std::vector<u64> ids() const {
        std::vector<u64> out;
        for (const Upload &u : t().uploads) out.push_back(u.id);
        return out;
    }
};

TEST_F(TrackingTest, AnUploadAcrossBothEdgesSplitsIntoFourFragments) {
    // 1000 + 48 runs 24 columns past 1024, and 500 + 20 runs 8 rows past 512. The pieces are
    // therefore 24 wide on both sides, 12 rows high at the bottom edge and 8 at the top.
    const u32 crc = track(1000, 500, 48, 20);
    EXPECT_EQ(crc, hd_texture_crc32_words_le(words.data(), 48 * 20));
    ASSERT_EQ(t().uploads.size(), 1u);
    const Upload &u = t().uploads[0];
    EXPECT_EQ(u.id, 1u);
    const std::vector<Frag> want = {{1000, 500, 24, 12, 0, 0},
                                    {0, 500, 24, 12, 24, 0},
                                    {1000, 0, 24, 8, 0, 12},
                                    {0, 0, 24, 8, 24, 12}};
    EXPECT_EQ(frags(u), want);
    // The bounds are a plain box that does not wrap: pieces in all four corners stretch it over
    // the whole of VRAM.
    EXPECT_EQ(std::tie(u.bounds.x, u.bounds.y, u.bounds.w, u.bounds.h), std::make_tuple(0u, 0u, 1024u, 512u));
    expect_consistent(t());
}

TEST_F(TrackingTest, OutOfRangeUploadsAreRefusedUnchanged) {
    struct Case {
        u16 w, h;
        size_t words;
    };
    // The first four cases supply enough words, so the size alone must cause the refusal. The last
    // has a legal size but 15 words where 4 x 4 needs 16.
    for (const Case &c : {Case{1025, 1, 2000}, Case{0, 1, 10}, Case{1, 513, 1000}, Case{1, 0, 10}, Case{4, 4, 15}}) {
        // Starts at a non-zero value to show that a refusal writes 0 instead of leaving the output
        // alone.
        u32 crc = 99;
        EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, c.w, c.h, words.data(), c.words, &crc), 0);
        EXPECT_EQ(crc, 0u);
    }
    EXPECT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, 4, 4, nullptr, 16, nullptr), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(nullptr, 0, 0, 4, 4, words.data(), 16, nullptr), 0);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
    track(0, 0, 1024, 512);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 1u);
    expect_consistent(t());
}

TEST_F(TrackingTest, AWriteInsideAnUploadLeavesTheFourPiecesAround) {
    track(100, 100, 16, 16);
    // The hole spans 106 to 110 on both axes of an upload spanning 100 to 116. Full-width strips
    // of 6 rows remain above and below, and blocks 6 wide and 4 high remain left and right.
    hd_texture_pack_invalidate(pack.get(), 106, 106, 4, 4);
    ASSERT_EQ(t().uploads.size(), 1u);
    const std::vector<Frag> want = {{100, 100, 16, 6, 0, 0},
                                    {100, 110, 16, 6, 0, 10},
                                    {100, 106, 6, 4, 0, 6},
                                    {110, 106, 6, 4, 10, 6}};
    EXPECT_EQ(frags(t().uploads[0]), want);
    // The remaining pieces still reach all four sides, so the box does not shrink.
    const Rect &b = t().uploads[0].bounds;
    EXPECT_EQ(std::tie(b.x, b.y, b.w, b.h), std::make_tuple(100u, 100u, 16u, 16u));
    expect_consistent(t());
}

TEST_F(TrackingTest, OverwrittenUploadsLeaveAndTheRestKeepTheirOrder) {
    track(0, 0, 64, 64);      // id 1
    track(200, 0, 64, 64);    // id 2
    track(400, 0, 64, 64);    // id 3
    // Spans x 190 to 290, which swallows id 2 (200 to 264) whole and stops short of id 3.
    hd_texture_pack_invalidate(pack.get(), 190, 0, 100, 100);
    EXPECT_EQ(ids(), (std::vector<u64>{1, 3}));
    expect_consistent(t());

    track(400, 0, 64, 64);  // exactly over id 3
    EXPECT_EQ(ids(), (std::vector<u64>{1, 4}));
    EXPECT_EQ(t().uploads[1].fragments.size(), 1u);

    // Writes along an edge touch nothing.
    hd_texture_pack_invalidate(pack.get(), 64, 0, 10, 64);
    hd_texture_pack_invalidate(pack.get(), 0, 64, 64, 10);
    hd_texture_pack_invalidate(pack.get(), 0, 0, 0, 10);
    // A width above 1024 is ignored, not clamped: a clamped write would have cut the top ten rows
    // from both uploads.
    hd_texture_pack_invalidate(pack.get(), 0, 0, 1025, 10);
    hd_texture_pack_invalidate(nullptr, 0, 0, 10, 10);
    ASSERT_EQ(t().uploads.size(), 2u);
    EXPECT_EQ(t().uploads[0].fragments.size(), 1u);
    EXPECT_EQ(t().uploads[0].bounds.w, 64u);

    // A wrapped write reaches the far corner.
    hd_texture_pack_invalidate(pack.get(), 1020, 510, 8, 4);
    // The write wraps to a 4 x 2 bite at (0, 0). What is left of id 1 is a 60 x 2 strip beside the
    // bite and the 64 x 62 block below it.
    EXPECT_EQ(t().uploads[0].fragments.size(), 2u);
    expect_consistent(t());

    hd_texture_pack_reset_tracking(pack.get());
    hd_texture_pack_reset_tracking(nullptr);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
    expect_consistent(t());
    track(0, 0, 8, 8);
    // A reset empties the list but does not restart the numbering: ids 1 to 4 were used, so the
    // next is 5.
    EXPECT_EQ(ids(), (std::vector<u64>{5}));
}

// ---- seeded model ----

struct Owner {
    // 0 means that no upload owns the texel; real ids start at 1.
    u64 id = 0;
    u16 sx = 0, sy = 0;
};

struct Op {
    bool upload;
    u16 x, y, w, h;
    // Set for uploads only, before the run starts, because the replacement file names are built
    // from it.
    u32 crc = 0;
};

// Upload and write rectangles, mostly small, sometimes across the edges or huge.
Op random_op(std::mt19937 &rng) {
    Op op{};
    op.upload = rng() % 10 < 6;
    const u32 kind = rng() % 100;
    // The unreduced draw gives coordinates up to 65535, so positions outside VRAM must wrap as
    // well.
    op.x = static_cast<u16>(kind < 5 ? rng() : rng() % 1024);
    op.y = static_cast<u16>(kind < 5 ? rng() : rng() % 512);
    if (kind < 1) {
        // The + 1 rules out empty rectangles and the moduli cap the size at 1024 x 512, so the
        // model can demand that each upload is accepted.
        op.w = static_cast<u16>(rng() % 1024 + 1);
        op.h = static_cast<u16>(rng() % 512 + 1);
    } else {
        op.w = static_cast<u16>(rng() % 96 + 1);
        op.h = static_cast<u16>(rng() % 96 + 1);
    }
    return op;
}

// The words of upload number `index`: a cheap generator, for uploads of up to 512 K words.
std::vector<u16> upload_words(size_t index, size_t count) {
    // minstd_rand replaces a seed of 0 with 1, so without the + 1 uploads 0 and 1 would draw the
    // same sequence. The same index and count must give the same words, as the test generates them
    // once for the CRC and again for the upload.
    std::minstd_rand rng(static_cast<unsigned>(index + 1));
    std::vector<u16> w(count);
    for (u16 &v : w) v = static_cast<u16>(rng() >> 8);
    return w;
}

TEST(HdPackModel, TenThousandOperationsAgreeWithAPerTexelOwnerMap) {
    constexpr int kOps = 10000, kDraws = 10000;
    std::mt19937 rng(6001);
    std::vector<Op> ops(kOps);
    for (size_t i = 0; i < ops.size(); ++i) {
        ops[i] = random_op(rng);
        if (ops[i].upload) {
            const std::vector<u16> w = upload_words(i, size_t{ops[i].w} * ops[i].h);
            ops[i].crc = static_cast<u32>(crc32(0, reinterpret_cast<const Bytef *>(w.data()), static_cast<uInt>(w.size() * 2)));
        }
    }
    // Two thirds of the uploads have replacements, for a 15-bit draw and for the two CLUTs.
    const std::vector<u16> vram = random_vram(77);
    // Position and depth must agree with clut_x, clut_y and depth in the draws below, or the
    // hashes in the file names would match no draw.
    const u32 clut4 = hd_texture_hash_clut(vram.data(), vram.size(), 320, 480, 0);
    const u32 clut8 = hd_texture_hash_clut(vram.data(), vram.size(), 1000, 490, 1);
    qmtest::TempDir dir;
    // A key holds the upload's CRC in the high 32 bits and the CLUT hash in the low 32, with 0 for
    // a 15-bit draw. It records which replacements exist and is what the expected matches are
    // looked up in.
    std::set<u64> keys;
    for (const Op &op : ops)
        if (op.upload && rng() % 3 != 0)
            for (u32 clut : {0u, clut4, clut8})
                if (rng() % 5 != 0 && keys.insert(u64{op.crc} << 32 | clut).second) touch(dir.path() / hex_name(op.crc, clut));
    PackPtr pack = open_pack(dir.path());
    ASSERT_TRUE(pack);

    std::vector<Owner> owner(1024 * 512);
    std::map<u64, u32> crc_of;
    // Mirrors the pack's own numbering: it starts at 1 and advances on uploads only, since ids are
    // compared directly.
    u64 next_id = 1;
    for (size_t i = 0; i < ops.size(); ++i) {
        const Op &op = ops[i];
        if (op.upload) {
            const std::vector<u16> w = upload_words(i, size_t{op.w} * op.h);
            u32 crc = 0;
            ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), op.x, op.y, op.w, op.h, w.data(), w.size(), &crc), 1);
            ASSERT_EQ(crc, op.crc);
            crc_of[next_id] = crc;
        } else {
            hd_texture_pack_invalidate(pack.get(), op.x, op.y, op.w, op.h);
        }
        for (u32 r = 0; r < op.h; ++r)
            for (u32 c = 0; c < op.w; ++c) {
                // The masks wrap as VRAM does: column 1020 + 10 lands on 6. A plain write resets
                // the texel to id 0.
                Owner &o = owner[((op.y + r) & 511) * 1024 + ((op.x + c) & 1023)];
                o = op.upload ? Owner{next_id, static_cast<u16>(c), static_cast<u16>(r)} : Owner{};
            }
        if (op.upload) ++next_id;
        // The full comparison walks 524288 texels, so it runs once per 500 operations. The second
        // condition covers the last operation if kOps stops being a multiple of 500.
        if (i % 500 == 499 || i + 1 == ops.size()) {
            ASSERT_NO_FATAL_FAILURE(expect_consistent(pack->tracking)) << "after op " << i;
            // The fragments hold exactly the texels the owner map gives each upload.
            std::vector<Owner> seen(owner.size());
            for (const Upload &u : pack->tracking.uploads)
                for (const Fragment &f : u.fragments)
                    for (u32 y = f.r.y; y < f.r.y + f.r.h; ++y)
                        for (u32 x = f.r.x; x < f.r.x + f.r.w; ++x)
                            seen[y * 1024 + x] = Owner{u.id, static_cast<u16>(f.source_x + x - f.r.x),
                                                       static_cast<u16>(f.source_y + y - f.r.y)};
            for (size_t k = 0; k < owner.size(); ++k)
                ASSERT_TRUE(seen[k].id == owner[k].id && seen[k].sx == owner[k].sx && seen[k].sy == owner[k].sy)
                    << "texel " << k % 1024 << "," << k / 1024 << " after op " << i;
        }
    }

    int hits = 0;
    for (int d = 0; d < kDraws; ++d) {
        HdTextureDrawQuery q{};
        q.depth = static_cast<u8>(rng() % 3);
        // One VRAM word holds 4, 2 or 1 texels at depth 0, 1 or 2, so u >> shift turns a texel
        // column into a word column.
        const u32 shift = q.depth == 0 ? 2 : q.depth == 1 ? 1 : 0;
        // Aim at a texel of a live upload most of the time.
        u32 tx = rng() % 1024, ty = rng() % 512;
        if (!pack->tracking.uploads.empty() && rng() % 4 != 0) {
            const Upload &u = pack->tracking.uploads[rng() % pack->tracking.uploads.size()];
            const Fragment &f = u.fragments[rng() % u.fragments.size()];
            tx = f.r.x + rng() % f.r.w;
            ty = f.r.y + rng() % f.r.h;
        }
        q.page_x = static_cast<u16>(tx / 64 * 64);
        q.page_y = static_cast<u16>(ty >= 256 ? 256 : 0);
        // Cannot overflow the byte: the page snap leaves at most 63 words, and at depth 0 that
        // gives (63 << 2) + 3 = 255.
        q.u_min = static_cast<u8>(((tx - q.page_x) << shift) + rng() % (1u << shift));
        q.v_min = static_cast<u8>(ty - q.page_y);
        q.u_max = static_cast<u8>(q.u_min + rng() % 24);  // may wrap past 255
        q.v_max = static_cast<u8>(q.v_min + rng() % 24);
        q.clut_x = q.depth == 0 ? 320 : 1000;
        q.clut_y = q.depth == 0 ? 480 : 490;
        q.vram = vram.data();
        q.vram_words = vram.size();

        // The model: every sampled word has one owner whose key has a replacement.
        const u64 first_owner = owner[((q.page_y + q.v_min) & 511) * 1024 + ((q.page_x + (q.u_min >> shift)) & 1023)].id;
        bool one_owner = true;
        auto sample = [&](u32 u, u32 v) {
            one_owner &= owner[((q.page_y + v) & 511) * 1024 + ((q.page_x + (u >> shift)) & 1023)].id == first_owner;
        };
        // The exit test follows the sample because the maxima are inclusive and may have wrapped
        // below the minima. With u from 250 to 4 the inner loop visits 250 to 255, then 0 to 4; a
        // u <= u_max condition would visit nothing.
        for (u32 v = q.v_min;; v = (v + 1) & 255) {
            for (u32 u = q.u_min;; u = (u + 1) & 255) {
                sample(u, v);
                if (u == q.u_max) break;
            }
            if (v == q.v_max) break;
        }
        const u32 clut = q.depth == 2 ? 0 : q.depth == 0 ? clut4 : clut8;
        const u64 id = one_owner ? first_owner : 0;
        // The id test comes first so that crc_of[id] is not evaluated for 0, which would insert an
        // entry for an upload that does not exist.
        const bool expect = id != 0 && keys.count(u64{crc_of[id]} << 32 | clut);

        HdTextureMatch m;
        const int rc = hd_texture_pack_match(pack.get(), &q, &m);
        ASSERT_EQ(rc, expect ? 1 : 0) << "draw " << d;
        if (rc == 1) {
            ++hits;
            // The reported origin is the place of the draw's first sampled word inside its upload,
            // counted in words rather than texels.
            const Owner &first = owner[((q.page_y + q.v_min) & 511) * 1024 + ((q.page_x + (q.u_min >> shift)) & 1023)];
            ASSERT_EQ(m.upload_id, id);
            ASSERT_EQ(m.texture_hash, crc_of[id]);
            ASSERT_EQ(m.clut_hash, clut);
            ASSERT_EQ(m.origin_x, first.sx);
            ASSERT_EQ(m.origin_y, first.sy);
        }
    }
    EXPECT_GT(hits, kDraws / 10);  // the run exercised matches, not only misses
}

}  // namespace
