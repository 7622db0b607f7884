// The iso_* interface with the mod runtime's disc layer replaced by a fake plan.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "alloc_failure.h"
#include "cdrom/iso_interface.h"
#include "cdrom/iso_reader.h"
#include "disc/disc_builder.h"
#include "disc/fake_mod_plan.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using qmdisc::Bytes;
using qmdisc::fake_mod_plan;

// Closes the handle through the interface under test. unique_ptr does not call it for null, so a
// failed open needs no special case.
struct HandleCloser {
    void operator()(PS1::ISOReader *h) const { iso_close(h); }
};
using Handle = std::unique_ptr<PS1::ISOReader, HandleCloser>;

// The disc is written once for the suite and the tests only read it. The fake plan is shared by
// the whole process, so it is emptied around each test; a test that needs a plan fills it before
// opening its handle.
class IsoInterface : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<qmtest::TempDir>();
        disc_ = qmdisc::write_three_track_disc(dir_->path(), qmdisc::ThreeTrackForm::PerTrackFiles);
        // Track 1's bytes alone give an image with a single data track and no sheet.
        qmdisc::write_bytes(dir_->path() / "single.bin", disc_.track1);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    // Reset before as well as after, so neither an earlier suite's plan nor this one's leaks into
    // a test.
    void SetUp() override { qmdisc::fake_mod_plan_reset(); }
    void TearDown() override { qmdisc::fake_mod_plan_reset(); }

    static Handle open(const char *name) {
        Handle h(iso_open((dir_->path() / name).string().c_str()));
        // EXPECT, because ASSERT cannot be used in a function that returns a value. A null handle
        // is still returned to the test.
        EXPECT_NE(h, nullptr);
        return h;
    }

    static std::unique_ptr<qmtest::TempDir> dir_;
    static qmdisc::ThreeTrackDisc disc_;
};
std::unique_ptr<qmtest::TempDir> IsoInterface::dir_;
qmdisc::ThreeTrackDisc IsoInterface::disc_;

