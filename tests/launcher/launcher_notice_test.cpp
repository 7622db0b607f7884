// Failures the run goes on after, each said in one line as the real program prints it: a BIOS
// file that is passed over for the bundled image, a disc image cut short, and a game.toml
// whose EXE is missing or that is a folder (those end the run).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

size_t count_of(const std::string &text, const std::string &needle) {
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
    return n;
}

// The sector count the ISO-9660 volume descriptor names (sector 16, offset 80).
u32 volume_sectors(const fs::path &image, size_t sector_bytes, size_t user_offset) {
    std::ifstream in(image, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(16 * sector_bytes + user_offset + 80));
    u32 v = 0;
    in.read(reinterpret_cast<char *>(&v), 4);
    return v;
}

}  // namespace

TEST(LauncherNotices, ARefusedBiosIsNamedWithItsReasonAndTheBundledOneRuns) {
    LauncherInstall inst;
    inst.write("short.bin", std::string(1000, 'x'));
    std::string rom(524288, '\0');
    rom[100] = 7;
    inst.write("other.bin", rom);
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
         "quillmere: BIOS " + dir + "/short.bin refused (1000 bytes, where a BIOS image has 524288); using the "
                                    "bundled QUILLBIOS instead\n"},
        {{dir + "/missing.bin"}, "",
         "quillmere: BIOS " + dir + "/missing.bin refused (file not found); using the bundled QUILLBIOS instead\n"},
        {{"--bios", dir + "/other.bin"}, "", "quillmere: BIOS " + dir + "/other.bin refused (unknown image, CRC32 "},
        {{"--bios", dir + "/bios/quillbios.bin"}, "", ""},
        {{}, dir + "/other.bin", "quillmere: BIOS " + dir + "/other.bin refused (unknown image, CRC32 "},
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
            EXPECT_EQ(count_of(r.err, c.line), 1u) << r.err;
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
        const std::string line = std::string("quillmere: disc image ") + c.file + numbers;
        const auto r = run_launcher(inst.exe(), {"--headless", "--disc", (inst.dir() / c.disc).string()}, {}, 60);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(count_of(r.err, line), 1u) << r.err;
        EXPECT_NE(r.out.find("quillmere runtime: executing from PC=0xBFC00000"), std::string::npos) << r.out;

        // The headless runner says the same when it mounts the image.
        std::string out;
        const char *build = std::getenv("QM_BUILD_DIR");
        const std::string root = build ? build : ".";
        qmtest::run_program({root + "/psx-headless-run", "--bios", root + "/quillbios.bin", "--disc",
                             (inst.dir() / c.disc).string(), "--frames", "10"},
                            &out);
        EXPECT_EQ(count_of(out, line), 1u) << out;
    }
}

// A folder given as the game config exists: the run says it is not a regular file rather than
// that nothing is there.
TEST(LauncherNotices, AFolderGivenAsTheGameConfigIsNotAFile) {
    LauncherInstall inst;
    const fs::path folder = inst.dir() / "game.d";
    fs::create_directories(folder);
    const auto r = run_launcher(inst.exe(), {"--headless", "--game", folder.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("quillmere: failed to load --game " + folder.string() + ": " + folder.string() +
                         ": not a regular file\n"),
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
