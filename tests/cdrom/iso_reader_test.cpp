// The disc image reader: layouts of sheets and plain images, sector reads, Q records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "cdrom/iso_reader.h"
#include "disc/disc_builder.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using qmdisc::Bytes;
using qmdisc::kRawSector;
using qmdisc::ThreeTrackForm;

// Fixture whose images are built once and shared by the tests as read-only input. A test that
// needs an altered or extra file writes it into a numbered folder of its own, so the order in
// which tests run does not matter.
class DiscImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<qmtest::TempDir>();
        for (auto form : {ThreeTrackForm::PerTrackFiles, ThreeTrackForm::SingleBin, ThreeTrackForm::PostGap}) {
            const fs::path sub = dir_->path() / std::to_string(static_cast<int>(form));
            fs::create_directories(sub);
            // The enum value serves as both folder name and array index, so the three forms must
            // have distinct values from 0 to 2. A fourth form needs a larger discs_ array.
            discs_[static_cast<int>(form)] = qmdisc::write_three_track_disc(sub, form);
        }
        iso_ = qmdisc::build_iso();
        qmdisc::write_bytes(dir_->path() / "plain.iso", iso_.bytes);
        // The user data test compares plain.bin with track 1 of the PerTrackFiles disc, so
        // discs_[0] has to hold the same track 1 bytes.
        qmdisc::write_bytes(dir_->path() / "plain.bin", discs_[0].track1);
    }
    // Releases the folder when the suite ends instead of leaving it to static destruction. path()
    // and write() dereference dir_, so neither may be called after this.
    static void TearDownTestSuite() { dir_.reset(); }

    static const qmdisc::ThreeTrackDisc &disc(ThreeTrackForm f) { return discs_[static_cast<int>(f)]; }
    static fs::path path(const char *name) { return dir_->path() / name; }
    // Writes a file in a fresh folder of the suite's temporary folder.
    static fs::path write(const std::string &name, const Bytes &bytes) {
        // The counter is raised before use, so two cases may use the same file name without
        // meeting. The folder is not created here; write_bytes has to do that.
        const fs::path p = dir_->path() / ("case" + std::to_string(++counter_)) / name;
        qmdisc::write_bytes(p, bytes);
        return p;
    }

    static std::unique_ptr<qmtest::TempDir> dir_;
    static qmdisc::ThreeTrackDisc discs_[3];
    static qmdisc::IsoImage iso_;
    // Shared by write() and the cut-short test's own copies, and not reset between tests, so
    // folder numbers keep rising through the suite.
    static int counter_;
};
std::unique_ptr<qmtest::TempDir> DiscImages::dir_;
qmdisc::ThreeTrackDisc DiscImages::discs_[3];
qmdisc::IsoImage DiscImages::iso_;
int DiscImages::counter_ = 0;

// Whole sectors only: the division drops a partial sector at the end.
u32 sectors(const Bytes &b) { return static_cast<u32>(b.size() / kRawSector); }

