// The "HDT1" tracking block: round trips, every refusal leaving the tracking as it was, a
// block at the fragment limit, an independent checker and seeded mutations.
#include <cstdlib>
#include <cstring>

#include "hd_pack_invariants.h"

namespace {

using namespace hdtest;

// Writes blocks field by field.
struct Block {
    // Fields land in call order, so a chain of calls spells out the layout; tests take the bytes
    // from here.
    std::vector<u8> b;
    // Keeps the low 16 bits of v, low byte first. The wide parameter lets tests pass values such
    // as 1025 that the format can hold but the loader refuses.
    Block &u16le(u32 v) {
        b.push_back(static_cast<u8>(v));
        b.push_back(static_cast<u8>(v >> 8));
        return *this;
    }
    Block &u32le(u32 v) { return u16le(v & 0xFFFF).u16le(v >> 16); }
    Block &u64le(u64 v) { return u32le(static_cast<u32>(v)).u32le(static_cast<u32>(v >> 32)); }
    // 24 bytes: magic, version, next id, upload count, reserved. In little-endian order the
    // magic's bytes read "HDT1". The defaults give a valid version and reserved field, which the
    // refusal cases override.
    Block &header(u64 next_id, u32 count, u32 reserved = 0, u32 version = 1) {
        return u32le(0x31544448).u32le(version).u64le(next_id).u32le(count).u32le(reserved);
    }
    // 20 bytes, to be followed by as many frag() calls as the count says; the builder doesn't
    // check this, so tests can make the two disagree.
    Block &upload(u64 id, u32 crc, u32 w, u32 h, u32 fragments) { return u64le(id).u32le(crc).u16le(w).u16le(h).u32le(fragments); }
    // 12 bytes: the rectangle in VRAM, then where its top left corner lies within the upload.
    Block &frag(u32 x, u32 y, u32 w, u32 h, u32 sx, u32 sy) { return u16le(x).u16le(y).u16le(w).u16le(h).u16le(sx).u16le(sy); }
};

struct StateTest : ::testing::Test {
    qmtest::TempDir dir;
    PackPtr pack;
    std::vector<u16> words = random_vram(3);
    void SetUp() override {
        // No test of this fixture matches a draw, so one empty file is enough content for the
        // pack.
        touch(dir.path() / "0-0.png");
        pack = open_pack(dir.path());
        ASSERT_TRUE(pack);
    }
    // The offset gives uploads different content. The word count passed is all that remains of the
    // vector, usually far more than w * h, and tracking accepts that.
    void track(u16 x, u16 y, u16 w, u16 h, size_t offset = 0) {
        ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), x, y, w, h, words.data() + offset, words.size() - offset, nullptr), 1);
    }
    // A tracking of several uploads, wrapped and partly overwritten ones among them.
    void fill() {
        // Crosses both edges: 1000 + 48 - 1024 = 24 and 500 + 20 - 512 = 8, so its pieces lie in
        // all four corners of VRAM.
        track(1000, 500, 48, 20);
        track(100, 100, 64, 64, 1);
        track(300, 0, 32, 256, 2);
        // A hole strictly inside the 64 x 64 upload, which leaves it in several fragments.
        hd_texture_pack_invalidate(pack.get(), 110, 110, 8, 8);
        // A full-height strip through x 1010..1013, cutting the right-hand pieces of the first
        // upload (x 1000..1023) in two.
        hd_texture_pack_invalidate(pack.get(), 1010, 0, 4, 512);
        // The smallest upload possible, tracked after the writes; all four uploads survive, as the
        // round trip test counts.
        track(600, 300, 1, 1, 3);
    }
};

TEST_F(StateTest, TrackingRoundTripsIntoAnotherPack) {
    fill();
    const std::vector<u8> block = save_state(pack.get());
    ASSERT_EQ(hd_texture_pack_tracking_state_check(block.data(), block.size()), 1);
    PackPtr other = open_pack(dir.path());
    ASSERT_EQ(hd_texture_pack_tracking_state_load(other.get(), block.data(), block.size()), 1);
    const Tracking &a = pack->tracking, &b = other->tracking;
    ASSERT_EQ(b.uploads.size(), a.uploads.size());
    EXPECT_EQ(b.next_upload_id, a.next_upload_id);
    // Compared by position, so loading must keep the order of uploads and of their fragments as
    // well as their values.
    for (size_t i = 0; i < a.uploads.size(); ++i) {
        const Upload &x = a.uploads[i], &y = b.uploads[i];
        EXPECT_EQ(std::tie(x.id, x.crc, x.width, x.height), std::tie(y.id, y.crc, y.width, y.height));
        ASSERT_EQ(x.fragments.size(), y.fragments.size());
        for (size_t k = 0; k < x.fragments.size(); ++k) {
            const Fragment &f = x.fragments[k], &g = y.fragments[k];
            EXPECT_EQ(std::tie(f.r.x, f.r.y, f.r.w, f.r.h, f.source_x, f.source_y),
                      std::tie(g.r.x, g.r.y, g.r.w, g.r.h, g.source_x, g.source_y));
        }
    }
    // The block carries no bounds, cell lists or id map. Loading has to rebuild them, and the
    // field comparison above doesn't look at them.
    expect_consistent(b);
    EXPECT_EQ(save_state(other.get()), block);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(other.get()), 4u);

    // New uploads continue from the block's next id.
    const u64 next = b.next_upload_id;
    ASSERT_EQ(hd_texture_pack_track_upload(other.get(), 0, 0, 4, 4, words.data(), 16, nullptr), 1);
    EXPECT_EQ(b.uploads.back().id, next);

    // A null pack only validates.
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, block.data(), block.size()), 1);
}

