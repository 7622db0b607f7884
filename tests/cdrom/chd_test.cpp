// CHD images made by chdman from the builder's discs: layout, sector reads against the source
// BINs, refusals of damaged and unsupported files, and the codec paths chdman cannot make.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "alloc_failure.h"
#include "cdrom/cdrom_test_seams.h"
#include "cdrom/chd_reader.h"
#include "cdrom/iso_reader.h"
#include "disc/chdman.h"
#include "disc/disc_builder.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;
using qmdisc::Bytes;
using qmdisc::kRawSector;
using qmdisc::ThreeTrackForm;

Bytes read_all(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

u32 be32(const Bytes &b, size_t at) {
    return static_cast<u32>(b[at]) << 24 | static_cast<u32>(b[at + 1]) << 16 | static_cast<u32>(b[at + 2]) << 8 | b[at + 3];
}
u64 be64(const Bytes &b, size_t at) { return static_cast<u64>(be32(b, at)) << 32 | be32(b, at + 4); }
void put_be32(Bytes &b, size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<u8>(v >> (24 - 8 * i));
}

// Calls f(entry offset) for each metadata entry of a CHD's bytes, in chain order.
template <typename F>
void for_each_metadata(const Bytes &chd, F f) {
    for (u64 off = be64(chd, 48); off != 0 && off + 16 <= chd.size(); off = be64(chd, static_cast<size_t>(off) + 8))
        f(static_cast<size_t>(off));
}

// Replaces the first occurrence of from with to (same length) inside the CHD's metadata texts.
bool patch_metadata_text(Bytes &chd, const std::string &from, const std::string &to) {
    bool done = false;
    for_each_metadata(chd, [&](size_t off) {
        if (done) return;
        const u32 len = be32(chd, off + 4) & 0xFFFFFF;
        std::string text(chd.begin() + static_cast<long>(off) + 16, chd.begin() + static_cast<long>(off + 16 + len));
        const size_t at = text.find(from);
        if (at == std::string::npos) return;
        std::memcpy(&chd[off + 16 + at], to.data(), to.size());
        done = true;
    });
    return done;
}

class ChdImages : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!qmdisc::chdman_available()) return;
        dir_ = std::make_unique<qmtest::TempDir>();
        disc_ = qmdisc::write_three_track_disc(dir_->path() / "f3", ThreeTrackForm::PerTrackFiles);
        const auto pg = qmdisc::write_three_track_disc(dir_->path() / "f3pg", ThreeTrackForm::PostGap);
        for (const auto &[name, args] : variants()) qmdisc::make_chd(disc_.cue, path(name), args);
        qmdisc::make_chd(pg.cue, path("postgap.chd"));
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static const std::vector<std::pair<std::string, std::vector<std::string>>> &variants() {
        static const std::vector<std::pair<std::string, std::vector<std::string>>> v = {
            {"default.chd", {}},
            {"none.chd", {"-c", "none"}},
            {"cdzl.chd", {"-c", "cdzl"}},
            {"cdlz.chd", {"-c", "cdlz"}},
            {"cdfl.chd", {"-c", "cdfl"}},
            {"h3.chd", {"-hs", "7344"}},
            {"h4.chd", {"-hs", "9792"}},
            {"h32.chd", {"-hs", "78336"}},
        };
        return v;
    }
    static fs::path path(const std::string &name) { return dir_->path() / name; }
    // A patched copy of a fixture.
    static fs::path write_copy(const std::string &name, const Bytes &bytes) {
        const fs::path p = dir_->path() / ("patched" + std::to_string(++counter_) + "_" + name);
        qmdisc::write_bytes(p, bytes);
        return p;
    }

    // The sector the source sheet has at lba (LBA 680-829 is track 3's PREGAP: zeros).
    static const u8 *source_sector(u32 lba) {
        static const Bytes zeros(kRawSector, 0);
        if (lba < 230) return disc_.track1.data() + static_cast<size_t>(lba) * kRawSector;
        if (lba < 680) return disc_.track2.data() + static_cast<size_t>(lba - 230) * kRawSector;
        if (lba < 830) return zeros.data();
        return disc_.track3.data() + static_cast<size_t>(lba - 830) * kRawSector;
    }

    static std::unique_ptr<qmtest::TempDir> dir_;
    static qmdisc::ThreeTrackDisc disc_;
    static int counter_;
};
std::unique_ptr<qmtest::TempDir> ChdImages::dir_;
qmdisc::ThreeTrackDisc ChdImages::disc_;
int ChdImages::counter_ = 0;