TEST_F(DiscImages, SheetsLayOutTracksAndGaps) {
    // One set of track bytes is the reference for all three layouts, so the builder must give each
    // form identical track contents and differ only in files and gaps.
    const auto &d = disc(ThreeTrackForm::PerTrackFiles);
    const u32 n1 = sectors(d.track1), n2 = sectors(d.track2), n3 = sectors(d.track3);
    struct Expected {
        ThreeTrackForm form;
        u32 postgap;  // after track 1
    } forms[] = {{ThreeTrackForm::PerTrackFiles, 0}, {ThreeTrackForm::SingleBin, 0}, {ThreeTrackForm::PostGap, 150}};

    for (const auto &f : forms) {
        SCOPED_TRACE(static_cast<int>(f.form));
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(disc(f.form).cue.string()));
        // Track 2 keeps its 150-sector INDEX 00 in the file; track 3 has a 150-sector PREGAP.
        const u32 t2_pregap = n1 + f.postgap;
        // With tracks of 230, 450 and 100 sectors and no postgap, track 2 has its pregap at 230
        // and starts at 380, track 3 has its pregap at 680 and starts at 830, and the disc ends at
        // 930. A postgap of 150 moves everything after track 1 up, to 380, 530, 830, 980 and 1080.
        const u32 t3_pregap = t2_pregap + n2;
        ASSERT_EQ(r.TrackCount(), 3);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_EQ(r.TrackPregapLBA(1), 0u);
        EXPECT_EQ(r.TrackPregapLBA(2), t2_pregap);
        EXPECT_EQ(r.TrackStartLBA(2), t2_pregap + 150);
        EXPECT_EQ(r.TrackPregapLBA(3), t3_pregap);
        EXPECT_EQ(r.TrackStartLBA(3), t3_pregap + 150);
        EXPECT_EQ(r.GetSectorCount(), t3_pregap + 150 + n3);
        EXPECT_FALSE(r.TrackIsAudio(1));
        EXPECT_TRUE(r.TrackIsAudio(2));
        EXPECT_TRUE(r.TrackIsAudio(3));
        // Track numbers outside 1 to 3 give 0, which is also the real start of track 1, so the
        // result alone does not tell a caller that the track is unknown.
        EXPECT_EQ(r.TrackStartLBA(0), 0u);
        EXPECT_EQ(r.TrackStartLBA(4), 0u);

        // Every stored sector reads back from its file; gaps read as zeros.
        std::vector<std::pair<u32, const u8 *>> expect = {
            {0, d.track1.data()},
            {n1 - 1, d.track1.data() + (n1 - 1) * kRawSector},
            {t2_pregap, d.track2.data()},
            {t2_pregap + 150, d.track2.data() + 150 * kRawSector},
            {t3_pregap - 1, d.track2.data() + (n2 - 1) * kRawSector},
            {t3_pregap, nullptr},
            {t3_pregap + 149, nullptr},
            {t3_pregap + 150, d.track3.data()},
            {t3_pregap + 150 + n3 - 1, d.track3.data() + (n3 - 1) * kRawSector},
        };
        // Only a postgap puts zero sectors at n1. Without one, n1 is the first stored sector of
        // track 2 and is already in the list.
        if (f.postgap) expect.push_back({n1, nullptr}), expect.push_back({n1 + f.postgap - 1, nullptr});
        const Bytes zeros(kRawSector, 0);
        for (const auto &[lba, src] : expect) {
            SCOPED_TRACE(lba);
            const u8 *want = src ? src : zeros.data();
            u8 raw[2352], user[2048];
            ASSERT_TRUE(r.ReadRawSector(lba, raw));
            EXPECT_EQ(std::memcmp(raw, want, 2352), 0);
            ASSERT_TRUE(r.ReadSector(lba, user));
            // ReadSector takes the 2048 bytes from offset 24 whatever the track type: the same
            // check runs on audio tracks and on gaps.
            EXPECT_EQ(std::memcmp(user, want + 24, 2048), 0);
        }
        u8 buf[2352];
        // The sector count is an exclusive limit: with 930 sectors the last readable one is 929.
        EXPECT_FALSE(r.ReadRawSector(r.GetSectorCount(), buf));
        EXPECT_FALSE(r.ReadSector(r.GetSectorCount(), buf));
    }
}

