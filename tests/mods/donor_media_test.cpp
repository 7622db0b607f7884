// Donor media: the declaration checks, N64 ROMs in their three byte orders, and one disc's data
// track read alike from an ISO, a BIN+CUE with an audio track after it, and a CHD.
#include <gtest/gtest.h>

#include "disc/chdman.h"
#include "disc/disc_builder.h"
#include "mods/package/value_rules.h"
#include "mods/resolution/donor_media.h"
#include "odd_files.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Media = std::shared_ptr<const Bytes>;

std::string sha(const Bytes &b) { return fingerprint_text({reinterpret_cast<const char *>(b.data()), b.size()}); }

// A ROM of n bytes in big-endian order: the header word 0x80371240, then a pattern.
Bytes n64_rom(size_t n, std::uint32_t header = 0x80371240) {
    Bytes rom(n);
    for (size_t i = 0; i < n; ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (int i = 0; i < 4; ++i) rom[i] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
    return rom;
}

Bytes swapped_halves(Bytes b) {
    for (size_t i = 0; i < b.size(); i += 2) std::swap(b[i], b[i + 1]);
    return b;
}

Bytes little_words(Bytes b) {
    for (size_t i = 0; i < b.size(); i += 4) {
        std::swap(b[i], b[i + 3]);
        std::swap(b[i + 1], b[i + 2]);
    }
    return b;
}

// The outcome of one load: the message, or "" with the bytes' hash in hash.
std::string load(const fs::path &file, const std::string &format, std::uint64_t size, const std::string &sha256,
                 Media *bytes = nullptr) {
    Media out = std::make_shared<const Bytes>(Bytes{1, 2, 3});  // emptied by every call
    std::string error = "stale";
    const bool ok = load_mod_media(file, format, size, sha256, out, &error);
    EXPECT_EQ(ok, out != nullptr);
    EXPECT_EQ(ok, error.empty()) << error;
    if (bytes != nullptr) *bytes = out;
    return error;
}

class DonorMedia : public ::testing::Test {
  protected:
    fs::path write(const std::string &name, const Bytes &bytes) {
        const fs::path p = dir.path() / name;
        qmdisc::write_bytes(p, bytes);
        return p;
    }
    qmtest::TempDir dir;
};

TEST_F(DonorMedia, DeclarationAndFileChecks) {
    const Bytes data(100, 0x5a);
    const fs::path file = write("data.bin", data);
    const std::string good = sha(data);
    std::string upper = good;
    upper[upper.find_first_of("abcdef")] = 'A';
    const fs::path missing = dir.path() / "missing.bin";
    struct Row {
        fs::path file;
        std::string format;
        std::uint64_t size;
        std::string sha256;
        std::string error;
    } rows[] = {
        {missing, "file", 100, upper, "invalid donor size or SHA-256"},
        {missing, "file", 0, good, "invalid donor size or SHA-256"},
        {missing, "file", 0x20000001, good, "invalid donor size or SHA-256"},
        {missing, "file", 100, good.substr(1), "invalid donor size or SHA-256"},
        {file, "file", 0x20000000, good, "donor file size does not match"},
        {file, "file", 99, good, "donor file size does not match"},
        {file, "folder", 100, good, "unsupported donor media format"},
        {file, "file", 100, std::string(64, '0'), "donor SHA-256 does not match"},
        {file, "file", 100, good, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.error + " / " + std::to_string(r.size));
        EXPECT_EQ(load(r.file, r.format, r.size, r.sha256), r.error);
    }
    // A file system error carries the system's text.
    const std::string error = load(missing, "file", 100, good);
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "donor file size does not match");
}

// What stands at a donor file's path and is not a file is named, never waited on (a FIFO) or
// read (a link to /dev/zero). Each load runs in a child with a deadline.
TEST_F(DonorMedia, WhatIsNotAFileIsNamed) {
    const std::string good = sha(Bytes(100, 0x5a));
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        const fs::path file = dir.path() / "odd.bin";
        odd.make(file);
        const qmtest::ChildResult r = qmtest::run_in_child(
            {}, [&] { return std::printf("%s\n", load(file, "file", 100, good).c_str()) > 0 ? 0 : 1; },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output, "'" + file.string() + "' " + odd.what + "\n");
        fs::remove_all(file);
    }
}

TEST_F(DonorMedia, N64RomInEveryByteOrderVerifiesAgainstOneHash) {
    const Bytes rom = n64_rom(256);
    const std::string hash = sha(rom);
    for (const auto &[name, stored] : {std::pair{"z64", rom}, std::pair{"v64", swapped_halves(rom)},
                                       std::pair{"n64", little_words(rom)}}) {
        SCOPED_TRACE(name);
        Media bytes;
        EXPECT_EQ(load(write(std::string("rom.") + name, stored), "n64-rom", stored.size(), hash, &bytes), "");
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(*bytes, rom);
    }
    EXPECT_NE(swapped_halves(rom), little_words(rom));

    const Bytes odd = n64_rom(256, 0x12345678);
    EXPECT_EQ(load(write("odd.z64", odd), "n64-rom", odd.size(), sha(odd)), "unrecognized N64 ROM byte order");
    for (size_t n : {62u, 66u, 60u}) {
        const Bytes small = n64_rom(n);
        EXPECT_EQ(load(write("small.z64", small), "n64-rom", n, sha(small)), "invalid N64 ROM size") << n;
    }
}

