// The title's disc as the runtime identifies it, the game.toml the build writes beside the
// program, and QuillBIOS's disc boot: what it boots (SYSTEM.CNF in any case, a path in a
// folder) and, for each way a disc cannot be booted, its one TTY line before it runs its demo.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom/disc_identity.h"
#include "config/game_config.h"
#include "core/bios/psx_exe.h"
#include "disc/disc_builder.h"
#include "headless_tool.h"

namespace {

namespace fs = std::filesystem;
using qmtest::build_dir;
using qmtest::read_bytes;
using qmtest::read_text;
using qmtest::run_headless;

TEST(TitleDisc, EveryImageFormIdentifiesAsTheTitle) {
    for (const char *ext : {"cue", "bin", "iso", "chd"}) {
        SCOPED_TRACE(ext);
        const fs::path path = build_dir() / "title" / (std::string("emberwatch.") + ext);
        const QuillmereV4::DiscIdentity id = QuillmereV4::identify_disc(path, "slxq-07731", 0, false, false, nullptr);
        EXPECT_TRUE(id.mounted) << id.error;
        EXPECT_TRUE(id.iso9660);
        EXPECT_EQ(id.volume_id, "EMBERWATCH");
        EXPECT_EQ(id.serial, "SLXQ-07731");
        EXPECT_TRUE(id.serial_match);
    }
}

TEST(TitleDisc, TheGameTomlBesideTheProgramDescribesTheTitle) {
    const QuillmereV4::GameConfig gc = QuillmereV4::load_game_config(build_dir() / "game.toml");
    EXPECT_EQ(gc.name, "Emberwatch");
    EXPECT_EQ(gc.id, "SLXQ-07731");
    ASSERT_EQ(gc.disc_serials.size(), 1u);
    EXPECT_EQ(gc.disc_serials[0], "SLXQ-07731");
    ASSERT_EQ(gc.discs.size(), 1u);
    EXPECT_TRUE(fs::exists(gc.discs[0])) << gc.discs[0];
    std::string err;
    const auto exe = Quillmere::PS1ExeParser::parse_file(gc.image_path, err);
    ASSERT_TRUE(exe.has_value()) << gc.image_path << ": " << err;
    EXPECT_EQ(gc.load_address, 0x80010000u);
    EXPECT_EQ(gc.entry_pc, exe->header.initial_pc);
    EXPECT_EQ(gc.text_size, (exe->header.text_size + 0xFFFu) & ~0xFFFu);
    // A player's run compiles the stage overlays into shards and skips the title's waits.
    EXPECT_TRUE(gc.runtime.overlay_cache);
    EXPECT_TRUE(gc.runtime.idle_skip);
    // GTE projection marks the title's gameplay, so widescreen engages on its 3D scene.
    EXPECT_TRUE(gc.gte_game_mode);
    EXPECT_TRUE(gc.native_wide);

    // The file names its files relative to its own folder: a copy of the folder (here the
    // licence folder and the title's files beside a copy of game.toml) reads them from there.
    qmtest::TempDir moved;
    fs::copy(build_dir() / "game.toml", moved.path() / "game.toml");
    fs::copy(build_dir() / "licenses", moved.path() / "licenses");
    fs::create_directory_symlink(build_dir() / "title", moved.path() / "title");
    EXPECT_EQ(read_text(moved.path() / "game.toml").find(build_dir().string()), std::string::npos);
    const QuillmereV4::GameConfig there = QuillmereV4::load_game_config(moved.path() / "game.toml");
    EXPECT_EQ(there.project_root, moved.path());
    ASSERT_EQ(there.discs.size(), 1u);
    EXPECT_EQ(there.discs[0], moved.path() / "title" / "emberwatch.cue");
    EXPECT_EQ(there.image_path, moved.path() / "title" / "SLXQ_077.31");
    EXPECT_EQ(there.seeds, moved.path() / "title" / "seeds.txt");
    EXPECT_EQ(there.entry_pc, gc.entry_pc);
}

std::vector<unsigned char> bytes_of(const std::string &s) { return {s.begin(), s.end()}; }

void put32(std::vector<unsigned char> &b, size_t at, unsigned v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
}

TEST(QuillBiosDiscBoot, BootsTheExeSystemCnfNamesAndRefusesEachBadDiscWithOneLine) {
    const std::vector<unsigned char> program = read_bytes(build_dir() / "guest" / "bios_pad.exe");
    ASSERT_GT(program.size(), 2048u);
    std::vector<unsigned char> over_kernel = program, bss_past_ram = program;
    put32(over_kernel, 0x10, 0x80008000u);  // pc and text below 0x80010000
    put32(over_kernel, 0x18, 0x80008000u);
    // BSS over the top of RAM. The text moves off the demo's address: the run still arms the
    // code guard with this EXE, as start-up does with a disc's boot EXE, and marks the game's
    // start at its entry, which must not be where the demo the BIOS falls back to starts.
    put32(bss_past_ram, 0x10, 0x800A0000u);
    put32(bss_past_ram, 0x18, 0x800A0000u);
    put32(bss_past_ram, 0x28, 0x801FF000u);
    put32(bss_past_ram, 0x2C, 0x2000u);
    const std::string cnf = "BOOT = cdrom:\\GAME.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    const std::string refused = "QuillBIOS: GAME.EXE refused: its text or BSS leaves RAM 0x80010000-0x801FE000\n";
    struct Case {
        const char *what;
        std::vector<qmdisc::IsoInputFile> files;
        std::string line;  // the line the boot prints before it falls back, or the program's last
        bool demo;         // the demo runs after it
    };
    const Case cases[] = {
        {"a path in a folder, lower case, forward slashes, NUL bytes between the lines",
         {{"system.cnf", bytes_of(std::string("boot=cdrom:/SUB/PROG.EXE;1\n\0\0tcb=4\n", 35))},
          {"SUB/PROG.EXE", program}},
         "pad test: done\n", false},
        {"no SYSTEM.CNF", {{"README.TXT", bytes_of("hello")}}, "QuillBIOS: no SYSTEM.CNF on the disc\n", true},
        {"no BOOT line", {{"SYSTEM.CNF", bytes_of("TCB = 4\r\n")}}, "QuillBIOS: SYSTEM.CNF has no BOOT line\n", true},
        {"a BOOT file that is not there", {{"SYSTEM.CNF", bytes_of(cnf)}}, "QuillBIOS: GAME.EXE is not on the disc\n",
         true},
        {"a BOOT file that is no EXE",
         {{"SYSTEM.CNF", bytes_of(cnf)}, {"GAME.EXE", std::vector<unsigned char>(6000, 0x5A)}},
         "QuillBIOS: GAME.EXE is not a PS-X EXE this BIOS can start\n", true},
        {"text over the kernel", {{"SYSTEM.CNF", bytes_of(cnf)}, {"GAME.EXE", over_kernel}}, refused, true},
        {"BSS past the end of RAM", {{"SYSTEM.CNF", bytes_of(cnf)}, {"GAME.EXE", bss_past_ram}}, refused, true},
    };
    qmtest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path iso = dir.path() / "disc.iso", tty = dir.path() / "out.txt";
        qmdisc::write_bytes(iso, qmdisc::build_iso_files("TEST", c.files).bytes);
        fs::remove(tty);
        const auto r = run_headless({"--bios", (build_dir() / "quillbios.bin").string(), "--disc", iso.string(),
                                     "--tty", tty.string()});
        ASSERT_EQ(r.exit_code, 0) << r.output;
        const std::string text = read_text(tty);
        EXPECT_NE(text.find(c.line), std::string::npos) << text;
        EXPECT_EQ(text.find("QuillBIOS demo: done\n") != std::string::npos, c.demo) << text;
        // One line about the disc: none of the other refusals.
        size_t refusals = 0;
        for (const char *word : {"no SYSTEM.CNF", "no BOOT line", "is not on the disc", "is not a PS-X EXE", "refused:"})
            refusals += text.find(word) != std::string::npos;
        EXPECT_EQ(refusals, c.demo ? 1u : 0u) << text;
    }
}

}  // namespace
