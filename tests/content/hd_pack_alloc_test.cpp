// Memory exhaustion inside the pack's C interface: every allocation of a call is made to fail
// in turn. No exception may leave the call; tracking is either fully updated, emptied (for
// uploads and writes) or left exactly as it was (for state loads and matching).
#include "alloc_failure.h"
#include "hd_pack_invariants.h"
#include "pack_create_memory.h"

namespace {

using namespace hdtest;

// The failure count lives outside the object, so spared() is static and has to be read while an
// Armed is still in scope.
struct Armed : qmtest::AllocFailAfter {
    using AllocFailAfter::AllocFailAfter;
    // Whether the call ran out of allocations before the failure was due.
    static bool spared() { return qmtest::alloc_fail_pending(); }
};

// All tests here start from `base`, the tracking bytes saved at the end of SetUp, so a failed call
// can be judged against known state.
struct AllocTest : ::testing::Test {
    qmtest::TempDir dir;
    PackPtr pack;
    std::vector<u16> words = random_vram(5);
    std::vector<u8> base;

    void SetUp() override {
        // The image is named after the CRC of the first 64 * 64 words, the same words the 64x64
        // uploads pass, so those uploads have a replacement to match.
        touch(dir.path() / hex_name(hd_texture_crc32_words_le(words.data(), 64 * 64), 0));
        pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
        // Uploads that a large write will cut into many pieces.
        for (u16 i = 0; i < 12; ++i)
            ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), static_cast<u16>(i * 80), static_cast<u16>(i * 30), 64, 64,
                                                   words.data(), words.size(), nullptr),
                      1);
        // The strip covers columns 20 to 27 over 512 rows and crosses just the first upload
        // (columns 0 to 63), so the saved state also holds an upload that was partly overwritten.
        hd_texture_pack_invalidate(pack.get(), 20, 0, 8, 512);
        base = save_state(pack.get());
    }
    // Call it outside an Armed scope: a state load allocates too, and the second test makes it
    // fail.
    void restore() { ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), base.data(), base.size()), 1); }
};

TEST_F(AllocTest, UploadsAndWritesEitherCompleteOrEmptyTheTracking) {
    // What the calls give with memory to spare.
    PackPtr reference = open_pack(dir.path());
    // A second pack loaded from the same bytes gives results that can be compared byte for byte
    // with those of the pack under test.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(reference.get(), base.data(), base.size()), 1);
    // Columns 100 to 699 and rows 40 to 239 overlap the SetUp uploads 1 to 7, counted from 0;
    // upload 8 starts at row 240 and is missed.
    ASSERT_EQ(hd_texture_pack_track_upload(reference.get(), 100, 40, 600, 200, words.data(), words.size(), nullptr), 1);
    const std::vector<u8> after_upload = save_state(reference.get());
    // Loading again drops the upload just made, so after_write shows the effect of the write
    // alone.
    ASSERT_EQ(hd_texture_pack_tracking_state_load(reference.get(), base.data(), base.size()), 1);
    hd_texture_pack_invalidate(reference.get(), 1000, 100, 600, 300);
    const std::vector<u8> after_write = save_state(reference.get());

    int failures = 0;
    for (int call = 0; call < 2; ++call) {
        // The loop has no upper bound: n grows until the call finishes before its failure is due.
        for (long n = 0;; ++n) {
            restore();
            // Both start nonzero: a crc of 0 later proves the call cleared it, and rc stays 1 for
            // the write, which returns nothing.
            u32 crc = 1;
            int rc = 1;
            bool spared;
            {
                // The inner scope disarms the failure before the checks below, which allocate
                // memory of their own.
                Armed armed(n);
                if (call == 0) rc = hd_texture_pack_track_upload(pack.get(), 100, 40, 600, 200, words.data(), words.size(), &crc);
                else hd_texture_pack_invalidate(pack.get(), 1000, 100, 600, 300);
                spared = Armed::spared();
            }
            ASSERT_NO_FATAL_FAILURE(expect_consistent(pack->tracking));
            if (spared) {
                ASSERT_EQ(rc, 1);
                EXPECT_EQ(save_state(pack.get()), call == 0 ? after_upload : after_write);
                break;
            }
            ++failures;
            if (call == 0) {
                ASSERT_EQ(rc, 0) << "allocation " << n;
                EXPECT_EQ(crc, 0u);
            }
            EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u) << "allocation " << n;
            // A 4x4 upload of 16 words shows that emptied tracking still accepts work; SetUp made
            // twelve uploads, hence the 13 below.
            ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 0, 0, 4, 4, words.data(), 16, nullptr), 1);
            EXPECT_GE(pack->tracking.uploads.back().id, 13u);  // ids are not reused
        }
    }
    // Guards against an empty pass: if neither call allocated, both would be spared at n = 0 with
    // nothing tested.
    EXPECT_GT(failures, 2);
}