TEST_F(DiscImages, RefusedSheets) {
    // Ten sectors put the second track's INDEX 00:00:05, which is sector 5, inside the file, so
    // that sheet is not refused for pointing past the end.
    const Bytes bin(10 * kRawSector, 0);
    struct {
        const char *name;
        const char *text;
    } cases[] = {
        {"two sector sizes in one file",
         "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nTRACK 02 MODE1/2048\nINDEX 01 00:00:05\n"},
        {"MODE2/2336", "FILE \"a.bin\" BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"},
        {"WAVE file", "FILE \"a.bin\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"missing file", "FILE \"absent.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"no FILE", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"a directory as FILE", "FILE \"sub\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bin_path = write("a.bin", bin);
        // The folder really exists, so the directory case is not just another missing file.
        fs::create_directories(bin_path.parent_path() / "sub");
        qmdisc::write_text(bin_path.parent_path() / "x.cue", c.text);
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open((bin_path.parent_path() / "x.cue").string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
    }
}

// The content decides between raw and cooked, not the extension: nosync.bin is read as 2048-byte
// sectors. Its 23520 bytes make 11 whole sectors, the remainder being dropped. The 11-byte file is
// shorter than the 12-byte sync pattern, yet it opens, with zero sectors.
TEST_F(DiscImages, PlainImagesAreRawOnlyWithTheSyncPattern) {
    Bytes no_sync(10 * kRawSector, 0x5A);
    Bytes partial = disc(ThreeTrackForm::PerTrackFiles).track1;
    // The extra 1000 bytes are less than one raw sector, so the count stays at 230.
    partial.resize(partial.size() + 1000, 0xEE);
    struct {
        const char *name;
        Bytes bytes;
        bool raw;
        u32 sectors;
    } cases[] = {
        {"image.bin", disc(ThreeTrackForm::PerTrackFiles).track1, true, 230},
        {"partial.img", partial, true, 230},
        {"nosync.bin", no_sync, false, static_cast<u32>(no_sync.size() / 2048)},
        {"tiny.iso", Bytes(11, 0), false, 0},
        {"cooked.car", iso_.bytes, false, 200},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = write(c.name, c.bytes);
        // Starts as the opposite of the expected answer, so a call that returns true without
        // setting the flag fails the check.
        bool raw = !c.raw;
        ASSERT_TRUE(PS1::ISOReader::FirstFileIsRaw(p.string(), &raw));
        EXPECT_EQ(raw, c.raw);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(p.string()));
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        ASSERT_EQ(r.TrackCount(), 1);
        EXPECT_FALSE(r.TrackIsAudio(1));
        EXPECT_EQ(r.GetBinPath(), p.string());
        u8 buf[2352];
        if (c.sectors) {
            EXPECT_EQ(r.ReadRawSector(0, buf), c.raw);
        }
    }
}

TEST_F(DiscImages, OpenFailuresLeaveTheReaderClosed) {
    // Bytes of 1 carry no CHD signature. The reader must refuse the file and not fall back to
    // reading it as two 2048-byte sectors.
    const fs::path chd = write("disc.chd", Bytes(4096, 1));
    for (const fs::path &p : {path("absent.bin"), chd, dir_->path()}) {
        SCOPED_TRACE(p.string());
        PS1::ISOReader r;
        // A good image is opened first, so the checks below also prove that a failed Open clears
        // the sectors, tracks and volume name of the previous one.
        ASSERT_TRUE(r.Open(path("plain.iso").string()));
        EXPECT_FALSE(r.Open(p.string()));
        EXPECT_FALSE(r.IsOpen());
        EXPECT_EQ(r.GetSectorCount(), 0u);
        EXPECT_EQ(r.TrackCount(), 0);
        EXPECT_EQ(r.GetVolumeID(), "");
        u8 buf[2352];
        EXPECT_FALSE(r.ReadSector(16, buf));
    }
}

// Sector 16 holds the ISO 9660 primary volume descriptor, from which the volume name comes. It
// lies at byte 16 * 2352 + 24 = 37656 of the raw file and at 16 * 2048 = 32768 of the cooked one.
TEST_F(DiscImages, UserDataComesFromOffset24OfRawSectorsAndWholeCookedSectors) {
    struct {
        const char *name;
        size_t offset;
        bool raw_readable;
    } cases[] = {{"plain.bin", 16 * 2352 + 24, true}, {"plain.iso", 16 * 2048, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes &file = c.raw_readable ? disc(ThreeTrackForm::PerTrackFiles).track1 : iso_.bytes;
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path(c.name).string()));
        u8 user[2048], raw[2352];
        ASSERT_TRUE(r.ReadSector(16, user));
        EXPECT_EQ(std::memcmp(user, file.data() + c.offset, 2048), 0);
        EXPECT_EQ(r.ReadRawSector(16, raw), c.raw_readable);
        EXPECT_EQ(r.GetVolumeID(), "MYDISC");
        // A failed read does not spoil the stream for the next one.
        EXPECT_FALSE(r.ReadSector(r.GetSectorCount() + 5, user));
        ASSERT_TRUE(r.ReadSector(16, user));
        EXPECT_EQ(std::memcmp(user, file.data() + c.offset, 2048), 0);
    }
}

