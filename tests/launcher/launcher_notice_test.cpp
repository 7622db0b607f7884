// Failures the run goes on after, each said in one line as the real program prints it: a BIOS
// file that is passed over for the bundled image and a disc image cut short (both, as every
// warning of the launch, "title: text"), and a game.toml whose EXE is missing or that is a
// folder (those end the run).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "util/hash.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

// The sector count the ISO-9660 volume descriptor names (sector 16, offset 80).
u32 volume_sectors(const fs::path &image, size_t sector_bytes, size_t user_offset) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(16 * sector_bytes + user_offset + 80));
    u32 v = 0;
    in.read(reinterpret_cast<char *>(&v), 4);
    return v;
}

// A 512 KiB image whose CRC-32 is crc: zeros, then the four bytes that take the CRC there. Those
// bytes act on the CRC register linearly, so their 32 bit columns are reduced to single bits and
// the bits of the wanted change picked from them.
std::string image_with_crc(u32 crc) {
    std::string rom(524288, '\0');
    const u8 zero[4] = {};
    const u32 reg = crc32_update(0xFFFFFFFFu, rom.data(), rom.size() - 4);
    const u32 want = ~crc ^ crc32_update(reg, zero, 4);
    u32 val[32], combo[32];
    for (int j = 0; j < 32; ++j) {
        combo[j] = 1u << j;
        const u8 b[4] = {static_cast<u8>(combo[j]), static_cast<u8>(combo[j] >> 8), static_cast<u8>(combo[j] >> 16),
                         static_cast<u8>(combo[j] >> 24)};
        val[j] = crc32_update(0, b, 4);
    }
    for (int b = 0; b < 32; ++b) {
        int p = b;
        while (!(val[p] >> b & 1)) ++p;  // four bytes reach every register value: a pivot exists
        std::swap(val[p], val[b]);
        std::swap(combo[p], combo[b]);
        for (int j = 0; j < 32; ++j)
            if (j != b && (val[j] >> b & 1)) val[j] ^= val[b], combo[j] ^= combo[b];
    }
    u32 x = 0;
    for (int b = 0; b < 32; ++b)
        if (want >> b & 1) x ^= combo[b];
    for (int k = 0; k < 4; ++k) rom[rom.size() - 4 + k] = static_cast<char>(x >> (8 * k));
    return rom;
}

}  // namespace

