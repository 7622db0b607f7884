// Disc identification of raw, cooked and CHD images: serial, region, TOC fingerprint, CRC-32
// and the netplay disc requirements.
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "alloc_failure.h"
#include "cdrom/disc_identity.h"
#include "disc/chdman.h"
#include "disc/disc_builder.h"
#include "platform/process.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using qmdisc::Bytes;
using qmdisc::ThreeTrackForm;
using QuillmereV4::identify_disc;
using QuillmereV4::NetplayDiscExpect;

u32 zlib_crc(const Bytes &b) { return static_cast<u32>(crc32(0L, b.data(), static_cast<uInt>(b.size()))); }

// SHA-256 by coreutils' sha256sum, independent of the product's own.
std::string sha256sum_of(const fs::path &dir, const std::string &text) {
    const fs::path file = dir / "toc.txt";
    qmdisc::write_text(file, text);
    SpawnRequest req;
    req.argv = {"sha256sum", file.string()};
    req.timeout_ms = 30000;
    std::string out;
    req.on_output = [&](std::string_view chunk) { out.append(chunk); };
    EXPECT_EQ(platform_spawn(req).exit_code, 0);
    return out.substr(0, 64);
}

class DiscIdentify : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<qmtest::TempDir>();
        disc_ = qmdisc::write_three_track_disc(dir_->path() / "f3", ThreeTrackForm::PerTrackFiles);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static fs::path path(const std::string &name) { return dir_->path() / name; }

    static std::unique_ptr<qmtest::TempDir> dir_;
    static qmdisc::ThreeTrackDisc disc_;
};
std::unique_ptr<qmtest::TempDir> DiscIdentify::dir_;
qmdisc::ThreeTrackDisc DiscIdentify::disc_;

const char *kToc3 =
    "quillmere-toc-v1\ntracks=3\nleadout=930\n"
    "t=1,a=0,start=0,pregap=0\nt=2,a=1,start=380,pregap=230\nt=3,a=1,start=830,pregap=680\n";

TEST_F(DiscIdentify, ThreeTrackSheet) {
    const auto id = identify_disc(disc_.cue, "slxq-07731", zlib_crc(disc_.track1), true, true, nullptr);
    EXPECT_TRUE(id.mounted);
    EXPECT_TRUE(id.iso9660);
    EXPECT_EQ(id.volume_id, "MY DISC");
    EXPECT_EQ(id.serial, "SLXQ-07731");
    EXPECT_TRUE(id.serial_expected);
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.region, "");
    EXPECT_TRUE(id.via_cue);
    EXPECT_FALSE(id.fell_back);
    EXPECT_TRUE(id.toc_ok);
    EXPECT_EQ(id.tracks, 3u);
    EXPECT_EQ(id.leadout, 930u);
    EXPECT_EQ(id.toc_sha256, sha256sum_of(dir_->path(), kToc3));
    // The CRC of a sheet covers its data track's file.
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, zlib_crc(disc_.track1));
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.netplay_ok);
    EXPECT_EQ(id.error, "");
}