TEST_F(ChdImages, EveryVariantReadsLikeItsSourceSheet) {
    QM_REQUIRE_CHDMAN();
    for (const auto &[name, args] : variants()) {
        SCOPED_TRACE(name);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path(name).string()));
        EXPECT_EQ(r.GetVolumeID(), "MYDISC");
        ASSERT_EQ(r.TrackCount(), 3);
        // Track 2 keeps its pregap inside its frames (PGTYPE VAUDIO); track 3's PREGAP is
        // stored nowhere.
        EXPECT_EQ(r.TrackPregapLBA(1), 0u);
        EXPECT_EQ(r.TrackStartLBA(1), 0u);
        EXPECT_EQ(r.TrackPregapLBA(2), 230u);
        EXPECT_EQ(r.TrackStartLBA(2), 380u);
        EXPECT_EQ(r.TrackPregapLBA(3), 680u);
        EXPECT_EQ(r.TrackStartLBA(3), 830u);
        EXPECT_FALSE(r.TrackIsAudio(1));
        EXPECT_TRUE(r.TrackIsAudio(2));
        EXPECT_TRUE(r.TrackIsAudio(3));
        ASSERT_EQ(r.GetSectorCount(), 930u);

        const PS1::ChdCounters before = PS1::chd_counters();
        u8 raw[2352], user[2048];
        for (u32 lba = 0; lba < 930; ++lba) {
            ASSERT_TRUE(r.ReadRawSector(lba, raw)) << lba;
            ASSERT_EQ(std::memcmp(raw, source_sector(lba), 2352), 0) << lba;
            ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
            ASSERT_EQ(std::memcmp(user, source_sector(lba) + 24, 2048), 0) << lba;
        }
        EXPECT_FALSE(r.ReadRawSector(930, raw));
        EXPECT_FALSE(r.ReadSector(930, user));
        // chdman strips the parity of the Form 1 sectors wherever it can rebuild it.
        const PS1::ChdCounters after = PS1::chd_counters();
        if (name != "none.chd" && name != "cdfl.chd") {
            EXPECT_GT(after.ecc_frames_rebuilt, before.ecc_frames_rebuilt);
        }
    }
}

TEST_F(ChdImages, ReadsInOneHunkDecodeItOnce) {
    QM_REQUIRE_CHDMAN();
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(path("default.chd").string()));  // 8 frames per hunk
    u8 raw[2352];
    const u64 start = PS1::chd_counters().hunks_decoded;
    ASSERT_TRUE(r.ReadRawSector(40, raw));
    ASSERT_TRUE(r.ReadSector(41, raw));
    ASSERT_TRUE(r.ReadRawSector(47, raw));
    EXPECT_EQ(PS1::chd_counters().hunks_decoded - start, 1u);
    ASSERT_TRUE(r.ReadRawSector(48, raw));
    EXPECT_EQ(PS1::chd_counters().hunks_decoded - start, 2u);
}

// A hunk whose buffers cannot be allocated is a failed read, as the reader answers any other:
// nothing thrown, the cache left empty, and the next read decodes the hunk whole. Opening a
// CHD that runs out of memory fails the same way.
TEST_F(ChdImages, RunningOutOfMemoryFailsOnlyThatRead) {
    QM_REQUIRE_CHDMAN();
    for (const char *name : {"cdzl.chd", "cdlz.chd", "cdfl.chd"}) {
        SCOPED_TRACE(name);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(path(name).string()));
        for (const u32 lba : {100u, 900u}) {  // data, then audio
            SCOPED_TRACE(lba);
            u8 raw[2352];
            bool ok = false;
            int refused = 0;
            qmtest::alloc_fail_in_turn([&] { ok = r.ReadRawSector(lba, raw); }, [&](bool failed, bool threw) {
                ASSERT_FALSE(threw);
                if (!ok) {
                    EXPECT_TRUE(failed);
                    ++refused;
                    return;
                }
                EXPECT_EQ(std::memcmp(raw, source_sector(lba), kRawSector), 0);
            });
            EXPECT_TRUE(ok);
            EXPECT_GT(refused, 0);
        }
        bool opened = true;
        const std::string file = path(name).string();
        qmtest::alloc_fail_in_turn([&] { opened = r.Open(file); }, [&](bool failed, bool threw) {
            ASSERT_FALSE(threw);
            EXPECT_TRUE(opened || failed);
            EXPECT_EQ(r.IsOpen(), opened);
        });
        EXPECT_TRUE(opened);
    }
}

