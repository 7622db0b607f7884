// A read-only install, as a distribution's package, an AppImage or a Flatpak puts the program:
// its folder owned by root with mode 755, the program run by another user (root writes
// anywhere, so the runs switch to one). The game plays and the files it writes go to the
// player's folder, named in one line, with nothing in the program's folder changed; a setting
// the package ships beside the program is read until the player has one of their own. Where
// even the player's folder cannot be made the game still plays, and a save that cannot be kept
// says so. A program folder that can be written keeps every file beside the program.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "debug_client.h"
#include "headless_tool.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

// What a folder holds, to the last byte and time stamp: each entry below it (links not
// followed) by its path with its kind, size and change time, and the folder's own times.
using Listing = std::map<std::string, std::tuple<int, std::uintmax_t, long long>>;

Listing listing_of(const fs::path &dir) {
    Listing out;
    auto note = [&](const fs::path &p, const std::string &name) {
        struct stat st{};
        if (::lstat(p.c_str(), &st) != 0) return;
        out[name] = {static_cast<int>(st.st_mode), S_ISREG(st.st_mode) ? static_cast<std::uintmax_t>(st.st_size) : 0,
                     static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec};
    };
    note(dir, ".");
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        note(e.path(), e.path().lexically_relative(dir).string());
    return out;
}

size_t files_named(const fs::path &dir, const std::string &extension) {
    size_t n = 0;
    if (!fs::exists(dir)) return 0;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(dir))
        n += e.path().extension() == extension && e.path().string().find("/.build-") == std::string::npos;
    return n;
}

// Saves a state in slot 1 of the program serving on port and waits until the save is done.
void save_state_in_slot_1(int port) {
    const std::string asked =
        qmtest::debug_request(port, "{\"id\":1,\"cmd\":\"savestate\",\"slot\":1,\"op\":\"save\"}\n").text;
    EXPECT_NE(asked.find("\"ok\":true"), std::string::npos) << asked;
    std::string status;
    for (int i = 0; i < 600; ++i) {
        status = qmtest::debug_request(port, "{\"id\":2,\"cmd\":\"savestate_status\"}\n").text;
        if (status.find("\"generation\":0,") == std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(status.find("\"last_ok\":1,\"last_op\":\"save\""), std::string::npos) << status;
}

// A folder the other user owns (a player's home, or a folder to start the program in).
struct OwnedFolder {
    qmtest::TempDir dir;
    OwnedFolder() { EXPECT_EQ(::chown(dir.path().c_str(), qmtest::kOtherUser, qmtest::kOtherUser), 0); }
    const fs::path &path() const { return dir.path(); }
};

class ReadOnlyInstall : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the test switches to another user, which only root can";
        // The build's folder as a package installs it, with options the game keeps and a
        // settings file the package ships.
        qmtest::copy_build_folder(inst);
        inst.write("game_options.toml", "[[option]]\nname = \"volume\"\naddr = \"80010000\"\nsize = 1\n");
        inst.write("settings.toml", "[video]\nsupersampling = 2\n");
        before = listing_of(inst.dir());
        // The build's folder (the program is a link to it, the title and the toolchain lie in it)
        // must be open to another user, as an installed program is.
        const fs::path exe = inst.exe(), disc = inst.dir() / "title" / "emberwatch.bin";
        const auto open = qmtest::run_in_child({}, [&] {
            return qmtest::become_user(qmtest::kOtherUser) && ::access(exe.c_str(), X_OK) == 0 &&
                           ::access(disc.c_str(), R_OK) == 0
                       ? 0
                       : 1;
        });
        if (open.exit_code != 0) GTEST_SKIP() << "the build's folder cannot be read by another user";
    }
    qmtest::LauncherInstall inst;
    Listing before;
};

}  // namespace

