// The picker and the boxes scripted in process: side files are written only for a choice made
// in the picker, a refused choice asks again, and no box is shown in a headless run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/host_test_seams.h"
#include "launcher/launcher.h"
#include "launcher/launcher_test_seams.h"
#include "launcher_runner.h"

namespace fs = std::filesystem;
using qmtest::LauncherInstall;

namespace {

fs::path s_exe;
std::vector<std::string> s_answers;
std::vector<std::string> s_asked;

int scripted_picker(const char *title, const char *, const char *, char *out, size_t out_size) {
    s_asked.push_back(title);
    if (s_answers.empty()) return 0;
    const std::string a = s_answers.front();
    s_answers.erase(s_answers.begin());
    std::snprintf(out, out_size, "%s", a.c_str());
    return 1;
}

void scripted_dialog(unsigned kind, const char *title, const char *) {
    std::printf("BOX %u %s\n", kind, title);
}

// launcher_main in a child process as if the program lay in inst's folder; the picker
// answers in turn, then cancels. The guest ends after a few vblanks.
qmtest::ChildResult run_scripted(const LauncherInstall &inst, std::vector<std::string> answers,
                                 std::vector<std::string> args = {}) {
    return qmtest::run_in_child({{"QM_TEST_FRAME_LIMIT", "3"}}, [&] {
        s_exe = inst.exe();
        s_answers = answers;
        QuillmereV4::launcher_set_self_exe_reader([] { return s_exe.string(); });
        launcher_set_picker(scripted_picker);
        launcher_set_dialog(scripted_dialog);
        if (chdir(inst.dir().c_str()) != 0) return 126;
        std::vector<std::string> words = {s_exe.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (std::string &w : words) argv.push_back(w.data());
        const int rc = launcher_main(static_cast<int>(argv.size()), argv.data());
        std::printf("ASKED %zu\n", s_asked.size());
        return rc;
    });
}

std::string first_line(const fs::path &p) {
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

TEST(LauncherPicker, SideFilesComeOnlyFromPickerChoices) {
    const char *build = std::getenv("QM_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    const fs::path title = QM_TITLE_DIR;
    LauncherInstall inst(false);
    fs::copy_file(fs::path(build) / "quillbios.bin", inst.dir() / "mine.bin");
    fs::copy_file(title / "emberwatch.iso", inst.dir() / "emberwatch.iso");
    std::ofstream(inst.dir() / "wrong.bin") << std::string(524288, '\x01');
    // No disc that can be found and no built-in BIOS allowed: both pickers are asked.
    std::ofstream(inst.dir() / "game.toml")
        << "[game]\nname = \"Emberwatch\"\nid = \"SLXQ-07731\"\nexe = \"" << (title / "SLXQ_077.31").string()
        << "\"\ndiscs = [\"" << (inst.dir() / "gone.cue").string() << "\"]\n\n[recompiler]\nseeds = \""
        << (title / "seeds.txt").string() << "\"\nout_stem = \"emberwatch\"\n\n[runtime]\nopenbios = false\n";

    // The disc picker's choice is remembered; the BIOS picker's refused choice asks again,
    // the accepted one is remembered.
    const auto r = run_scripted(inst, {(inst.dir() / "emberwatch.iso").string(), (inst.dir() / "wrong.bin").string(),
                                       (inst.dir() / "mine.bin").string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_NE(r.output.find("BOX 1 Emberwatch \xE2\x80\x94 PlayStation BIOS needed"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("BOX 0 BIOS Mismatch"), std::string::npos);
    EXPECT_NE(r.output.find("ASKED 3\n"), std::string::npos);
    EXPECT_EQ(first_line(inst.dir() / "disc.cfg"), "emberwatch.iso");
    EXPECT_EQ(first_line(inst.dir() / "bios.cfg"), "mine.bin");

    // The next start takes both from the side files without asking and leaves them as they are.
    fs::remove(inst.dir() / "psx_cps_exit_trace.json");
    fs::create_directory(inst.dir() / "psx_cps_exit_trace.json");  // the exit trace cannot be written
    const auto again = run_scripted(inst, {});
    EXPECT_EQ(again.exit_code, 0) << again.output;
    EXPECT_NE(again.output.find("ASKED 0\n"), std::string::npos) << again.output;
    EXPECT_EQ(again.output.find("BOX"), std::string::npos);
    EXPECT_EQ(first_line(inst.dir() / "disc.cfg"), "emberwatch.iso");

    // A --disc on the command line is not remembered.
    fs::copy_file(title / "emberwatch.cue", inst.dir() / "other.cue");
    fs::copy_file(title / "emberwatch.bin", inst.dir() / "emberwatch.bin");
    const auto cli = run_scripted(inst, {}, {"--disc", (inst.dir() / "other.cue").string()});
    EXPECT_EQ(cli.exit_code, 0) << cli.output;
    EXPECT_EQ(first_line(inst.dir() / "disc.cfg"), "emberwatch.iso");
}

// The file chooser's answer is its whole standard output less the line feed that ends it: a name
// holding line feeds of its own comes back whole, and what GTK writes to stderr meanwhile is no
// part of it.
TEST(LauncherPicker, TheChoosersAnswerIsTheWholeName) {
    qmtest::TempDir bin;
    const fs::path zenity = bin.path() / "zenity";
    std::ofstream(zenity) << "#!/bin/sh\necho 'Gtk-WARNING **: cannot open display' >&2\n"
                             "printf '/games/two\\nlines/\\rbios.bin\\n'\n";
    fs::permissions(zenity, fs::perms::owner_all);
    const qmtest::ChildResult r = qmtest::run_in_child({{"PATH", bin.path().string()}}, [] {
        launcher_set_picker(nullptr);
        g_headless = 0;
        g_hidden_window = 0;
        fs::path chosen;
        const bool picked = QuillmereV4::pick_runtime_file("Pick", "PlayStation BIOS (*.bin)", "*.bin", chosen, "--bios");
        std::printf("%d[%s]", picked ? 1 : 0, chosen.c_str());
        return 0;
    });
    EXPECT_EQ(r.output, "1[/games/two\nlines/\rbios.bin]");
}