// A copy cut short still opens and reads what it holds; the reader says what is missing.
TEST_F(DiscImages, CutShortImagesOpenWithTheirNumbers) {
    // Builds a private disc for each cut, because resizing a file of the shared discs would break
    // the other tests.
    auto copy_disc = [](ThreeTrackForm form) {
        const fs::path dir = dir_->path() / ("cut" + std::to_string(++counter_));
        fs::create_directories(dir);
        return qmdisc::write_three_track_disc(dir, form).cue;
    };
    const fs::path single = copy_disc(ThreeTrackForm::SingleBin);
    // Track 2 occupies file sectors 230 to 679, so a cut at 600 leaves it 370. Track 3 would start
    // at 680 and gets no stored sectors, but its 150-sector PREGAP still counts: 230 + 370 + 150 =
    // 750.
    fs::resize_file(single.parent_path() / "disc.bin", 600 * kRawSector);
    const fs::path data_cut = copy_disc(ThreeTrackForm::PerTrackFiles);
    // The later tracks have their own files and move down behind the shorter track 1: 150 + 450 +
    // 150 + 100 = 850.
    fs::resize_file(data_cut.parent_path() / "track01.bin", 150 * kRawSector);
    const fs::path audio_cut = copy_disc(ThreeTrackForm::PerTrackFiles);
    // Leaves 234200 bytes: 99 whole sectors take 232848, and the remaining 1352 are the partial
    // sector named in the note, which is not counted.
    fs::resize_file(audio_cut.parent_path() / "track03.bin", 100 * kRawSector - 1000);
    Bytes iso_cut = iso_.bytes;
    iso_cut.resize(150 * 2048);
    struct {
        fs::path image;
        std::string note;
        u32 sectors;
    } cases[] = {
        {path("plain.iso"), "", 200},
        {disc(ThreeTrackForm::SingleBin).cue, "", 230 + 450 + 150 + 100},
        {disc(ThreeTrackForm::PostGap).cue, "", 230 + 150 + 450 + 150 + 100},
        {single,
         "disc image disc.bin is truncated: its CUE sheet starts track 3 at sector 680, but the file holds 600 "
         "sectors; playing what it holds",
         230 + 370 + 150},
        {data_cut,
         "disc image track01.bin is truncated: its volume descriptor names 200 sectors, but the data track holds "
         "150; playing what it holds",
         150 + 450 + 150 + 100},
        {audio_cut, "disc image track03.bin is truncated: it ends 1352 bytes into sector 99; playing what it holds",
         230 + 450 + 150 + 99},
        {write("cut.iso", iso_cut),
         "disc image cut.iso is truncated: its volume descriptor names 200 sectors, but the data track holds 150; "
         "playing what it holds",
         150},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image.string());
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(c.image.string()));
        EXPECT_EQ(r.TruncationNote(), c.note);
        EXPECT_EQ(r.GetSectorCount(), c.sectors);
        u8 user[2048];
        // Each cut keeps at least 150 sectors of the data track, so the descriptor in sector 16
        // stays readable and the volume name is still found.
        EXPECT_TRUE(r.ReadSector(16, user));
        EXPECT_EQ(r.GetVolumeID(), "MYDISC");
    }
}

TEST(SubChannelQ, CrcMatchesItsCheckValue) {
    const char *text = "123456789";
    // 0xCE3C is the bitwise complement of 0x31C3, the result of the CRC with polynomial 0x1021 and
    // a zero start, so this also pins the final inversion.
    EXPECT_EQ(PS1::SubQCrc16(reinterpret_cast<const u8 *>(text), 9), 0xCE3C);
}

TEST_F(DiscImages, QRecordsFollowTheTrackTable) {
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(disc(ThreeTrackForm::PerTrackFiles).cue.string()));
    // The ten bytes are control and mode, track, index, three of time within the track, three of
    // absolute time, and a zero. Times are minute, second and frame in BCD, 75 frames to a second,
    // and absolute time adds 150 sectors. For sector 1000, 1000 - 830 = 170 gives 00:02:20, and
    // 1150 gives 00:15:25. The high digit of the first byte is 4 for a data track and 0 for audio.
    struct {
        u32 lba;
        u8 bytes[10];
    } cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00}},
        // 50 sectors into audio track 2 (start 380); absolute 430 + 150 = 00:07:55.
        {430, {0x01, 0x02, 0x01, 0x00, 0x00, 0x50, 0x00, 0x07, 0x55, 0x00}},
        // Inside track 2's pregap: still track 1, data, counting on from its start.
        {300, {0x41, 0x01, 0x01, 0x00, 0x04, 0x00, 0x00, 0x06, 0x00, 0x00}},
        // Past the end: the last track, no failure.
        {1000, {0x01, 0x03, 0x01, 0x00, 0x02, 0x20, 0x00, 0x15, 0x25, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.lba);
        u8 q[12];
        bool flag = false;
        ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q, &flag));
        EXPECT_TRUE(flag);
        EXPECT_EQ(std::memcmp(q, c.bytes, 10), 0);
        const u16 crc = PS1::SubQCrc16(q, 10);
        // The CRC covers the first ten bytes and is stored low byte first.
        EXPECT_EQ(q[10], crc & 0xFF);
        EXPECT_EQ(q[11], crc >> 8);
    }
    bool flag = false;
    u8 q[12];
    // Both outputs are required: a null pointer for either makes the call fail, even for a valid
    // sector.
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &flag));
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
}

}  // namespace
