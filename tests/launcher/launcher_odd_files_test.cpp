// The program started as a player starts it, with something other than a file at the paths it
// reads as it starts: a FIFO nobody writes (an ordinary open of it waits for a writer for ever),
// a folder, a link to /dev/zero, a link that names nothing. The game still reaches its frames,
// and what is not a file is said to be what it is.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher_runner.h"
#include "odd_files.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;
using qmtest::run_launcher;

namespace {

const std::string k_title = QM_TITLE_DIR;

// The paths the program reads as it starts, relative to the program's folder, which lies two
// folders below the test's own (so a row may name a path above it). Each row is made a FIFO.
const char *const kStartUpPaths[] = {
    "bios.cfg",            // the remembered BIOS
    "disc/emberwatch.cue",  // the sheet given with --disc (the run falls back to the .bin beside it)
    "disc/zz.cue",          // a sheet beside that image, which the search for the image's own sheet reads
    "title/SLXQ_077.31",    // game.toml's exe
    "SLXQ-07731.options",   // the game options' values
    "input.ini",
    "keybinds.ini",
};

}  // namespace

// With a FIFO at every one of those paths at once, the game runs to its frame limit and ends
// as it does without them, and the files it reads whole say what stands there.
TEST(LauncherOddFiles, TheGameStartsWithFifosAtItsStartUpPaths) {
    qmtest::TempDir root;
    const fs::path dir = root.path() / "a" / "b";
    fs::create_directories(dir / "bios");
    fs::create_hard_link(qmtest::launcher_program(), dir / "quillmere");
    const char *build = std::getenv("QM_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    fs::copy_file(fs::path(build) / "quillbios.bin", dir / "bios" / "quillbios.bin");
    fs::create_directories(dir / "disc");
    fs::create_symlink(k_title + "/emberwatch.bin", dir / "disc" / "emberwatch.bin");
    // The header values game.toml would otherwise read from the exe, all but the stack: that one
    // is still looked for in the exe, which cannot give it.
    std::ofstream(dir / "game.toml") << "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \""
                                     << (dir / "title" / "SLXQ_077.31").string()
                                     << "\"\nload_address = \"80010000\"\nentry_pc = \"80010000\"\ntext_size = \"6000\""
                                     << "\ndisc_serials = [\"SLXQ-07731\"]\n\n[recompiler]\nseeds = \"" << k_title
                                     << "/seeds.txt\"\nout_stem = \"emberwatch\"\n";
    std::ofstream(dir / "game_options.toml") << "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\n";
    for (const char *path : kStartUpPaths) {
        SCOPED_TRACE(path);
        fs::create_directories((dir / path).parent_path());
        ASSERT_EQ(::mkfifo((dir / path).c_str(), 0600), 0);
    }
    // A window that is never shown, so the front end starts and reads input.ini and keybinds.ini.
    const auto r = run_launcher(dir / "quillmere", {"--hidden-window", "--renderer", "software", "--disc", "disc/emberwatch.cue"},
                                {{"SDL_VIDEODRIVER", "offscreen"}, {"SDL_AUDIODRIVER", "dummy"}}, 5, {}, 120000);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("quillmere runtime: executing from PC=0xBFC00000\n"), std::string::npos) << r;
    EXPECT_NE(r.err.find("falling back to \"emberwatch.bin\""), std::string::npos) << r;
    for (const char *path : {"bios.cfg", "input.ini", "keybinds.ini", "SLXQ-07731.options"})
        EXPECT_NE(r.err.find("'" + (dir / path).string() + "' is a FIFO"), std::string::npos) << path << "\n" << r;
}

// settings.toml that is not a file is named as what it is, in one line, and left where it is: it
// is not taken for a file with a syntax error and moved aside as settings.toml.bad.
TEST(LauncherOddFiles, ASettingsFileThatIsNotAFileIsNamedAndKept) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        LauncherInstall inst;
        qmtest::write_title_game_toml(inst, k_title);
        const fs::path settings = inst.dir() / "settings.toml";
        odd.make(settings);
        const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 1);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.err.find("Settings file ignored: settings.toml could not be read ('" + settings.string() + "' " +
                             odd.what + "), so ALL settings in it were ignored this run; the file was left where it is.\n"),
                  std::string::npos)
            << r;
        EXPECT_EQ(r.err.find("syntax error"), std::string::npos) << r;
        std::error_code ec;
        EXPECT_TRUE(fs::exists(fs::symlink_status(settings, ec)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(inst.dir() / "settings.toml.bad", ec)));
    }
}

// A settings.toml that is a link to a file with a syntax error: the link is not moved (that would
// move the link, not the file), and the box says where the broken file was left.
TEST(LauncherOddFiles, ABrokenSettingsFileBehindALinkStaysWhereItIs) {
    LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    inst.write("mine/settings.toml", "[video\nbroken");
    const fs::path settings = inst.dir() / "settings.toml";
    fs::create_symlink(inst.dir() / "mine" / "settings.toml", settings);
    const auto r = run_launcher(inst.exe(), {"--headless"}, {}, 1);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("Settings file ignored: settings.toml has a TOML syntax error"), std::string::npos) << r;
    EXPECT_NE(r.err.find("The broken file was left at:\n" + settings.string()), std::string::npos) << r;
    EXPECT_TRUE(fs::is_symlink(settings));
    EXPECT_TRUE(fs::exists(inst.dir() / "mine" / "settings.toml"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(inst.dir() / "settings.toml.bad")));
}

// A BIOS given on the command line that is not a file is refused as what it is: with the bundled
// BIOS to fall back on in one line, and without it in the box that ends the run, never as a file
// of 9223372036854775807 bytes.
TEST(LauncherOddFiles, ABiosThatIsNotAFileIsRefusedAsWhatItIs) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        SCOPED_TRACE(odd.name);
        LauncherInstall inst;
        const fs::path bios = inst.dir() / "mine.bin";
        odd.make(bios);
        auto r = run_launcher(inst.exe(), {"--headless", "--bios", bios.string()}, {}, 1);
        EXPECT_EQ(r.status, 0) << r;
        EXPECT_NE(r.err.find("BIOS Refused: BIOS " + bios.string() + " refused (" + odd.what +
                             "); using the bundled QUILLBIOS instead\n"),
                  std::string::npos)
            << r;
        qmtest::write_title_game_toml(inst, k_title, "\n[runtime]\nopenbios = false\n");
        r = run_launcher(inst.exe(), {"--headless", "--bios", bios.string()}, {}, 1);
        EXPECT_EQ(r.status, 1) << r;
        if (std::string(odd.what) == "is a link that names nothing") {
            // Nothing is there to read: the selection passes it over and asks, headless: no BIOS.
            EXPECT_EQ(r.err.find("BIOS Mismatch"), std::string::npos) << r;
        } else {
            EXPECT_NE(r.err.find("BIOS Mismatch: '" + bios.string() + "' " + odd.what + ", not a BIOS image.\n"),
                      std::string::npos)
                << r;
        }
        EXPECT_EQ(r.err.find("bytes, CRC32"), std::string::npos) << r;
        EXPECT_NE(r.err.find("quillmere: no BIOS selected; exiting.\n"), std::string::npos) << r;
    }
}