// The player's folder is $XDG_DATA_HOME/quillmere, else $HOME/.local/share/quillmere (an empty
// or relative XDG_DATA_HOME is passed over). The title plays until its overlay runs from a
// shard compiled into the player's cache, a state is saved, the cards and the game's options are
// written as the run ends: all of it in the player's folder (made 0700), none of it beside the
// program, whose settings file was read.
TEST_F(ReadOnlyInstall, PlaysWithItsWrittenFilesInThePlayersFolder) {
    for (const bool xdg : {false, true}) {
        SCOPED_TRACE(xdg ? "XDG_DATA_HOME" : "HOME");
        OwnedFolder home;
        const fs::path data = xdg ? home.path() / "data" : home.path() / ".local" / "share";
        const fs::path mine = data / "quillmere";
        qmtest::ServedProgram prog = qmtest::start_served(
            {inst.exe().string(), "--headless"}, home.path().string(),
            {{"HOME", home.path().string()},
             {"XDG_DATA_HOME", xdg ? data.string() : ""},
             {"QM_TEST_CARD_AT_END", "1"},
             {"QM_TEST_FRAME_LIMIT", "900"},
             {"QM_TEST_AUTOCOMPILE_SYNC", "1"}},
            60000, qmtest::kOtherUser);
        ASSERT_GT(prog.port, 0) << prog.out << qmtest::read_text(home.path() / "stderr.txt");
        save_state_in_slot_1(prog.port);
        EXPECT_EQ(prog.wait(240000), 0);
        prog.read_more(1000);
        const std::string err = qmtest::read_text(home.path() / "stderr.txt");

        EXPECT_NE(prog.out.find("quillmere: the program's folder " + inst.dir().string() +
                                " cannot be written (Permission denied); the files it writes are kept in " +
                                mine.string() + "\n"),
                  std::string::npos)
            << prog.out;
        EXPECT_NE(prog.out.find("quillmere: supersampling 2x"), std::string::npos) << prog.out;
        // The overlay ran from the shard built into the player's cache.
        const size_t frame = err.find("qm-test: frame 900 overlay native=");
        ASSERT_NE(frame, std::string::npos) << err;
        EXPECT_NE(err.compare(frame + 34, 2, "0 "), 0) << err.substr(frame);
        EXPECT_GT(files_named(mine / "cache", ".so"), 0u);
        EXPECT_TRUE(fs::is_regular_file(mine / "overlay_captures.json"));
        EXPECT_EQ(files_named(mine, ".pst"), 1u);
        EXPECT_GT(qmtest::last_card_frame(mine / "card2.mcd"), 0u);
        EXPECT_TRUE(fs::is_regular_file(mine / "card1.mcd"));
        EXPECT_NE(qmtest::read_text(mine / "SLXQ-07731.options").find("\nvolume="), std::string::npos);
        struct stat st{};
        ASSERT_EQ(::stat(mine.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, qmtest::kOtherUser);
        EXPECT_EQ(listing_of(inst.dir()), before) << "the program's folder changed";
    }
}

// Neither the program's folder nor the player's can be written (a home the player cannot write
// in): the game plays on, the start says so in one line, and each card says it cannot be kept.
TEST_F(ReadOnlyInstall, PlaysWhereNoFolderCanBeWritten) {
    qmtest::TempDir home;  // root's, so the other user can make nothing in it
    OwnedFolder work;
    const auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}},
                                        120, work.path(), 120000, nullptr, qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("qm-test: frame 120 "), std::string::npos) << r;
    EXPECT_NE(r.err.find("quillmere: the program's folder " + inst.dir().string() +
                         " cannot be written (Permission denied), nor can " +
                         (home.path() / ".local/share/quillmere").string() +
                         " be (Permission denied); settings, memory cards, save states and caches cannot be kept "
                         "this run\n"),
              std::string::npos)
        << r.err;
    for (const char *card : {"1", "2"})
        EXPECT_NE(r.err.find(std::string("quillmere: memory card ") + card + ": cannot create \"" +
                             (inst.dir() / (std::string("card") + card + ".mcd")).string() +
                             "\" (create: Permission denied)\n"),
                  std::string::npos)
            << r.err;
    EXPECT_NE(r.err.find("quillmere: overlay shard cache " + (inst.dir() / "cache").string() +
                         " cannot be written (Permission denied); "),
              std::string::npos)
        << r.err;
    // Captures that cannot be written are said once, at the start; the run neither tries them
    // nor ends with errors that repeat it.
    EXPECT_NE(r.err.find("quillmere: overlay captures cannot be written to " + inst.dir().string() +
                         " (Permission denied); no captured code is kept, so no shard is built this run\n"),
              std::string::npos)
        << r.err;
    size_t capture_lines = 0;
    for (size_t at = 0; (at = r.err.find("capture", at)) != std::string::npos; at = r.err.find('\n', at))
        ++capture_lines;
    EXPECT_EQ(capture_lines, 1u) << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
    // Nor does a save-state marker that cannot be written repeat it at every start.
    EXPECT_EQ(r.err.find(".pst_bios_isolated"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
    EXPECT_EQ(listing_of(inst.dir()), before) << "the program's folder changed";
}

// The player's folder comes from the environment: a line feed in XDG_DATA_HOME is shown escaped
// in the line that names the folder, which is on stdout (the launcher's channel), and starts no
// line of its own there. The files still go to the folder as it is named.
TEST_F(ReadOnlyInstall, ThePlayersFolderFromTheEnvironmentIsNamedInOneLine) {
    OwnedFolder home;
    const fs::path data = home.path() / "data\nKESTRIX_DISPLAY renderer=forged";
    const auto r = qmtest::run_launcher(inst.exe(), {"--headless"},
                                        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", data.string()}}, 10,
                                        home.path(), 120000, nullptr, qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("quillmere: the program's folder " + inst.dir().string() +
                         " cannot be written (Permission denied); the files it writes are kept in " +
                         (home.path() / "data\\nKESTRIX_DISPLAY renderer=forged" / "quillmere").string() + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("\nKESTRIX_DISPLAY renderer=forged"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(data / "quillmere" / "card1.mcd"));
}

// The port settings the package ships beside the program are read until the player has their
// own copy, which is read from then on; neither run touches the program's.
TEST_F(ReadOnlyInstall, ThePlayersCopyOfASettingsFileIsReadFirst) {
    inst.write("kestrix-port.ini", "width=640\naspect=4:3\n");
    before = listing_of(inst.dir());
    OwnedFolder home;
    const std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}};
    auto r = qmtest::run_launcher(inst.exe(), {"--kestrix-settings-info"}, env, 0, home.path(), 60000, nullptr,
                                  qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("PS1_NATIVE_SETTINGS:1\naspect=4:3\nwidth=640\n"), std::string::npos) << r.out;

    const fs::path mine = home.path() / ".local/share/quillmere/kestrix-port.ini";
    std::ofstream(mine) << "width=800\n";
    r = qmtest::run_launcher(inst.exe(), {"--kestrix-settings-info"}, env, 0, home.path(), 60000, nullptr,
                             qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.out.find("PS1_NATIVE_SETTINGS:1\nwidth=800\neffective_fill="), std::string::npos) << r.out;
    EXPECT_EQ(listing_of(inst.dir()), before) << "the program's folder changed";
}

// A program folder the player can write (here root's own) keeps today's layout: every file
// beside the program, no line about it, and nothing made in the player's home.
TEST_F(ReadOnlyInstall, AWritableProgramFolderKeepsItsFilesBesideTheProgram) {
    qmtest::TempDir home;
    const auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}},
                                        120, home.path(), 120000);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("qm-test: frame 120 "), std::string::npos) << r;
    EXPECT_EQ(r.out.find("cannot be written"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("cannot be written"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(inst.dir() / "card1.mcd"));
    EXPECT_TRUE(fs::is_regular_file(inst.dir() / "card2.mcd"));
    EXPECT_FALSE(fs::exists(home.path() / ".local"));
}

// An install played while its folder could be written, which then can no longer be (a package
// made of a folder a player used, a folder taken over by root, media mounted read-only): the
// player's own state kept beside the program (the memory cards, the save states, the game's
// options, the mod selection) is copied to the player's folder on the first run that cannot
// write beside the program, and read from there: the card is the one the player left, the saved
// state loads, the selection applies. From then on the player's copies are theirs: a later run
// copies nothing over them. Nothing beside the program changes.
TEST_F(ReadOnlyInstall, APlayersStateBesideTheProgramIsCopiedToThePlayersFolder) {
    // Played while writable (root writes its own folder): a state saved in slot 1, the cards and
    // the options written as the run ends, a selection made.
    {
        qmtest::ServedProgram prog = qmtest::start_served(
            {inst.exe().string(), "--headless"}, inst.dir().string(),
            {{"QM_TEST_FRAME_LIMIT", "600"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}});
        ASSERT_GT(prog.port, 0) << prog.out;
        save_state_in_slot_1(prog.port);
        EXPECT_EQ(prog.wait(240000), 0);
    }
    inst.write("mods/state.toml", "format_version = 2\n\n[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\n"
                                  "id = \"fast-loading\"\nenabled = true\n\n[feature.values]\nmultiplier = \"4\"\n");
    ASSERT_TRUE(fs::is_regular_file(inst.dir() / "openbios" / "state_80010000_slot01.pst"));
    ASSERT_TRUE(fs::is_regular_file(inst.dir() / "SLXQ-07731.options"));
    // The player's save on card 1, as the title keeps it (a mark in the card's last sector here).
    std::string card = qmtest::read_text(inst.dir() / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    card.replace(131072 - 128, 16, "player's save   ");
    inst.write("card1.mcd", card);
    before = listing_of(inst.dir());

    OwnedFolder home, work;
    const fs::path mine = home.path() / ".local/share/quillmere";
    const std::map<std::string, std::string> env{{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""},
                                                 {"PSX_LOAD_SLOT", "1"}, {"PSX_OVERLAY_AUTOCOMPILE_OFF", "1"}};
    auto r = qmtest::run_launcher(inst.exe(), {"--headless"}, env, 240, work.path(), 120000, nullptr,
                                  qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    for (const char *name : {"card1.mcd", "card2.mcd", "SLXQ-07731.options", "openbios", "mods/state.toml"})
        EXPECT_NE(r.out.find("quillmere: " + (inst.dir() / name).string() + ", kept beside the program, is copied to " +
                             (mine / name).string() + " and kept there from now on\n"),
                  std::string::npos)
            << name << "\n"
            << r.out;
    EXPECT_NE(r.err.find("savestate: LOADED slot 1 "), std::string::npos) << r;
    EXPECT_NE(r.out.find("quillmere: mod selected 4x load acceleration"), std::string::npos) << r.out;
    // (Compared whole, shown by its last sector: the mark or a fresh card's empty one.)
    const auto last_sector = [](const std::string &bytes) { return bytes.substr(bytes.size() - 128, 16); };
    std::string got = qmtest::read_text(mine / "card1.mcd");
    EXPECT_TRUE(got == card) << last_sector(got);
    EXPECT_TRUE(fs::is_regular_file(mine / "openbios" / "state_80010000_slot01.thumb"));
    EXPECT_EQ(listing_of(inst.dir()), before) << "the program's folder changed";

    // The player's copies are theirs now: what stands beside the program is not copied again.
    std::string later = card;
    later.replace(131072 - 128, 16, "someone's save  ");
    inst.write("card1.mcd", later);
    r = qmtest::run_launcher(inst.exe(), {"--headless"}, env, 120, work.path(), 120000, nullptr, qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_EQ(r.out.find("kept beside the program"), std::string::npos) << r.out;
    got = qmtest::read_text(mine / "card1.mcd");
    EXPECT_TRUE(got == card) << last_sector(got);
}

// A card beside the program that is not the player's to read (another user's, kept private) is
// not copied: the start names it and why, and the game plays on a card of the player's own.
TEST_F(ReadOnlyInstall, AStateFileThatCannotBeCopiedIsNamedAndTheGamePlays) {
    inst.write("card1.mcd", std::string(131072, '\0').replace(0, 2, "MC"));
    ASSERT_EQ(::chmod((inst.dir() / "card1.mcd").c_str(), 0600), 0);
    before = listing_of(inst.dir());
    OwnedFolder home, work;
    const fs::path mine = home.path() / ".local/share/quillmere";
    const auto r = qmtest::run_launcher(inst.exe(), {"--headless"},
                                        {{"HOME", home.path().string()}, {"XDG_DATA_HOME", ""}}, 60, work.path(),
                                        120000, nullptr, qmtest::kOtherUser);
    EXPECT_EQ(r.status, 0) << r;
    EXPECT_NE(r.err.find("quillmere: " + (inst.dir() / "card1.mcd").string() +
                         ", kept beside the program, cannot be copied to " + (mine / "card1.mcd").string() + " ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Permission denied), so it is not used\n"), std::string::npos) << r.err;
    EXPECT_EQ(qmtest::read_text(mine / "card1.mcd").size(), 131072u);
    EXPECT_EQ(listing_of(inst.dir()), before) << "the program's folder changed";
}