TEST_F(DiscIdentify, ChdOfTheSameSheet) {
    QM_REQUIRE_CHDMAN();
    const fs::path chd = path("f3.chd");
    qmdisc::make_chd(disc_.cue, chd);
    // The CRC covers every LBA's raw sector, gaps as zeros, audio in BIN byte order.
    Bytes all = disc_.track1;
    all.insert(all.end(), disc_.track2.begin(), disc_.track2.end());
    all.resize(all.size() + 150 * qmdisc::kRawSector, 0);
    all.insert(all.end(), disc_.track3.begin(), disc_.track3.end());

    NetplayDiscExpect expect;
    expect.required_tracks = 3;
    expect.check_leadout = true;
    expect.required_leadout_lba = 930;
    expect.required_toc_sha256 = sha256sum_of(dir_->path(), kToc3);
    auto id = identify_disc(chd, "SLXQ-07731", zlib_crc(all), true, true, &expect);
    EXPECT_TRUE(id.mounted);
    EXPECT_TRUE(id.iso9660);
    EXPECT_EQ(id.volume_id, "MY DISC");
    EXPECT_EQ(id.serial, "SLXQ-07731");
    EXPECT_TRUE(id.serial_match);
    EXPECT_EQ(id.tracks, 3u);
    EXPECT_EQ(id.toc_sha256, expect.required_toc_sha256);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, zlib_crc(all));
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.netplay_ok) << id.netplay_error;
    EXPECT_EQ(id.error, "");

    // Requirements apply to a CHD as to any image.
    expect.required_tracks = 2;
    id = identify_disc(chd, "", 0, false, false, &expect);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_error, "Disc has 3 track(s); netplay requires 2 (use the supported multi-track .cue dump).");
    expect.required_tracks = 0;
    expect.required_leadout_lba = 931;
    id = identify_disc(chd, "", 0, false, false, &expect);
    EXPECT_EQ(id.netplay_error, "Disc lead-out LBA 930 != required 931.");
}

TEST_F(DiscIdentify, CookedImageAndSerialScan) {
    // A cooked image cut to 40,000 bytes: the descriptor is found at the cooked location.
    const qmdisc::IsoImage iso = qmdisc::build_iso();
    const Bytes cut(iso.bytes.begin(), iso.bytes.begin() + 40000);
    qmdisc::write_bytes(path("cut.iso"), cut);
    auto id = identify_disc(path("cut.iso"), "", 0, false, true, nullptr);
    EXPECT_TRUE(id.mounted);
    EXPECT_TRUE(id.iso9660);
    EXPECT_EQ(id.volume_id, "MY DISC");
    EXPECT_EQ(id.crc32, zlib_crc(cut));
    EXPECT_FALSE(id.crc_expected);
    EXPECT_EQ(id.error, "");

    // No BOOT line in SYSTEM.CNF: the serial comes from a boot path anywhere in the data.
    qmdisc::IsoOptions opt;
    opt.system_cnf = "TCB = 4\r\n";
    const std::string text = "....cdrom:ABCD_123.45;1....";
    opt.boot_exe = Bytes(text.begin(), text.end());
    qmdisc::write_bytes(path("scan.bin"), qmdisc::build_data_track(qmdisc::build_iso(opt)));
    id = identify_disc(path("scan.bin"), "", 0, false, false, nullptr);
    EXPECT_EQ(id.serial, "ABCD-12345");
    EXPECT_EQ(id.region, "");
}

TEST_F(DiscIdentify, RegionFollowsTheExpectedSerialWhenNoneIsFound) {
    // A raw image smaller than 17 cooked sectors has no descriptor at either location.
    qmdisc::write_bytes(path("short.bin"), Bytes(disc_.track1.begin(), disc_.track1.begin() + 14 * qmdisc::kRawSector));
    const struct {
        const char *serial, *region;
    } cases[] = {{"SCUS-94163", "NTSC-U"}, {"sles-01234", "PAL"}, {"SLPM-86000", "NTSC-J"}, {"SLXQ-07731", ""}};
    for (const auto &c : cases) {
        const auto id = identify_disc(path("short.bin"), c.serial, 0, false, false, nullptr);
        EXPECT_TRUE(id.mounted);
        EXPECT_FALSE(id.iso9660);
        EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
        EXPECT_EQ(id.region, c.region) << c.serial;
        EXPECT_FALSE(id.serial_match);
    }
}