TEST_F(StateTest, AnEmptyTrackingIsTheHeaderAlone) {
    const std::vector<u8> empty = Block{}.header(1, 0).b;
    // A null pack saves like one with nothing tracked: 24 bytes, next id 1, count 0.
    EXPECT_EQ(save_state(nullptr), empty);
    EXPECT_EQ(save_state(pack.get()), empty);

    // Loading an empty block forgets the uploads and takes its next id.
    fill();
    const std::vector<u8> later = Block{}.header(77, 0).b;
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), later.data(), later.size()), 1);
    EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack.get()), 0u);
    // The next id of 77 survives although no upload is left to derive it from.
    EXPECT_EQ(save_state(pack.get()), later);
    expect_consistent(pack->tracking);

    // Junk values, to show that a save refused for one null output still clears the other.
    u8 *data = reinterpret_cast<u8 *>(1);
    size_t size = 1;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), &data, nullptr), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack.get(), nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
}

TEST_F(StateTest, DamagedBlocksAreRefusedAndChangeNothing) {
    // One good upload of two fragments, as the base every case varies.
    auto good = [](u64 next = 3) {
        // The id is 2, so the next id must be at least 3; the cases with 2 and 0 vary just that.
        return Block{}.header(next, 1).upload(2, 0xABCD, 16, 8, 2).frag(0, 0, 16, 4, 0, 0).frag(0, 4, 16, 4, 0, 4);
    };
    // A one-row upload with one fragment, for the horizontal limits. Two sums must stay within
    // bounds: sx + w within the upload (1000 + 24 = 1024 passes, 1001 + 24 = 1025 fails) and x + w
    // within VRAM (1000 + 25 = 1025 fails).
    auto one_frag = [](u32 x, u32 w, u32 sx, u32 width) {
        return Block{}.header(2, 1).upload(1, 0, width, 1, 1).frag(x, 0, w, 1, sx, 0).b;
    };
    // Uploads of 20 fragments each (tested against the bitmap): 1 x 2 columns side by side
    // across a 64-word boundary, the last one moved onto the first when `overlap` is set.
    auto many = [](int uploads, bool overlap) {
        Block b;
        b.header(uploads + 1, static_cast<u32>(uploads));
        for (int u = 1; u <= uploads; ++u) {
            b.upload(static_cast<u64>(u), 0, 64, 2, 20);
            for (u32 i = 0; i < 20; ++i) {
                // Columns 50..69 put the boundary between 63 and 64 in the middle. With overlap
                // set, column 19 returns to 50 while its source x stays 19, so the clash is in
                // VRAM alone.
                const u32 x = overlap && i == 19 ? 50 : 50 + i;
                b.frag(x, 7, 1, 2, i, 0);
            }
        }
        return b.b;
    };
    std::vector<u8> extra = good().b;
    extra.push_back(0);
    struct Case {
        const char *what;
        std::vector<u8> block;
        int valid;
    };
    // Overlap is refused within one upload but allowed between uploads. The case of three uploads
    // with the same 20 fragments therefore also fails if marks from one upload are still there
    // when the next is tested.
    const Case cases[] = {
        {"good", good().b, 1},
        {"one extra byte", extra, 0},
        {"next id equal to the largest id", good(2).b, 0},
        {"next id 0", good(0).b, 0},
        {"bad magic", Block{}.u32le(0x31544449).u32le(1).u64le(1).u32le(0).u32le(0).b, 0},
        {"version 2", Block{}.header(1, 0, 0, 2).b, 0},
        {"reserved not 0", Block{}.header(1, 0, 1).b, 0},
        {"count 8193", Block{}.header(1, 8193).b, 0},
        {"overlapping fragments", Block{}.header(3, 1).upload(2, 0, 16, 8, 2).frag(0, 0, 16, 5, 0, 0).frag(0, 4, 16, 4, 0, 4).b, 0},
        {"the same rectangles in two uploads",
         Block{}.header(9, 2).upload(1, 0, 16, 8, 1).frag(0, 0, 16, 8, 0, 0).upload(8, 0, 16, 8, 1).frag(0, 0, 16, 8, 0, 0).b, 1},
        {"20 disjoint fragments", many(1, false), 1},
        {"20 fragments, the last on the first", many(1, true), 0},
        {"the same 20 fragments in three uploads", many(3, false), 1},
        {"duplicate ids",
         Block{}.header(9, 2).upload(4, 0, 16, 8, 1).frag(0, 0, 16, 8, 0, 0).upload(4, 0, 16, 8, 1).frag(0, 0, 16, 8, 0, 0).b, 0},
        {"id 0", Block{}.header(3, 1).upload(0, 0, 16, 8, 1).frag(0, 0, 16, 8, 0, 0).b, 0},
        {"width 0", Block{}.header(3, 1).upload(1, 0, 0, 8, 1).frag(0, 0, 16, 8, 0, 0).b, 0},
        {"width 1025", Block{}.header(3, 1).upload(1, 0, 1025, 8, 1).frag(0, 0, 16, 8, 0, 0).b, 0},
        {"height 513", Block{}.header(3, 1).upload(1, 0, 16, 513, 1).frag(0, 0, 16, 8, 0, 0).b, 0},
        {"no fragments", Block{}.header(3, 1).upload(1, 0, 16, 8, 0).b, 0},
        {"source x 1000 at width 24", one_frag(0, 24, 1000, 1024), 1},
        {"source x 1001 at width 24", one_frag(0, 24, 1001, 1024), 0},
        {"x 1024", one_frag(1024, 1, 0, 1024), 0},
        {"width 0 fragment", one_frag(0, 0, 0, 1024), 0},
        {"past the right edge", one_frag(1000, 25, 0, 1024), 0},
        {"source y past the upload", Block{}.header(2, 1).upload(1, 0, 16, 8, 1).frag(0, 0, 16, 1, 0, 8).b, 0},
        {"taller than the upload", Block{}.header(2, 1).upload(1, 0, 16, 8, 1).frag(0, 0, 16, 9, 0, 0).b, 0},
        {"past the bottom edge", Block{}.header(2, 1).upload(1, 0, 16, 512, 1).frag(0, 500, 16, 13, 0, 0).b, 0},
    };
    fill();
    const std::vector<u8> before = save_state(pack.get());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(hd_texture_pack_tracking_state_check(c.block.data(), c.block.size()), c.valid);
        // Valid blocks are not loaded here: that would replace the tracking, and the later
        // comparisons with before would no longer hold.
        if (c.valid) continue;
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack.get(), c.block.data(), c.block.size()), 0);
        EXPECT_EQ(save_state(pack.get()), before);
    }
    // Cut short anywhere, inside any field.
    const std::vector<u8> whole = good().b;
    // Runs from 0 to 67 of the 68 bytes (24 + 20 + 2 * 12). The comparison with before follows
    // once after the loop, as any partial load would still show then.
    for (size_t n = 0; n < whole.size(); ++n) {
        EXPECT_EQ(hd_texture_pack_tracking_state_check(whole.data(), n), 0) << n;
        EXPECT_EQ(hd_texture_pack_tracking_state_load(pack.get(), whole.data(), n), 0) << n;
    }
    // A null pointer is refused even with the length of a full header.
    EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 24), 0);
    EXPECT_EQ(save_state(pack.get()), before);
    expect_consistent(pack->tracking);
}