TEST_F(ChdImages, PostgapIsLaidOutAsInTheSheet) {
    QM_REQUIRE_CHDMAN();
    // chdman records the POSTGAP but stores no frames for it; the .chd still lays out like
    // its .cue: tracks at 0, 530 and 980 of 1080 LBAs.
    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open(path("postgap.chd").string()));
    ASSERT_TRUE(cue.Open((dir_->path() / "f3pg" / "disc.cue").string()));
    ASSERT_EQ(chd.GetSectorCount(), 1080u);
    ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
    for (int t = 1; t <= 3; ++t) {
        EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackStartLBA(t)) << t;
        EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t)) << t;
    }
    EXPECT_EQ(chd.TrackStartLBA(2), 530u);
    u8 a[2352], b[2352];
    for (u32 lba = 0; lba < 1080; ++lba) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a)) << lba;
        ASSERT_TRUE(cue.ReadRawSector(lba, b)) << lba;
        ASSERT_EQ(std::memcmp(a, b, 2352), 0) << lba;
    }
}

TEST_F(ChdImages, TrackMetadataWithoutPregaps) {
    QM_REQUIRE_CHDMAN();
    // Only CHTR items: no pregap information, so tracks sit at 0, 230 and 680 of 780 LBAs.
    const fs::path p = path("chtr.chd");
    qmdisc::make_chd(disc_.cue, p, {"-c", "none"});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(qmdisc::run_chdman({"delmeta", "-i", p.string(), "--tag", "CHT2", "--index", "0"}));
    const char *texts[] = {"TRACK:1 TYPE:MODE2_RAW SUBTYPE:NONE FRAMES:230", "TRACK:2 TYPE:AUDIO SUBTYPE:NONE FRAMES:450",
                           "TRACK:3 TYPE:AUDIO SUBTYPE:NONE FRAMES:100"};
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(qmdisc::run_chdman(
            {"addmeta", "-i", p.string(), "--tag", "CHTR", "--index", std::to_string(i), "--valuetext", texts[i]}));

    PS1::ISOReader r;
    ASSERT_TRUE(r.Open(p.string()));
    ASSERT_EQ(r.TrackCount(), 3);
    const u32 starts[] = {0, 230, 680};
    for (int t = 1; t <= 3; ++t) {
        EXPECT_EQ(r.TrackStartLBA(t), starts[t - 1]) << t;
        EXPECT_EQ(r.TrackPregapLBA(t), starts[t - 1]) << t;
    }
    ASSERT_EQ(r.GetSectorCount(), 780u);
    u8 raw[2352];
    ASSERT_TRUE(r.ReadRawSector(680, raw));
    EXPECT_EQ(std::memcmp(raw, disc_.track3.data(), 2352), 0);
    ASSERT_TRUE(r.ReadRawSector(229, raw));
    EXPECT_EQ(std::memcmp(raw, disc_.track1.data() + 229 * kRawSector, 2352), 0);
}