TEST_F(DiscIdentify, FailuresAndNetplayRequirements) {
    // A bare BIN that no sheet owns cannot meet the full-sheet requirement.
    qmdisc::write_bytes(path("bare/bare.bin"), disc_.track1);
    NetplayDiscExpect full;
    full.require_full_cue = true;
    auto id = identify_disc(path("bare/bare.bin"), "", 0, false, false, &full);
    EXPECT_TRUE(id.mounted);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.netplay_error,
              "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    EXPECT_TRUE(identify_disc(disc_.cue, "", 0, false, false, &full).netplay_ok);

    // A missing image, without requirements, is not fit for netplay.
    id = identify_disc(path("missing.bin"), "", 0, false, false, nullptr);
    EXPECT_FALSE(id.mounted);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.error, "Could not open the disc image or its CUE-referenced BIN file.");

    // A sheet that resolves to nothing is not opened as a disc: the resolution says why.
    qmdisc::write_text(path("lost/lost.cue"), "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n INDEX 01 00:00:00\n");
    id = identify_disc(path("lost/lost.cue"), "", 0, false, true, nullptr);
    EXPECT_FALSE(id.mounted);
    EXPECT_FALSE(id.toc_ok);
    EXPECT_FALSE(id.iso9660);
    EXPECT_FALSE(id.crc_computed);
    EXPECT_FALSE(id.netplay_ok);
    EXPECT_EQ(id.error, "The cue sheet \"lost.cue\" references files that are not next to it: \"gone.bin\".");
    id = identify_disc(path("lost/lost.cue"), "", 0, false, false, &full);
    EXPECT_EQ(id.netplay_error, "Disc TOC could not be opened for netplay.");
}

// Running out of memory throws nothing out of identification: the flags say how far it got
// (a TOC counts only with its fingerprint), and requirements given are never vouched for by an
// identity that did not check them all. The serial scan's buffer, the one large allocation,
// answers as the scan's own failure.
TEST_F(DiscIdentify, RunningOutOfMemoryIsReportedInTheFlags) {
    NetplayDiscExpect expect;
    expect.required_tracks = 3;
    const auto whole = identify_disc(disc_.cue, "SLXQ-07731", zlib_crc(disc_.track1), true, true, &expect);
    ASSERT_TRUE(whole.netplay_ok && whole.crc_computed && whole.serial_match) << whole.error;
    QuillmereV4::DiscIdentity id;
    int answered = 0;
    qmtest::alloc_fail_in_turn(
        [&] { id = identify_disc(disc_.cue, "SLXQ-07731", zlib_crc(disc_.track1), true, true, &expect); },
        [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_EQ(id.toc_ok, id.tracks == 3u);
            EXPECT_EQ(id.toc_ok, id.toc_sha256 == whole.toc_sha256);
            EXPECT_TRUE(!id.netplay_ok || id.toc_ok);
            EXPECT_TRUE(!id.crc_computed || id.crc32 == whole.crc32);
            if (!failed) {
                EXPECT_TRUE(id.netplay_ok);
                EXPECT_EQ(id.serial, whole.serial);
                EXPECT_TRUE(id.crc_match);
            }
            answered += failed ? 1 : 0;
        });
    EXPECT_GT(answered, 0);

    // Without the scan's buffer: the serial from SYSTEM.CNF stands, the scan failed with its
    // message, and the CRC pass still runs through a chunk of its own.
    qmtest::AllocFailAfter reset(-1);
    qmtest::alloc_fail_size(disc_.track1.size());
    id = identify_disc(disc_.cue, "SLXQ-07731", zlib_crc(disc_.track1), true, true, &expect);
    EXPECT_FALSE(qmtest::alloc_fail_pending());
    EXPECT_EQ(id.error, "The ISO header is present, but the image could not be scanned.");
    EXPECT_EQ(id.serial, "SLXQ-07731");
    EXPECT_TRUE(id.iso9660);
    EXPECT_FALSE(id.serial_match);
    EXPECT_TRUE(id.crc_computed);
    EXPECT_EQ(id.crc32, whole.crc32);
    EXPECT_TRUE(id.crc_match);
    EXPECT_TRUE(id.netplay_ok) << id.netplay_error;
}

}  // namespace