// Uses no fixture, since checking a block needs its bytes and no pack.
TEST(HdPackState, BlocksAtTheFragmentLimit) {
    // 262,144 disjoint fragments of 2 x 1 words in one upload tile all of VRAM. Checking them
    // pairwise would take minutes; it must stay linear.
    auto tiles = [](u32 count) {
        Block b;
        b.header(2, 1).upload(1, 0, 1024, 512, count);
        for (u32 i = 0; i < count; ++i) {
            const u32 x = (i % 512) * 2, y = (i / 512) % 512;
            b.frag(x, y, 2, 1, x, y);
        }
        return b.b;
    };
    const std::vector<u8> full = tiles(262144);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(full.data(), full.size()), 1);
    // At 24 + 20 + 262145 * 12 = 3,145,784 bytes this is far below 8 MiB, so the block's size is
    // not what gets it refused.
    const std::vector<u8> over = tiles(262145);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(over.data(), over.size()), 0);

    // One fragment too many spread over two uploads, and a block above 8 MiB.
    Block two;
    // The first upload alone is at the limit and valid. The second is well formed too, and overlap
    // between uploads is allowed, so the refusal shows that the limit counts the fragments of the
    // whole block.
    two.header(3, 2).upload(1, 0, 1024, 512, 262144);
    for (u32 i = 0; i < 262144; ++i) two.frag((i % 512) * 2, i / 512, 2, 1, (i % 512) * 2, i / 512);
    two.upload(2, 0, 16, 8, 1).frag(0, 0, 16, 8, 0, 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(two.b.data(), two.b.size()), 0);
    std::vector<u8> huge = Block{}.header(1, 0).b;
    // One byte above 8 MiB, filled with zeros behind a header that is valid on its own.
    huge.resize((8u << 20) + 1);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(huge.data(), huge.size()), 0);
}