// With an empty plan the interface must add nothing: each answer is compared with that of a second
// reader opened directly on the same sheet.
TEST_F(IsoInterface, WithoutAPlanBothViewsAreTheReaders) {
    Handle h = open("disc.cue");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(disc_.cue.string()));
    EXPECT_EQ(iso_track_count(h.get()), 3);
    EXPECT_EQ(iso_cdda_track_count(h.get()), 3);
    EXPECT_EQ(iso_sector_count(h.get()), r.GetSectorCount());
    EXPECT_EQ(iso_cdda_sector_count(h.get()), r.GetSectorCount());
    // 0 and 4 lie outside the disc's tracks 1 to 3; the answers for them must agree too.
    for (int t = 0; t <= 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(iso_track_start_lba(h.get(), t), r.TrackStartLBA(t));
        EXPECT_EQ(iso_track_pregap_lba(h.get(), t), r.TrackPregapLBA(t));
        EXPECT_EQ(iso_track_is_audio(h.get(), t), r.TrackIsAudio(t) ? 1 : 0);
        EXPECT_EQ(iso_cdda_track_start_lba(h.get(), t), r.TrackStartLBA(t));
        EXPECT_EQ(iso_cdda_track_pregap_lba(h.get(), t), r.TrackPregapLBA(t));
        EXPECT_EQ(iso_cdda_track_is_audio(h.get(), t), r.TrackIsAudio(t) ? 1 : 0);
    }
    u8 a[2352], b[2352];
    ASSERT_EQ(iso_read_sector(h.get(), 16, a, 2048), 1);
    ASSERT_TRUE(r.ReadSector(16, b));
    EXPECT_EQ(std::memcmp(a, b, 2048), 0);
    ASSERT_EQ(iso_read_cdda_sector(h.get(), 830, a, 2352), 1);
    // Sector 830 is the first one stored in track 3's file.
    EXPECT_EQ(std::memcmp(a, disc_.track3.data(), 2352), 0);
    int flag = 0;
    ASSERT_EQ(iso_read_subq(h.get(), 430, a, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    bool bflag = false;
    ASSERT_TRUE(r.ReadSubChannelQ(430, b, &bflag));
    EXPECT_EQ(std::memcmp(a, b, 12), 0);
}

TEST_F(IsoInterface, AppendedExtentsFormOneMoreDataTrack) {
    // Two adjoining runs, 300000 to 300009 and 300010 to 300019, which must show up as one track
    // and not two.
    fake_mod_plan().extents = {{300000, 10}, {300010, 10}};
    Handle h = open("single.bin");
    EXPECT_EQ(iso_track_count(h.get()), 2);
    EXPECT_EQ(iso_track_start_lba(h.get(), 2), 300000u);
    EXPECT_EQ(iso_track_pregap_lba(h.get(), 2), 300000u);
    EXPECT_EQ(iso_track_is_audio(h.get(), 2), 0);
    EXPECT_EQ(iso_track_start_lba(h.get(), 1), 0u);
    // The count is the end of the last extent, 300010 + 10, so it includes the gap between the
    // image and the extents.
    EXPECT_EQ(iso_sector_count(h.get()), 300020u);

    const Bytes stored = qmdisc::fake_extent_sector(300010);
    u8 buf[2352];
    ASSERT_EQ(iso_read_sector(h.get(), 300010, buf, 2048), 1);
    // A stored extent sector is 2336 bytes and starts with the 8-byte subheader; user data follows
    // it.
    EXPECT_EQ(std::memcmp(buf, stored.data() + 8, 2048), 0);
    ASSERT_EQ(iso_read_raw_sector(h.get(), 300010, buf, 2352), 1);
    // A raw sector puts 12 sync and 4 header bytes before the stored part: 16 + 2336 = 2352.
    EXPECT_EQ(std::memcmp(buf + 16, stored.data(), 2336), 0);

    int flag = 0;
    ASSERT_EQ(iso_read_subq(h.get(), 300010, buf, 12, &flag), 1);
    EXPECT_EQ(flag, 1);
    // Track 02, 00:00:10 into it, absolute 300,160 = 66:42:10.
    const u8 want[10] = {0x41, 0x02, 0x01, 0x00, 0x00, 0x10, 0x66, 0x42, 0x10, 0x00};
    // Times are in BCD and the absolute one counts the 150-sector lead: 300010 + 150 = 300160
    // frames, which is 4002 seconds and 10 frames.
    EXPECT_EQ(std::memcmp(buf, want, 10), 0);
    const u16 crc = PS1::SubQCrc16(buf, 10);
    // The CRC covers the first 10 bytes and is stored low byte first.
    EXPECT_EQ(buf[10] | buf[11] << 8, crc);

    // Below and past the extents the image answers.
    ASSERT_EQ(iso_read_subq(h.get(), 300020, buf, 12, &flag), 1);
    // 300020 is one past the last extent, so the position is reported in track 1 again.
    EXPECT_EQ(buf[1], 0x01);
    ASSERT_EQ(iso_read_sector(h.get(), 16, buf, 2048), 1);
    EXPECT_EQ(std::memcmp(buf, disc_.track1.data() + 16 * 2352 + 24, 2048), 0);
}

TEST_F(IsoInterface, PatchesApplyToUserDataAndToRawForm1Sectors) {
    // Sector 16, offset 0 of its user data, two bytes.
    fake_mod_plan().patches = {{16, 0, {0xAA, 0xBB}}};
    Handle h = open("single.bin");
    u8 buf[2352];
    ASSERT_EQ(iso_read_sector(h.get(), 16, buf, 2048), 1);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[1], 0xBB);
    // Raw user data starts at 24, so the first byte left alone is 24 + 2 = 26, and 2046 bytes
    // remain.
    EXPECT_EQ(std::memcmp(buf + 2, disc_.track1.data() + 16 * 2352 + 26, 2046), 0);
    ASSERT_EQ(iso_read_raw_sector(h.get(), 16, buf, 2352), 1);
    // The patch offset counts from the user data, so in a raw sector the same bytes land at 24 and
    // the 24 before them stay as they were.
    EXPECT_EQ(buf[24], 0xAA);
    EXPECT_EQ(buf[25], 0xBB);
    EXPECT_EQ(std::memcmp(buf, disc_.track1.data() + 16 * 2352, 24), 0);
}