class DonorDisc : public DonorMedia {
  protected:
    void SetUp() override {
        iso = qmdisc::build_iso();  // 200 sectors, volume space 200
        hash = sha(iso.bytes);
        size = iso.bytes.size();
    }
    // Track 1 the ISO framed as Form 1, track 2 CD audio with a two-second INDEX 00 pregap.
    fs::path write_bin_cue() {
        write("track01.bin", qmdisc::frame_iso_form1(iso));
        write("track02.bin", qmdisc::pcm_sectors(300, iso.sectors()));
        qmdisc::CueTrack data{1, "MODE2/2352", std::nullopt, 0};
        qmdisc::CueTrack audio{2, "AUDIO", 0u, 150};
        const fs::path cue = dir.path() / "disc.cue";
        qmdisc::write_text(cue, qmdisc::cue_text({{"track01.bin", "BINARY", {data}}, {"track02.bin", "BINARY", {audio}}}));
        return cue;
    }
    qmdisc::IsoImage iso;
    std::string hash;
    std::uint64_t size = 0;
};

TEST_F(DonorDisc, IsoAndBinCueGiveTheDataTrackBytes) {
    Media from_iso;
    EXPECT_EQ(load(write("disc.iso", iso.bytes), "psx-disc", size, hash, &from_iso), "");
    ASSERT_NE(from_iso, nullptr);
    EXPECT_EQ(*from_iso, iso.bytes);

    const fs::path cue = write_bin_cue();
    Media from_cue;
    EXPECT_EQ(load(cue, "psx-disc", size, hash, &from_cue), "");
    ASSERT_NE(from_cue, nullptr);
    EXPECT_EQ(*from_cue, iso.bytes);

    EXPECT_EQ(load(cue, "psx-disc", size - 2048, hash), "donor data-track size does not match");
    EXPECT_EQ(load(cue, "psx-disc", size + 2048, hash), "donor data-track size does not match");
    EXPECT_EQ(load(write("not-a-disc.iso", Bytes(40 * 2048, 0)), "psx-disc", 40 * 2048, hash),
              "donor disc is not a 2048-byte ISO9660 volume");
    qmdisc::IsoOptions no_pvd;
    no_pvd.no_descriptor = true;
    const qmdisc::IsoImage blank = qmdisc::build_iso(no_pvd);
    EXPECT_EQ(load(write("blank.iso", blank.bytes), "psx-disc", blank.bytes.size(), sha(blank.bytes)),
              "donor disc is not a 2048-byte ISO9660 volume");
    EXPECT_EQ(load(dir.path() / "none.cue", "psx-disc", size, hash), "cannot open donor disc");
}

TEST_F(DonorDisc, BlockSizeOtherThan2048IsRefused) {
    Bytes bytes = iso.bytes;
    bytes[16 * 2048 + 128] = 0x00;  // 0x0800 -> 0x0000 in the little-endian half
    bytes[16 * 2048 + 129] = 0x04;
    EXPECT_EQ(load(write("odd-block.iso", bytes), "psx-disc", size, sha(bytes)),
              "donor disc is not a 2048-byte ISO9660 volume");
}

// A raw sector whose mode byte is neither 1 nor 2 (audio, or mode 0) inside the data track:
// the volume cannot be read as data, wherever the sector lies.
TEST_F(DonorDisc, ANonDataSectorInTheVolumeIsRefused) {
    for (u32 lba : {16u, 20u, 199u}) {
        SCOPED_TRACE(lba);
        Bytes track = qmdisc::frame_iso_form1(iso);
        track[size_t{lba} * 2352 + 15] = 0;
        write("track01.bin", track);
        const fs::path cue = dir.path() / "disc.cue";
        qmdisc::write_text(cue, qmdisc::cue_text({{"track01.bin", "BINARY", {{1, "MODE2/2352", std::nullopt, 0}}}}));
        EXPECT_EQ(load(cue, "psx-disc", size, hash), "donor volume contains a non-data sector");
    }
}

TEST_F(DonorDisc, ChdGivesTheSameBytes) {
    QM_REQUIRE_CHDMAN();
    const fs::path chd = dir.path() / "disc.chd";
    qmdisc::make_chd(write_bin_cue(), chd);
    Media bytes;
    EXPECT_EQ(load(chd, "psx-disc", size, hash, &bytes), "");
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(*bytes, iso.bytes);
}

}  // namespace