TEST_F(StateTest, AnIndependentCheckerAcceptsASavedBlock) {
    fill();
    const std::vector<u8> block = save_state(pack.get());
    const fs::path file = dir.path() / "tracking.hdt1";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the script reads it.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(block.data()), block.size());
    // run_python() leaves the status alone when it can't start a process, so a start value other
    // than 0 makes that case fail.
    int status = -1;
    const std::string out = run_python("hdt1 '" + file.string() + "'", &status);
    EXPECT_EQ(status, 0);
    // The script must report the upload count and the total number of fragments; the total is
    // summed from the pack's own record.
    EXPECT_EQ(out, "ok 4 " + std::to_string([&] {
                       size_t n = 0;
                       for (const Upload &u : pack->tracking.uploads) n += u.fragments.size();
                       return n;
                   }()) + "\n");
}

TEST_F(StateTest, SeededMutationsAreLoadedWholeOrNotAtAll) {
    fill();
    const std::vector<u8> real = save_state(pack.get());
    // A fixed seed, so the mutation number in a failure message can be found again by another run.
    std::mt19937 rng(108);
    int loaded = 0;
    PackPtr target = open_pack(dir.path());
    ASSERT_TRUE(target);
    // One 3 x 3 upload, unlike anything in the mutated block, so a refused load that changed
    // something would be noticed.
    ASSERT_EQ(hd_texture_pack_track_upload(target.get(), 5, 5, 3, 3, words.data(), 9, nullptr), 1);
    const std::vector<u8> before = save_state(target.get());
    for (int i = 0; i < 100000; ++i) {
        std::vector<u8> m = real;
        // One to four edits, each working on the result of the one before.
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 6) {
            case 0: m[rng() % m.size()] ^= static_cast<u8>(1u << (rng() % 8)); break;
            case 1: m[rng() % m.size()] = static_cast<u8>(rng()); break;
            // The new length runs from 0 to the current size, so a block can become empty or stay
            // as it is.
            case 2: m.resize(rng() % (m.size() + 1)); break;
            case 3: m.insert(m.begin() + rng() % (m.size() + 1), static_cast<u8>(rng())); break;
            case 4: {  // a small field value where a field may be
                const size_t at = rng() % m.size();
                // Writes 0, 1 or 2 and clears the byte after it, which makes a small 16-bit value
                // when the position is the low byte of a field.
                m[at] = static_cast<u8>(rng() % 3);
                if (at + 1 < m.size()) m[at + 1] = 0;
                break;
            }
            default: if (!m.empty()) m.erase(m.begin() + rng() % m.size()); break;
            }
            // Leaves the edit loop, not the switch: another edit would take rng() % 0. The empty
            // block still goes on to the check and the load.
            if (m.empty()) break;
        }
        const int valid = hd_texture_pack_tracking_state_check(m.data(), m.size());
        const int rc = hd_texture_pack_tracking_state_load(target.get(), m.data(), m.size());
        // The check and the load must agree on each mutation, so a caller can rely on the check's
        // answer before loading.
        ASSERT_EQ(rc, valid) << "mutation " << i;
        if (rc) {
            ++loaded;
            // An accepted block saves back byte for byte, so nothing in it was dropped, reordered
            // or corrected on the way in.
            ASSERT_EQ(save_state(target.get()), m) << "mutation " << i;
            // Picks the 1st, 5th, 9th and so on of the accepted blocks, as the full check walks
            // every upload and all 512 cells.
            if (loaded % 4 == 1) {
                // A failed ASSERT inside expect_consistent() returns from that function alone;
                // this wrapper makes it end the test as well.
                ASSERT_NO_FATAL_FAILURE(expect_consistent(target->tracking)) << "mutation " << i;
            }
            // Puts the starting state back, which the next refused mutation is compared with.
            ASSERT_EQ(hd_texture_pack_tracking_state_load(target.get(), before.data(), before.size()), 1);
        } else {
            ASSERT_EQ(save_state(target.get()), before) << "mutation " << i;
        }
    }
    // Without one accepted mutation the branch for successful loads would have tested nothing.
    EXPECT_GT(loaded, 0);
}

}  // namespace