TEST_F(IsoInterface, ModAudioListReplacesTheAudioView) {
    // The first entry covers 1000 to 1099 and is filled with 0x11; the second covers 1100 to 1149
    // and takes its sound from the image, from sector 830 on.
    fake_mod_plan().audio = {{1000, 100, false, 0, 0x11}, {1100, 50, true, 830, 0}};
    Handle h = open("disc.cue");
    EXPECT_EQ(iso_cdda_track_count(h.get()), 3);
    const int audio[] = {0, 0, 1, 1, 0};
    // Index 0 is the end of the list, 1100 + 50 = 1150. Track 1 stays the data track at 0, the
    // list supplies tracks 2 and 3, and a track past the end answers 0.
    const u32 start[] = {1150, 0, 1000, 1100, 0};
    for (int t = 0; t <= 4; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(iso_cdda_track_is_audio(h.get(), t), audio[t]);
        EXPECT_EQ(iso_cdda_track_start_lba(h.get(), t), start[t]);
        EXPECT_EQ(iso_cdda_track_pregap_lba(h.get(), t), start[t]);
    }
    EXPECT_EQ(iso_cdda_sector_count(h.get()), 1150u);
    // The data view is the image's.
    EXPECT_EQ(iso_track_count(h.get()), 3);
    EXPECT_EQ(iso_track_start_lba(h.get(), 2), 380u);

    u8 buf[2352];
    ASSERT_EQ(iso_read_cdda_sector(h.get(), 1005, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0x11);
    EXPECT_EQ(buf[2351], 0x11);
    ASSERT_EQ(iso_read_cdda_sector(h.get(), 1100, buf, 2352), 1);
    // 1100 is the second entry's first sector, so it maps to image sector 830, where track 3's
    // file begins.
    EXPECT_EQ(std::memcmp(buf, disc_.track3.data(), 2352), 0);
    // The image does hold audio at 830, yet the list replaces the image's layout, so that address
    // is no longer playable.
    EXPECT_EQ(iso_read_cdda_sector(h.get(), 830, buf, 2352), 0);  // outside the list
}

TEST_F(IsoInterface, ShortBuffersAndNullArgumentsAreRefusedUntouched) {
    fake_mod_plan().extents = {{300000, 10}};
    fake_mod_plan().audio = {{1000, 10, false, 0, 0x11}};
    Handle h = open("single.bin");
    int flag = 0;
    // The short buffers are each one byte under what the call needs: 2048 for user data, 2352 for
    // raw and audio, 12 for subchannel Q.
    struct {
        const char *name;
        std::function<int(u8 *)> call;
    } cases[] = {
        {"user data 2047", [&](u8 *b) { return iso_read_sector(h.get(), 16, b, 2047); }},
        {"raw 2351", [&](u8 *b) { return iso_read_raw_sector(h.get(), 16, b, 2351); }},
        {"subq 11", [&](u8 *b) { return iso_read_subq(h.get(), 0, b, 11, &flag); }},
        {"cdda 2351", [&](u8 *b) { return iso_read_cdda_sector(h.get(), 1000, b, 2351); }},
        {"subq without flag", [&](u8 *b) { return iso_read_subq(h.get(), 0, b, 12, nullptr); }},
        {"null handle", [&](u8 *b) { return iso_read_sector(nullptr, 16, b, 2048); }},
        {"null handle raw", [&](u8 *b) { return iso_read_raw_sector(nullptr, 16, b, 2352); }},
        {"null handle cdda", [&](u8 *b) { return iso_read_cdda_sector(nullptr, 1000, b, 2352); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        u8 buf[2352];
        std::memset(buf, 0x5A, sizeof buf);
        EXPECT_EQ(c.call(buf), 0);
        EXPECT_EQ(buf[0], 0x5A);
        // flag is shared by the cases and never reset, so it also shows that no earlier call wrote
        // it.
        EXPECT_EQ(flag, 0);
    }
    // The counters show that a call is refused before the plan is asked; the audio case aims at
    // sector 1000, which the list does cover.
    EXPECT_EQ(fake_mod_plan().extent_reads, 0);
    EXPECT_EQ(fake_mod_plan().patch_calls, 0);
    EXPECT_EQ(fake_mod_plan().cdda_reads, 0);
    EXPECT_EQ(iso_read_sector(h.get(), 16, nullptr, 2048), 0);
}

TEST_F(IsoInterface, NullHandleAnswersAsNoDisc) {
    // Without a disc the track count is 1, not 0, while the sector count is 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 0u);
    iso_close(nullptr);
}

TEST_F(IsoInterface, UnreadablePathsGiveNoHandle) {
    const fs::path bad_cue = dir_->path() / "bad.cue";
    qmdisc::write_text(bad_cue, "FILE \"absent.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    // A missing file, a sheet whose track file is missing, and a folder.
    for (const fs::path &p : {dir_->path() / "absent.bin", bad_cue, dir_->path()}) {
        SCOPED_TRACE(p.string());
        EXPECT_EQ(iso_open(p.string().c_str()), nullptr);
    }
    EXPECT_EQ(iso_open(nullptr), nullptr);
}

// Running out of memory while opening is one more image that cannot be opened: no handle and
// nothing thrown (the drive would keep a handle it had already closed); a handle that is given
// is whole.
TEST_F(IsoInterface, OpeningThatRunsOutOfMemoryGivesNoHandle) {
    for (const auto &row : {std::pair<const char *, int>{"disc.cue", 3}, {"single.bin", 1}}) {
        const char *const name = row.first;
        const int tracks = row.second;
        SCOPED_TRACE(name);
        const std::string path = (dir_->path() / name).string();
        // A raw pointer, because the first callback assigns it and the second has to inspect and
        // close it in each round.
        PS1::ISOReader *h = nullptr;
        int refused = 0;
        qmtest::alloc_fail_in_turn([&] { h = iso_open(path.c_str()); }, [&](bool failed, bool threw) {
            // Checked first: after a throw, h would still hold the handle closed in the round
            // before.
            ASSERT_FALSE(threw);
            if (h == nullptr) {
                // Null is accepted only in a round where an allocation was made to fail.
                EXPECT_TRUE(failed);
                ++refused;
                return;
            }
            // A handle may also come back from a round with a failure, if opening could do without
            // that memory; it must then have all its tracks and read.
            EXPECT_EQ(iso_track_count(h), tracks);
            u8 buf[2048];
            EXPECT_EQ(iso_read_sector(h, 16, buf, 2048), 1);
            iso_close(h);
        });
        // Without at least one refusal the failures never reached the open, and the loop would
        // have proved nothing.
        EXPECT_GT(refused, 0);
    }
}

}  // namespace
