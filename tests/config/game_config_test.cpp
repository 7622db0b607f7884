/*
 * Checks what load_game_config makes of a game.toml: the fields it fills in, the paths it resolves
 * and the exact text of the errors it throws. Most tests hand the fixture a TOML fragment, which
 * it writes to a temporary folder, completes and loads, giving back either the GameConfig or the
 * caught message. Address and size values come from keys in the file or from the header of a PS-X
 * EXE image that a test builds next to it.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "config/game_config.h"
#include "exe_builder.h"
#include "support.h"

namespace fs = std::filesystem;
using namespace QuillmereV4;

namespace {

class GameToml : public testing::Test {
protected:
    // The empty licence file must exist before a load; the relative-path test puts the same file
    // in the folder it expects back as project_root.
    GameToml() { qmtest::write_file(root() / "licenses" / "quillmere-LICENSE", {}); }

    const fs::path &root() const { return tmp_.path(); }
    fs::path toml_path() const { return root() / "game.toml"; }

    // Every game.toml needs a [recompiler] block; these tests are about the rest.
    GameConfig load(const std::string &text) {
        // The added block closes whatever table the fragment left open, and its leading newline
        // protects a fragment that ends mid-line. A fragment must not open [recompiler] itself,
        // since TOML forbids defining a table twice.
        write_text(toml_path(), text + "\n[recompiler]\nseeds = 'seeds.txt'\n");
        return load_game_config(toml_path());
    }
    // A load that succeeds yields a fixed text instead of a test failure, so comparing with the
    // expected message shows what went wrong.
    std::string error_of(const std::string &text) {
        try {
            load(text);
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }
    static void write_text(const fs::path &p, const std::string &text) {
        qmtest::write_file(p, std::vector<unsigned char>(text.begin(), text.end()));
    }

    qmtest::TempDir tmp_;
};

// These keys belong to the table that is open where they are appended, so the text before them
// must end inside [game] or [program]. With all four present no image file has to exist.
const char *const k_all_header_keys =
    "load_address = '80010000'\nentry_pc = '80010010'\ntext_size = '1000'\nstack_base = '801FFF00'\n";

}  // namespace

TEST_F(GameToml, FileAndSyntaxFailures) {
    const std::string where = toml_path().string();
    // A missing name key also produces an error containing "not found", so the longer phrase is
    // searched for.
    EXPECT_EQ(error_of("[game]\n").find("game config not found"), std::string::npos);  // file exists
    // error_of would write the file again, so the loader is called directly from here on.
    fs::remove(toml_path());
    try {
        load_game_config(toml_path());
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + where);
    }
    // A directory exists, so it is not "not found": the reading step says what it is.
    fs::create_directory(root() / "dir.toml");
    try {
        load_game_config(root() / "dir.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), (root() / "dir.toml").string() + ": is a directory");
    }

    // The search from position 0 tests for a prefix; the rest is only checked for the arrow that
    // points at the source line.
    const std::string syntax = error_of("[game\nname = 1\n");
    EXPECT_EQ(syntax.rfind("TOML syntax error in " + where + ": [error]", 0), 0u) << syntax;
    EXPECT_NE(syntax.find("-->"), std::string::npos) << syntax;
}

TEST_F(GameToml, RelativePathIsMadeAbsoluteForMessages) {
    // The expected paths use fs::current_path() because it may spell the folder differently from
    // cwd.path() when a symbolic link leads there.
    qmtest::TempDir cwd(/*enter=*/true);
    qmtest::write_file(cwd.path() / "licenses" / "quillmere-LICENSE", {});
    // There is no [recompiler] block here either, so this also fixes which of the two gaps is
    // reported.
    write_text(cwd.path() / "g.toml", "[other]\n");
    try {
        load_game_config("g.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_EQ(std::string(e.what()), (fs::current_path() / "g.toml").string() +
                                             ": missing [game] (or [program]) block");
    }
    write_text(cwd.path() / "g.toml", std::string("[game]\nname = 'n'\nexe = 'a.exe'\n") + k_all_header_keys +
                                          "[recompiler]\nseeds = 's.txt'\n");
    const GameConfig gc = load_game_config("g.toml");
    EXPECT_EQ(gc.config_path, fs::current_path() / "g.toml");
    EXPECT_EQ(gc.project_root, fs::current_path());
    EXPECT_EQ(gc.image_path, fs::current_path() / "a.exe");
}

TEST_F(GameToml, GameOrProgramSection) {
    const std::string keys = std::string("exe = 'a.exe'\n") + k_all_header_keys;
    const GameConfig program = load("[program]\nname = 'prog'\nplayers = 3\n" + keys);
    EXPECT_EQ(program.name, "prog");
    EXPECT_EQ(program.players, 3);
    // The shared keys land in [game], the last table opened, and its name wins over the one in
    // [program]. Without a players key the count is 1.
    const GameConfig both = load("[program]\nname = 'prog'\n[game]\nname = 'game'\n" + keys);
    EXPECT_EQ(both.name, "game");
    EXPECT_EQ(both.players, 1);

    EXPECT_NE(error_of("[game]\n" + keys).find("not found"), std::string::npos);  // name is required
    EXPECT_EQ(error_of("[game]\nname = 'n'\n"), toml_path().string() + ": [game] missing 'exe' or 'rom' field");
}