TEST_F(ChdImages, CookedTracksGiveUserDataWhereTheyAreStored) {
    QM_REQUIRE_CHDMAN();
    const qmdisc::IsoImage iso = qmdisc::build_iso();
    // MODE1/2048 keeps the 2,048 user bytes; MODE2/2336 keeps the subheader and data.
    Bytes mode2_2336;
    for (size_t i = 0; i < disc_.track1.size(); i += kRawSector)
        mode2_2336.insert(mode2_2336.end(), disc_.track1.begin() + static_cast<long>(i + 16),
                          disc_.track1.begin() + static_cast<long>(i + kRawSector));
    const fs::path dir = dir_->path() / "cooked";
    qmdisc::write_bytes(dir / "m1.iso", iso.bytes);
    qmdisc::write_bytes(dir / "m2.bin", mode2_2336);
    qmdisc::write_text(dir / "m1.cue", "FILE \"m1.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    qmdisc::write_text(dir / "m2.cue", "FILE \"m2.bin\" BINARY\n  TRACK 01 MODE2/2336\n    INDEX 01 00:00:00\n");
    for (const char *name : {"m1", "m2"}) {
        SCOPED_TRACE(name);
        const fs::path chd = dir / (std::string(name) + ".chd");
        qmdisc::make_chd(dir / (std::string(name) + ".cue"), chd);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(chd.string()));
        EXPECT_EQ(r.GetVolumeID(), "MYDISC");
        u8 user[2048], raw[2352];
        for (u32 lba : {16u, 22u, 199u}) {
            ASSERT_TRUE(r.ReadSector(lba, user)) << lba;
            EXPECT_EQ(std::memcmp(user, iso.bytes.data() + static_cast<size_t>(lba) * 2048, 2048), 0) << lba;
        }
        // No raw sector exists for a cooked track: callers fall back to ReadSector.
        EXPECT_FALSE(r.ReadRawSector(16, raw));
    }
}

TEST_F(ChdImages, DamagedAndUnsupportedFilesAreRefused) {
    QM_REQUIRE_CHDMAN();
    const Bytes good = read_all(path("default.chd"));
    const Bytes plain = read_all(path("none.chd"));
    const u64 map_offset = be64(good, 40);
    using PS1::ChdError;
    struct Case {
        const char *name;
        const Bytes *base;
        std::function<void(Bytes &)> patch;
        ChdError error;  // None: the container opens, the track metadata is refused
    } cases[] = {
        {"cut inside the header", &good, [](Bytes &b) { b.resize(100); }, ChdError::InvalidFile},
        {"cut inside the map", &good, [](Bytes &b) { b.resize(b.size() - 20); }, ChdError::ReadError},
        {"cut inside the plain map", &plain, [](Bytes &b) { b.resize(130); }, ChdError::ReadError},
        {"not a CHD", &good, [](Bytes &b) { b[0] = 'X'; }, ChdError::InvalidFile},
        {"version 4", &good, [](Bytes &b) { put_be32(b, 12, 4); }, ChdError::UnsupportedVersion},
        {"unknown codec", &good, [](Bytes &b) { put_be32(b, 16, PS1::chd_fourcc('z', 'l', 'i', 'b')); },
         ChdError::UnsupportedCodec},
        {"parent SHA-1", &good, [](Bytes &b) { b[110] = 1; }, ChdError::RequiresParent},
        {"hunk size 4096", &good, [](Bytes &b) { put_be32(b, 56, 4096); }, ChdError::InvalidParameters},
        {"hunk size 0", &plain, [](Bytes &b) { put_be32(b, 56, 0); }, ChdError::InvalidParameters},
        {"map CRC", &good, [&](Bytes &b) { b[static_cast<size_t>(map_offset) + 10] ^= 1; }, ChdError::InvalidMap},
        {"TYPE in lower case", &good, [](Bytes &b) { ASSERT_TRUE(patch_metadata_text(b, "TYPE:MODE2_RAW", "TYPE:mode2_raw")); },
         ChdError::None},
        {"no track metadata", &good,
         [](Bytes &b) { for_each_metadata(b, [&](size_t off) { std::memcpy(&b[off], "XXXX", 4); }); }, ChdError::None},
        {"track out of sequence", &good, [](Bytes &b) { ASSERT_TRUE(patch_metadata_text(b, "TRACK:2", "TRACK:5")); },
         ChdError::None},
        {"no frames", &good, [](Bytes &b) { ASSERT_TRUE(patch_metadata_text(b, "FRAMES:450", "FRAMES:000")); },
         ChdError::None},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = *c.base;
        c.patch(bytes);
        const fs::path p = write_copy("bad.chd", bytes);
        PS1::ChdFilePtr file;
        EXPECT_EQ(PS1::chd_open(p.string(), &file), c.error);
        EXPECT_EQ(file == nullptr, c.error != ChdError::None);
        PS1::ISOReader r;
        EXPECT_FALSE(r.Open(p.string()));
        EXPECT_FALSE(r.IsOpen());
    }

    // A child made against a parent is refused.
    const fs::path child = path("child.chd");
    ASSERT_TRUE(qmdisc::run_chdman({"createcd", "-i", (dir_->path() / "f3pg" / "disc.cue").string(), "-o",
                                    child.string(), "-f", "-op", path("default.chd").string()}));
    PS1::ChdFilePtr file;
    EXPECT_EQ(PS1::chd_open(child.string(), &file), ChdError::RequiresParent);
}