TEST(LauncherNotices, ARefusedBiosIsNamedWithItsReasonAndTheBundledOneRuns) {
    LauncherInstall inst;
    inst.write("short.bin", std::string(1000, 'x'));
    std::string rom(524288, '\0');
    rom[100] = 7;
    inst.write("other.bin", rom);
    // A dump of a known console model: it could run once its module is built, which this install
    // (no overlay toolchain beside the program) cannot do.
    const std::string model = image_with_crc(0x37157331u);
    ASSERT_EQ(crc32_compute(model.data(), model.size()), 0x37157331u);
    inst.write("scph1001.bin", model);
    const std::string dir = inst.dir().string();
    // The BIOS a player chose once (bios.cfg, beside the program) is named the same way when
    // this build can run only its bundled image; a remembered file that is gone is passed over
    // in silence, as a later choice replaces it.
    struct {
        std::vector<std::string> args;
        std::string cached;  // bios.cfg's line, or empty for none
        std::string line;    // empty: the file is used, nothing is said
    } cases[] = {
        {{"--bios", dir + "/short.bin"}, "",
         "BIOS Refused: BIOS " + dir + "/short.bin refused (1000 bytes, where a BIOS image has 524288); using the "
                                       "bundled QUILLBIOS instead\n"},
        {{dir + "/missing.bin"}, "",
         "BIOS Refused: BIOS " + dir + "/missing.bin refused (file not found); using the bundled QUILLBIOS instead\n"},
        {{"--bios", dir + "/other.bin"}, "", "BIOS Refused: BIOS " + dir + "/other.bin refused (unknown image, CRC32 "},
        {{"--bios", dir + "/scph1001.bin"}, "",
         "BIOS Refused: BIOS " + dir + "/scph1001.bin refused (SCPH-1001, a known model, but module building is "
                                       "unsupported here (no overlay_toolchain/ beside the program)); using the "
                                       "bundled QUILLBIOS instead\n"},
        {{"--bios", dir + "/bios/quillbios.bin"}, "", ""},
        {{}, dir + "/other.bin", "BIOS Refused: BIOS " + dir + "/other.bin refused (unknown image, CRC32 "},
        {{}, dir + "/bios/quillbios.bin", ""},
        {{}, dir + "/missing.bin", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.empty() ? "bios.cfg " + c.cached : c.args.back());
        if (c.cached.empty()) fs::remove(inst.dir() / "bios.cfg");
        else inst.write("bios.cfg", c.cached + "\n");
        std::vector<std::string> args = c.args;
        args.push_back("--headless");
        const auto r = run_launcher(inst.exe(), args, {}, 5);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("quillmere runtime: loading BIOS from " + dir + "/bios/quillbios.bin\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(r.err.find("BIOS Mismatch"), std::string::npos) << r.err;
        if (c.line.empty()) {
            EXPECT_EQ(r.err.find("refused"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(qmtest::count_of(r.err, c.line), 1u) << r.err;
        }
    }
}

TEST(LauncherNotices, ATruncatedDiscImageIsNamedWithItsNumbersAndPlays) {
    LauncherInstall inst;
    for (const char *name : {"emberwatch.cue", "emberwatch.bin", "emberwatch_02.bin", "emberwatch.iso"})
        fs::copy_file(k_title + "/" + name, inst.dir() / name);
    const u32 named = volume_sectors(inst.dir() / "emberwatch.bin", 2352, 24);
    ASSERT_EQ(named, volume_sectors(inst.dir() / "emberwatch.iso", 2048, 0));
    const u32 kept = named / 2;
    fs::resize_file(inst.dir() / "emberwatch.bin", u64{kept} * 2352);
    fs::resize_file(inst.dir() / "emberwatch.iso", u64{kept} * 2048);
    const std::string numbers = " is truncated: its volume descriptor names " + std::to_string(named) +
                                " sectors, but the data track holds " + std::to_string(kept) +
                                "; playing what it holds\n";
    struct {
        const char *disc;
        const char *file;
    } cases[] = {{"emberwatch.cue", "emberwatch.bin"}, {"emberwatch.iso", "emberwatch.iso"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.disc);
        const std::string note = std::string("disc image ") + c.file + numbers;
        const auto r = run_launcher(inst.exe(), {"--headless", "--disc", (inst.dir() / c.disc).string()}, {}, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(qmtest::count_of(r.err, "Disc Image Truncated: " + note), 1u) << r.err;
        EXPECT_NE(r.out.find("quillmere runtime: executing from PC=0xBFC00000"), std::string::npos) << r.out;

        // The headless runner says the same, in its own form, when it mounts the image.
        std::string out;
        const char *build = std::getenv("QM_BUILD_DIR");
        const std::string root = build ? build : ".";
        qmtest::run_program({root + "/psx-headless-run", "--bios", root + "/quillbios.bin", "--disc",
                             (inst.dir() / c.disc).string(), "--frames", "10"},
                            &out);
        EXPECT_EQ(qmtest::count_of(out, "quillmere: " + note), 1u) << out;
    }
}

// A folder given as the game config exists: the run says it is a folder rather than that nothing
// is there.
TEST(LauncherNotices, AFolderGivenAsTheGameConfigIsNotAFile) {
    LauncherInstall inst;
    const fs::path folder = inst.dir() / "game.d";
    fs::create_directories(folder);
    const auto r = run_launcher(inst.exe(), {"--headless", "--game", folder.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: failed to load --game " + folder.string() + ": " + folder.string() +
                         ": is a directory\n"),
              std::string::npos)
        << r.err;
}

// The image may be named by exe or by rom; a missing one leaves the header values unknown,
// and the line says which value the run lacks, whichever key named the image.
TEST(LauncherNotices, AGameImageThatIsMissingLeavesTheLoadAddressUnknown) {
    for (const char *key : {"exe", "rom"}) {
        SCOPED_TRACE(key);
        LauncherInstall inst;
        inst.write("game.toml", std::string("[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\n") + key +
                                    " = \"nothere.exe\"\n");
        const auto r = run_launcher(inst.exe(), {"--headless"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("quillmere: failed to load --game " + (inst.dir() / "game.toml").string() +
                             ": game.toml: missing 'load_address' in [game] and could not auto-detect from EXE "
                             "header\n"),
                  std::string::npos)
            << r.err;
    }
}