TEST_F(GameToml, ImageAndHeaderValues) {
    const GameConfig both = load(std::string("[game]\nname='n'\nrom='r.bin'\nexe='e.exe'\n") + k_all_header_keys);
    EXPECT_EQ(both.image_path, root() / "e.exe");
    // All four keys given: the (missing) image is never read.
    EXPECT_EQ(both.load_address, 0x80010000u);
    EXPECT_EQ(both.entry_pc, 0x80010010u);
    EXPECT_EQ(both.text_size, 0x1000u);
    EXPECT_EQ(both.stack_base, 0x801FFF00u);

    // The code size 0x1234 is rounded up to whole 4096-byte pages, giving 0x2000, and a zero word
    // at 0x38 leads to the default stack base.
    qmtest::write_file(root() / "main.exe", qmtest::make_exe(0x80010000u, 0x80010008u, 0x1234));
    const GameConfig hdr = load("[game]\nname='n'\nexe='main.exe'\n");
    EXPECT_EQ(hdr.load_address, 0x80010000u);
    EXPECT_EQ(hdr.entry_pc, 0x80010008u);
    EXPECT_EQ(hdr.text_size, 0x2000u);
    EXPECT_EQ(hdr.stack_base, 0x801FFFF0u);

    // A size already on a page boundary stays as it is, the non-zero word at 0x38 becomes the
    // stack base, and the entry_pc key overrides the header.
    qmtest::write_file(root() / "page.exe", qmtest::make_exe(0x80020000u, 0x80020000u, 0x2000, 0x801FFE00u));
    const GameConfig page = load("[game]\nname='n'\nexe='page.exe'\nentry_pc='80020004'\n");
    EXPECT_EQ(page.text_size, 0x2000u);
    EXPECT_EQ(page.stack_base, 0x801FFE00u);
    EXPECT_EQ(page.entry_pc, 0x80020004u);

    // Unreadable image: entry_pc follows load_address, stack_base takes its fixed default.
    const GameConfig none = load("[game]\nname='n'\nexe='missing.exe'\nload_address='80030000'\ntext_size='800'\n");
    EXPECT_EQ(none.entry_pc, 0x80030000u);
    EXPECT_EQ(none.stack_base, 0x801FFFF0u);
    // A value the header must give, with no header to give it: a missing image (named by
    // either key) and a file that is no PS-X EXE fail alike, naming the missing key.
    const std::string no_load = "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header";
    const std::string no_size = "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header";
    // 64 bytes are fewer than the 2048-byte header and do not start with the PS-X EXE mark.
    qmtest::write_file(root() / "junk.exe", std::vector<unsigned char>(64, 0x5A));
    // The last row lacks both values, which shows that load_address is the one reported first.
    struct Missing {
        const char *keys;
        std::string error;
    } const missing[] = {
        {"exe='missing.exe'\ntext_size='800'\n", no_load},
        {"exe='missing.exe'\nload_address='80030000'\n", no_size},
        {"rom='nothere.exe'\ntext_size='800'\n", no_load},
        {"rom='nothere.exe'\nload_address='80030000'\n", no_size},
        {"exe='junk.exe'\n", no_load},
    };
    for (const Missing &m : missing) EXPECT_EQ(error_of(std::string("[game]\nname='n'\n") + m.keys), m.error) << m.keys;
    // main.exe could supply an entry address, but a malformed key is an error and does not fall
    // back to the header.
    EXPECT_EQ(error_of("[game]\nname='n'\nexe='main.exe'\nentry_pc='xyz'\n"),
              "config field 'game.entry_pc': expected hex string, got 'xyz' (stoul: no conversion)");
}

TEST_F(GameToml, DiscsAndFingerprints) {
    const std::string head = std::string("[game]\nname='n'\nexe='a.exe'\n") + k_all_header_keys;
    // Relative disc paths are joined to the root and absolute ones kept. A CRC of 0 is a real
    // value, which is why has_disc_crc exists beside it, and the SHA-1 is stored in lower case.
    const GameConfig gc = load(head +
                               "discs = ['d1.cue', '/abs/d2.cue']\ndisc = 'ignored.cue'\n"
                               "disc_serials = ['SLXQ-07731']\ndisc_crc = '0'\ndisc_sha1 = 'ABCDEF0123'\n");
    ASSERT_EQ(gc.discs.size(), 2u);
    EXPECT_EQ(gc.discs[0], root() / "d1.cue");
    EXPECT_EQ(gc.discs[1], fs::path("/abs/d2.cue"));
    EXPECT_EQ(gc.disc_serials, std::vector<std::string>{"SLXQ-07731"});
    EXPECT_TRUE(gc.has_disc_crc);
    EXPECT_EQ(gc.disc_crc, 0u);
    EXPECT_EQ(gc.disc_sha1, "abcdef0123");

    // An empty list still counts as given, so the single disc key is not consulted.
    EXPECT_TRUE(load(head + "discs = []\ndisc = 'ignored.cue'\n").discs.empty());
    const GameConfig single = load(head + "disc = 'one.cue'\n");
    ASSERT_EQ(single.discs.size(), 1u);
    EXPECT_EQ(single.discs[0], root() / "one.cue");
    EXPECT_FALSE(single.has_disc_crc);
}

TEST_F(GameToml, RuntimeBlockIsReadAndItsErrorsPropagate) {
    const std::string head = std::string("[game]\nname='n'\nexe='a.exe'\n") + k_all_header_keys;
    const GameConfig gc = load(head + "[runtime]\nmemcard_dir = 'cards'\n[video]\nrenderer = 'software'\n");
    EXPECT_EQ(gc.runtime.memcard_dir, root() / "cards");
    EXPECT_EQ(gc.runtime.renderer, 0u);
    // 5 lies below the lower bound of 30, and the message arrives without a game.toml prefix.
    EXPECT_EQ(error_of(head + "[audio]\nbuffer_ms = 5\n"), "[audio] buffer_ms out of range (30..500): 5");
}