TEST_F(ChdImages, CuesheetStyleTypeWordIsRefused) {
    QM_REQUIRE_CHDMAN();
    const fs::path p = path("cuestyle.chd");
    qmdisc::make_chd(disc_.cue, p, {"-c", "none"});
    ASSERT_TRUE(qmdisc::run_chdman({"delmeta", "-i", p.string(), "--tag", "CHT2", "--index", "0"}));
    ASSERT_TRUE(qmdisc::run_chdman({"addmeta", "-i", p.string(), "--tag", "CHT2", "--index", "0", "--valuetext",
                                    "TRACK:1 TYPE:MODE1/2048 SUBTYPE:NONE FRAMES:230 PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0"}));
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open(p.string()));
}

TEST_F(ChdImages, DamageInsideHunkDataFailsOnlyThoseReads) {
    QM_REQUIRE_CHDMAN();
    u8 raw[2352];
    {
        // Uncompressed: the map follows the header, so a cut inside the hunk data still opens.
        Bytes bytes = read_all(path("none.chd"));
        bytes.resize(bytes.size() - 300 * 2448);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(write_copy("cut.chd", bytes).string()));
        EXPECT_TRUE(r.ReadRawSector(0, raw));
        EXPECT_FALSE(r.ReadRawSector(929, raw));
        EXPECT_FALSE(r.ReadRawSector(929, raw));  // a failed hunk is tried again, and fails again
        EXPECT_TRUE(r.ReadRawSector(1, raw));
    }
    {
        // Compressed: a flipped byte in the hunk data (which lies between the metadata and
        // the map) fails the hunk it hit, and any that refer to it; the others still read.
        Bytes bytes = read_all(path("cdzl.chd"));
        const size_t at = static_cast<size_t>(be64(bytes, 40)) / 2;
        bytes[at] ^= 0x55;
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(write_copy("flip.chd", bytes).string()));
        int failed = 0, passed = 0;
        for (u32 lba = 0; lba < r.GetSectorCount(); ++lba) (r.ReadRawSector(lba, raw) ? passed : failed)++;
        EXPECT_GT(failed, 0);
        EXPECT_GT(passed, failed);
    }
}