TEST_F(AllocTest, StateLoadsAndMatchesLeaveTrackingAsItWas) {
    restore();
    // One more upload makes the current state differ from `base`, so an untouched tracking can be
    // told from a loaded one.
    hd_texture_pack_track_upload(pack.get(), 500, 400, 64, 64, words.data(), words.size(), nullptr);
    const std::vector<u8> before = save_state(pack.get());
    // At one word per texel the query covers columns 508 to 548 and rows 406 to 456, inside the
    // 64x64 upload just placed at 500, 400.
    HdTextureDrawQuery q{};
    q.page_x = 448;
    q.page_y = 256;
    q.depth = 2;
    q.u_min = 60;
    q.u_max = 100;
    q.v_min = 150;
    q.v_max = 200;
    q.vram = words.data();
    q.vram_words = words.size();
    ASSERT_EQ(hd_texture_pack_match(pack.get(), &q, nullptr), 1);
    for (long n = 0;; ++n) {
        int loaded, matched;
        bool spared;
        // Left uninitialised, so the null path checked below must have been written by the failing
        // match.
        HdTextureMatch m;
        {
            Armed armed(n);
            loaded = hd_texture_pack_tracking_state_load(pack.get(), base.data(), base.size());
            spared = Armed::spared();
        }
        // Only the load decides the end, because once it succeeds the tracking is `base` and no
        // longer `before`.
        if (spared) break;
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(save_state(pack.get()), before) << "allocation " << n;
        {
            Armed armed(n);
            matched = hd_texture_pack_match(pack.get(), &q, &m);
        }
        // The match may need fewer allocations than the load, so for larger n it can succeed while
        // the load still fails.
        EXPECT_TRUE(matched == 0 || matched == 1) << matched;
        if (matched == 0) {
            EXPECT_EQ(m.path, nullptr);
        }
    }
    EXPECT_EQ(save_state(pack.get()), base);
}

TEST(HdPackCreateMemory, CreationThatRunsOutOfMemoryFailsWithTheExceptionsText) {
    // Both layouts; each lists folders (the probe, the replacement folders, the images).
    qmtest::TempDir flat, indexed;
    for (unsigned i = 0; i < 3; ++i) touch(flat.path() / "pack" / hex_name(i + 1, i));
    // The index lies beside "pack", so creating the flat pack also goes through the fallback to
    // the parent folder.
    write_text(flat.path() / "Hashes.ini", "1-0 = first\n");
    write_text(indexed.path() / "Hashes.ini", "2-1 = second\n");
    for (unsigned i = 0; i < 3; ++i) touch(indexed.path() / "x-texture-replacements" / hex_name(i + 1, i));
    touch(indexed.path() / "y-texture-replacements.png");  // a file, not a folder
    for (const fs::path &root : {flat.path() / "pack", indexed.path()}) {
        SCOPED_TRACE(root.string());
        contenttest::creation_fails_in_turn<PackPtr>(
            [&](HdTexturePack **p, char *error, size_t size) {
                return hd_texture_pack_create(root.c_str(), p, error, size);
            },
            [](HdTexturePack *pack) {
                HdTexturePackInfo info;
                hd_texture_pack_get_info(pack, &info);
                // A creation that succeeds must be complete: three images, and the one index line
                // that names one of them.
                EXPECT_EQ(info.png_count, 3u);
                EXPECT_EQ(info.index_count, 1u);
            });
    }
}

}  // namespace
