// A player moving between releases, as the program meets it: the files a newer release wrote are
// kept byte for byte through starts and exits of this one, which says so once per file; a
// selection that did not change is not written again; a save state this release refuses says why
// on screen; and the run report names the release.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_osd.h"
#include "host/host_test_seams.h"
#include "host/savestate_menu_image.h"
#include "json_reader.h"
#include "launcher/launcher.h"
#include "launcher/launcher_test_seams.h"
#include "headless_tool.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;

namespace {

const std::string k_title = QM_TITLE_DIR;

u32 title_word(size_t offset) {
    std::ifstream exe(k_title + "/SLXQ_077.31", std::ios::binary);
    u32 word = 0;
    exe.seekg(static_cast<std::streamoff>(offset));
    exe.read(reinterpret_cast<char *>(&word), 4);
    return word;
}

// The slot file of the title's slot (index), in the folder of the bundled BIOS's states.
std::string slot_file(int slot) {
    char name[64];
    std::snprintf(name, sizeof name, "openbios/state_%08X_slot%02d.pst", title_word(0x10), slot);
    return name;
}

// The 36-byte header of a save state of container version 10, which a later release writes.
std::string newer_state() {
    std::string s(64, '\0');
    const u32 words[] = {0x50535842u, 10u};
    std::memcpy(s.data(), words, sizeof words);
    return s;
}

// The text of the toast on screen now, read back from its image glyph by glyph (the toast is
// drawn in capitals); "" without a toast.
std::string toast_text() {
    const u32 *px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image_shown(&px, &w, &h) || !px) return "";
    std::string text;
    for (int x = 4; x + 8 <= w - 4; x += 8) {
        char found = '?';
        for (int c = 32; c <= 90; ++c) {
            const u8 *glyph = osd_font8_glyph(c);
            bool same = true;
            for (int r = 0; r < 8 && same; ++r)
                for (int b = 0; b < 8 && same; ++b)
                    same = ((glyph[r] >> b & 1) != 0) == (px[(4 + r) * w + x + b] == 0xFFF2F4F8u);
            if (same) {
                found = static_cast<char>(c);
                break;
            }
        }
        text += found;
    }
    return text;
}

}  // namespace

// Every kind of file a player keeps, as a newer release wrote it (one row per format), through
// two starts of this release: each is left byte for byte, also by the exit whose game options
// changed (the title's entry word stands in guest RAM then), and each start names each file, its
// format and this release's once, and does not call the options' persistence armed. The run goes
// on: the mods are there, without the kept selection.
TEST(LauncherReleases, FilesOfANewerReleaseAreKeptByteForByte) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    char option[160];
    std::snprintf(option, sizeof option, "[[option]]\nname = \"entry\"\naddr = \"%08X\"\nsize = 2\n", title_word(0x10));
    inst.write("game_options.toml", option);
    const std::string dir = inst.dir().string() + "/";
    const struct {
        std::string file, bytes, line;
    } rows[] = {
        {"mods/state.toml", "format_version = 3\n\n[[package]]\nid = \"kept\"\nenabled = true\n",
         "quillmere: " + dir + "mods/state.toml was written by a newer release (format 3; this release reads 1-2); "
                               "it is kept as it is and not changed this run\n"},
        {"SLXQ-07731.options", "# Persistent game options\nformat_version=2\nentry=7\n",
         "quillmere: " + dir + "SLXQ-07731.options was written by a newer release (format 2; this release reads 1); "
                               "it is kept as it is and not changed this run\n"},
        {"kestrix-port.ini", "# Brackenfold native port settings\n# format_version=2\nwidth=800\n",
         "quillmere: " + dir + "kestrix-port.ini was written by a newer release (format 2; this release reads 1); "
                               "it is kept as it is and not changed this run\n"},
        {"mods/installed/later/1.0.0/manifest.toml",
         "format_version = 10\nid = \"later\"\nversion = \"1.0.0\"\nname = \"Later\"\n[[target]]\ngame_id = \"SLXQ-07731\"\n",
         "quillmere: mod manifest ignored: " + dir +
             "mods/installed/later/1.0.0/manifest.toml: written for a newer release (format 10; this release reads "
             "1-9); it is kept as it is and not used this run\n"},
        {slot_file(0), newer_state(),
         "savestate: LOAD FAILED slot 0 " + dir + slot_file(0) + ": made by a newer release\n"},
    };
    for (const auto &row : rows) inst.write(row.file, row.bytes);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--headless"}, {{"PSX_LOAD_SLOT", "0"}}, 150);
        ASSERT_EQ(r.status, 0) << r;
        // The options file is not saved at exit: start-up does not say their persistence is armed.
        EXPECT_EQ(r.out.find("game options persistence armed"), std::string::npos) << r;
        EXPECT_EQ(r.err.find("mods unavailable"), std::string::npos) << r;
        EXPECT_EQ(qmtest::count_of(r.err, "version=10(want 7..9)\n"), 1u) << r;
        for (const auto &row : rows) {
            SCOPED_TRACE(row.file);
            EXPECT_EQ(qmtest::read_text(inst.dir() / row.file), row.bytes);
            EXPECT_EQ(qmtest::count_of(r.err, row.line), 1u) << r;
        }
        EXPECT_FALSE(fs::exists(inst.dir() / "mods/state.toml.corrupt"));
    }
}