TEST(ChdCodecs, ZstdHunkWithStrippedEccDecodes) {
    // chdman here cannot write cdzs: compress one hunk the way the format lays it out.
    constexpr u32 kFrames = 8;
    const Bytes track = qmdisc::build_data_track(qmdisc::build_iso());
    Bytes sectors(track.begin() + 16 * kRawSector, track.begin() + (16 + kFrames) * kRawSector);
    Bytes subcode(kFrames * 96);
    for (size_t i = 0; i < subcode.size(); ++i) subcode[i] = static_cast<u8>(i * 7);
    Bytes expected;
    for (u32 f = 0; f < kFrames; ++f) {
        expected.insert(expected.end(), sectors.begin() + f * kRawSector, sectors.begin() + (f + 1) * kRawSector);
        expected.insert(expected.end(), subcode.begin() + f * 96, subcode.begin() + (f + 1) * 96);
    }
    // Frames 0, 3 and 7 are stored without sync and parity.
    const u8 bitmap = 0x89;
    Bytes stored = sectors;
    for (u32 f : {0u, 3u, 7u}) {
        u8 *s = stored.data() + f * kRawSector;
        std::memset(s, 0, 12);
        std::memset(s + 2076, 0, 2352 - 2076);
    }
    auto zstd = [](const Bytes &in) {
        Bytes out(ZSTD_compressBound(in.size()));
        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
        return out;
    };
    const Bytes zs = zstd(stored), zsub = zstd(subcode);
    Bytes hunk = {bitmap, static_cast<u8>(zs.size() >> 8), static_cast<u8>(zs.size())};
    hunk.insert(hunk.end(), zs.begin(), zs.end());
    hunk.insert(hunk.end(), zsub.begin(), zsub.end());

    const u32 hunk_bytes = kFrames * 2448;
    Bytes out(hunk_bytes);
    const u64 rebuilt = PS1::chd_counters().ecc_frames_rebuilt;
    ASSERT_EQ(PS1::chd_decode_cd_hunk(PS1::kChdCodecCdzs, hunk.data(), static_cast<u32>(hunk.size()), hunk_bytes, out.data()),
              PS1::ChdError::None);
    EXPECT_EQ(out, expected);
    EXPECT_EQ(PS1::chd_counters().ecc_frames_rebuilt - rebuilt, 3u);

    // A damaged or short hunk is an error, never a partial result.
    Bytes bad = hunk;
    bad[10] ^= 0xFF;
    EXPECT_EQ(PS1::chd_decode_cd_hunk(PS1::kChdCodecCdzs, bad.data(), static_cast<u32>(bad.size()), hunk_bytes, out.data()),
              PS1::ChdError::DecompressionError);
    for (u32 len : {0u, 2u, 3u, static_cast<u32>(hunk.size() - 1)})
        EXPECT_EQ(PS1::chd_decode_cd_hunk(PS1::kChdCodecCdzs, hunk.data(), len, hunk_bytes, out.data()),
                  PS1::ChdError::DecompressionError)
            << len;
}

// Growth of the peak resident size (KiB) while body runs, measured in a child with its peak
// reset first; -1 when the child failed or body returned false.
long peak_growth_kib(const std::function<bool()> &body) {
    auto vm_hwm = [] {
        std::ifstream in("/proc/self/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
        }
        return -1L;
    };
    const auto r = qmtest::run_in_child({}, [&] {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from the current size
        const long before = vm_hwm();
        if (before < 0 || !body()) return 255;
        const long mib = (vm_hwm() - before) / 1024;
        return static_cast<int>(std::min(mib, 254L));
    });
    return r.exit_code == 255 || r.exit_code < 0 ? -1 : r.exit_code * 1024L;
}

// A 140-byte file: a header and a map header declaring a 64 MiB map stream. It is refused as
// too short without the stream ever being sized (which would also zero-fill it).
TEST(ChdMap, ShortFileIsRefusedBeforeItsMapIsSized) {
    Bytes chd(140, 0);
    std::memcpy(chd.data(), "MComprHD", 8);
    put_be32(chd, 8, 124);
    put_be32(chd, 12, 5);
    put_be32(chd, 16, PS1::kChdCodecCdzl);
    put_be32(chd, 36, PS1::kChdFrameBytes * 8 * 4);  // logical size: 4 hunks of 8 frames
    put_be32(chd, 44, 124);                         // map offset
    put_be32(chd, 56, PS1::kChdFrameBytes * 8);
    put_be32(chd, 60, PS1::kChdFrameBytes);
    put_be32(chd, 124, (64u << 20) - 1);  // map stream length
    chd[136] = 16;                        // bits of a compressed length
    const qmtest::TempDir tmp;
    const fs::path p = tmp.path() / "short.chd";
    qmdisc::write_bytes(p, chd);

    const long growth = peak_growth_kib([&] {
        PS1::ChdFilePtr file;
        return PS1::chd_open(p.string(), &file) == PS1::ChdError::ReadError;
    });
    EXPECT_GE(growth, 0) << "not refused as too short";
    EXPECT_LT(growth, 16 * 1024) << "KiB allocated for a 140-byte file";
}

TEST(ChdCodecs, MapAndHunkCrcIsCcittFalse) {
    EXPECT_EQ(PS1::chd_crc16(reinterpret_cast<const u8 *>("123456789"), 9), 0x29B1);
}

}  // namespace