// A selection that did not change is not written: the same state.toml (the same file, not a new
// one under its name) after a start.
TEST(LauncherReleases, AnUnchangedSelectionIsNotWritten) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    inst.write("mods/state.toml", "format_version = 1\n[[package]]\nid = \"gone\"\nenabled = true\n");
    const fs::path state = inst.dir() / "mods/state.toml";
    struct stat before {};
    ASSERT_EQ(::stat(state.c_str(), &before), 0);
    ::sleep(1);  // a rewrite would show in the time too
    const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 20);
    ASSERT_EQ(r.status, 0) << r;
    struct stat after {};
    ASSERT_EQ(::stat(state.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(qmtest::read_text(state), "format_version = 1\n[[package]]\nid = \"gone\"\nenabled = true\n");
}

// A save state this release refuses says why on screen, not only on stderr: the toast the player
// sees after the staged load of slot 3 (shown as 4), as its image reads.
TEST(LauncherReleases, ARefusedLoadSaysWhyOnScreen) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    inst.write(slot_file(3), newer_state());
    static fs::path s_exe;
    s_exe = inst.exe();
    const auto r = qmtest::run_in_child({{"QM_TEST_FRAME_LIMIT", "5"}, {"PSX_LOAD_SLOT", "3"}}, [&] {
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        if (chdir(inst.dir().c_str()) != 0) return 126;
        QuillmereV4::launcher_set_shutdown_step(7, [] { std::printf("TOAST [%s]\n", toast_text().c_str()); });
        std::string exe = s_exe.string(), flag = "--headless";
        char *argv[] = {exe.data(), flag.data(), nullptr};
        return launcher_main(2, argv);
    });
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("savestate: LOAD FAILED slot 3 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("TOAST [LOAD FAILED SLOT 4: MADE BY A NEWER RELEASE]\n"), std::string::npos) << r.output;
}

// The run report names the release: the project's version and, built from a checkout, the
// commit it was built from (as git describe names it: a tag, a hash, or a tag with the commits
// since and the hash, "-dirty" for changes not committed). That is the checkout's head commit,
// or one before it when commits were made since the last build.
TEST(LauncherReleases, TheRunReportNamesTheRelease) {
    qmtest::LauncherInstall inst;
    qmtest::write_title_game_toml(inst, k_title);
    const qmtest::LauncherRun r = qmtest::run_launcher(inst.exe(), {"--headless"}, {}, 10);
    ASSERT_EQ(r.status, 0) << r;
    qmtest::Json report;
    std::string error;
    ASSERT_TRUE(qmtest::json_read_file((inst.dir() / "psx_last_run_report.json").string(), &report, &error)) << error;
    const std::string build = report["build"].text;
    EXPECT_EQ(build.rfind(std::string(QM_PROJECT_VERSION), 0), 0u) << build;
    std::string head;
    if (fs::exists(fs::path(QM_SOURCE_DIR) / ".git") &&
        qmtest::run_program({"git", "-C", QM_SOURCE_DIR, "rev-parse", "HEAD"}, &head) && head.size() > 8) {
        const std::string opening = std::string(QM_PROJECT_VERSION) + " (";
        ASSERT_EQ(build.rfind(opening, 0), 0u) << build;
        ASSERT_EQ(build.back(), ')') << build;
        std::string commit = build.substr(opening.size(), build.size() - opening.size() - 1);
        if (commit.ends_with("-dirty")) commit.resize(commit.size() - 6);
        if (const size_t g = commit.rfind("-g"); g != std::string::npos) commit = commit.substr(g + 2);
        std::string named;
        ASSERT_TRUE(qmtest::run_program({"git", "-C", QM_SOURCE_DIR, "rev-parse", "--verify", commit + "^{commit}"},
                                        &named))
            << build << ": names no commit of " << QM_SOURCE_DIR;
        EXPECT_TRUE(qmtest::run_program({"git", "-C", QM_SOURCE_DIR, "merge-base", "--is-ancestor", commit, "HEAD"}))
            << build << " is neither the head commit " << head << " nor one before it";
    } else {
        EXPECT_EQ(build, QM_PROJECT_VERSION);
    }
}
